// The import script: moves a new day's KESTREL.ZIP into today's packet
// directory after shifting the kept packets one slot older. On POSIX it is
// two lines that run kstimp, the import program, on the door directory
// the script lies in and the incoming directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/reader_config.h"

enum class ImportScriptKind {
    dosBatch,     // KSTIMP.BAT for COMMAND.COM and PKUNZIP
    posixShell,   // KSTIMP.SH for /bin/sh and Info-ZIP unzip
    windowsCmd,   // KSTIMP.CMD for cmd.exe (the Task Scheduler) running kstimp.exe
};

#ifdef _WIN32
inline constexpr ImportScriptKind kPlatformImportScript = ImportScriptKind::windowsCmd;
#else
inline constexpr ImportScriptKind kPlatformImportScript = ImportScriptKind::posixShell;
#endif

std::string_view ImportScriptName(ImportScriptKind kind);

// The script's pieces in order, for the incoming directory as typed (its
// separator is added when missing). The DOS batch file: its header, the
// check for a new archive, the delete, one piece per move, the archive's
// move, the unpack and the end, for the kept slots 0..N-1, every one of
// which must be set (see FirstUnsetSlot). The shell script: its comment,
// then the line that runs importProgram. The Windows command file: its
// header and comment, then the line that runs importProgram and passes
// its exit code on (CR LF line ends).
std::vector<std::string> MakeImportScript(ImportScriptKind kind, const ReaderConfig& config, std::string_view incoming,
                                          std::string_view importProgram = {});

// The first kept slot that is empty, or -1. A script line with an empty
// slot would act on whatever directory is current when it runs.
int FirstUnsetSlot(const ReaderConfig& config);

// Why slot `slot` cannot be a packet directory, or empty when it can: the
// root, the door directory or one above it (relative slots count from the
// door directory, where the script runs), or a directory that is, holds or
// lies inside one of the slots before it. Links are followed as far as the
// directories exist.
std::string SlotClash(const ReaderConfig& config, std::string_view doorDirectory, int slot, int before);

// The first such clash among the kept slots, or empty.
std::string DirectoryClash(const ReaderConfig& config, std::string_view doorDirectory);

// The same for the incoming directory: the door directory or one of the
// slots would have its files shifted away or the archive moved onto itself.
std::string IncomingClash(const ReaderConfig& config, std::string_view doorDirectory, std::string_view incoming);

// A path as one shell word that nothing in it can change: single quotes,
// a quote inside written as '\'', and "./" before a leading "-" so that no
// command takes it for an option.
std::string ShellWord(std::string_view path);

// A path as one word of a cmd.exe batch line, as the program it is handed
// to reads it back: in double quotes (inside them & | < > ^ are plain
// characters), each % doubled (a batch file's variables), and backslashes
// before the closing quote doubled (a C runtime reads \" as a quote).
// Only for a path CmdQuotable accepts.
std::string CmdWord(std::string_view path);
// False for what no quoting carries through cmd.exe whole: a double quote
// (no Windows name holds one) or a control character.
bool CmdQuotable(std::string_view path);
