// SETUP: the sysop's tool that edits KSTREAD.CFG and writes the import
// script. One session record for the whole run; every screen edits it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/console_screen.h"
#include "common/reader_config.h"
#include "setup/setup_files.h"

struct SetupSession {
    ReaderConfig config{};
    std::string configDirectory;   // empty, or ends in the separator
    std::string configPath;        // configDirectory + "KSTREAD.CFG"
    ConfigFileState loaded;        // what the load found, for the save's check
    std::string importProgram;     // the kstimp that KSTIMP.SH runs
    Console* console = nullptr;
};

// Start-up: configDirectory and configPath from the optional directory
// argument (at most its first 80 characters), then the record loaded or new.
void StartSetup(SetupSession& session, const char* directoryArgument);

// The main menu until Q; the record is not saved here.
void MainMenu(SetupSession& session);

// The save on quitting: light grey on black, screen cleared, the record
// written unless the file changed since it was read. A failure prints the
// two failure lines to out, then the path and the reason, and the
// settings that were not saved. True when saved.
bool SaveSetupConfig(const SetupSession& session, std::FILE* out);

// Why the record was not loaded from configPath ("" when it was, or when
// there was none): the path and the reason, for the screen and the exit.
std::string LoadProblem(const SetupSession& session);

// Every field of the record, one to a line, for `setup --show`.
void ShowConfig(const SetupSession& session, std::FILE* out);

// The screens behind the menu keys.
void ToggleScreen(SetupSession& session);
void DirectoryScreen(SetupSession& session);
void BatchFileScreen(SetupSession& session);

// The screen header every screen starts with; the name's column and the
// line breaks after it come from the screen's table entry.
enum class SetupScreen { mainMenu, toggles, directories, batchFile };
void DrawScreenHeader(Console& console, SetupScreen screen);

// issuesKept as the directories screen and the script use it: a damaged
// value outside 1..5 counts as the nearest end.
int KeptIssues(const ReaderConfig& config);

// The switches as the door acts on them: a damaged value (not 0 or 1) is
// shown and saved as what it does. Downloads are refused only at 0;
// swapping and XMS/EMS are used only at 1.
void NormaliseSwitches(ReaderConfig& config);

// A text field of the record as a string (never past its 65th byte, so
// a damaged field without its terminator still fits back) and back.
std::string FieldText(const char (&field)[66]);
void SetFieldText(char (&field)[66], std::string_view text);
