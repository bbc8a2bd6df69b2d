// setup [directory] [--show]: Kestrel News Reader's configuration program.
#include <cstdio>
#include <cstring>

#include "setup/setup.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace {
// kExitNotSaved also covers a missing terminal and a --show whose record could not be read.
constexpr int kExitSaved = 0;
constexpr int kExitNotSaved = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: setup [--show] [--] [DIRECTORY]\n"
    "Edits KSTREAD.CFG in DIRECTORY (default: the current directory), the door\n"
    "directory the BBS starts kstread in, and writes the import script there.\n"
    "Q on the main menu saves and quits; Ctrl-C quits without saving.\n"
    "  --show     print the record's fields and exit, without a terminal\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

// A mistyped option or a second directory is said, not taken for the
// directory to edit: setup would otherwise show a fresh record for a
// directory that does not exist.
int UsageError(const char* what, const char* argument) {
    std::fprintf(stderr, "setup: %s: %s\n%s", what, argument, kUsage);
    return kExitUsage;
}
}   // namespace

// Arguments are taken in order and the first --help, --version or mistake ends the run: "--help
// --foo" prints the help, "--foo --help" is a usage error. After that the record is loaded, then
// either shown or edited in the menu and saved.
int main(int argc, char** argv) {
    const char* directory = nullptr;
    bool show = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // From here on a leading dash is part of a name, so "setup -- -old" edits the directory
        // -old. A lone "-" is taken as a directory even without this.
        if (options && std::strcmp(argument, "--") == 0) {
            options = false;
        } else if (options && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "--show") == 0) {
                show = true;
            } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (std::strcmp(argument, "--version") == 0) {
                std::puts("setup (Kestrel News Reader) " KESTREL_VERSION);
                return 0;
            } else {
                return UsageError("unknown option", argument);
            }
        } else if (directory != nullptr) {
            return UsageError("one directory only, not also", argument);
        } else {
            directory = argument;
        }
    }
    SetupSession session;
    StartSetup(session, directory);
    const std::string problem = LoadProblem(session);
    // Handled before the terminal is opened, so --show also works in a pipe or from cron.
    if (show) {
        if (!problem.empty()) {
            std::fprintf(stderr, "setup: could not read %s: a new record shown\n", problem.c_str());
        }
        ShowConfig(session, stdout);
        return problem.empty() ? 0 : kExitNotSaved;
    }
    auto console = TerminalConsole::Open();
    if (!console) {
        std::fprintf(stderr, "setup: needs a terminal (use --show to print the configuration)\n");
        return kExitNotSaved;
    }
    // The session just borrows the console, which must therefore outlive MainMenu; until this line
    // the pointer is null.
    session.console = console.get();
    MainMenu(session);
    // Colours are set before the clear so that the screen is left in them, and the console is
    // closed before the messages below are printed.
    console->SetTextColour(pc::kLightGrey);
    console->SetBackground(pc::kBlack);
    console->ClearScreen();
    console->Close();
    if (!problem.empty()) {
        // Said after the menu, where clearing the screen can no longer wipe it out.
        std::fprintf(stderr, "setup: could not read %s\n", problem.c_str());
    }
    return SaveSetupConfig(session, stdout) ? kExitSaved : kExitNotSaved;
}
