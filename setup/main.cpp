// setup [directory] [--show]: Kestrel News Reader's configuration program.
#include <cstdio>
#include <cstring>

#include "setup/setup.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace {
constexpr int kExitSaved = 0;
constexpr int kExitNotSaved = 1;

constexpr const char* kUsage =
    "usage: setup [DIRECTORY] [--show]\n"
    "Edits KSTREAD.CFG in DIRECTORY (default: the current directory), the door\n"
    "directory the BBS starts kstread in, and writes the import script there.\n"
    "Q on the main menu saves and quits; Ctrl-C quits without saving.\n"
    "  --show     print the record's fields and exit, without a terminal\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";
}  // namespace

int main(int argc, char** argv) {
    const char* directory = nullptr;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show") == 0) {
            show = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("setup (Kestrel News Reader) " KESTREL_VERSION);
            return 0;
        } else if (directory == nullptr) {
            directory = argv[i];
        }
    }
    SetupSession session;
    StartSetup(session, directory);
    const std::string problem = LoadProblem(session);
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
    session.console = console.get();
    MainMenu(session);
    console->SetTextColour(pc::kLightGrey);
    console->SetBackground(pc::kBlack);
    console->ClearScreen();
    console->Close();
    if (!problem.empty()) {
        std::fprintf(stderr, "setup: could not read %s\n", problem.c_str());
    }
    return SaveSetupConfig(session, stdout) ? kExitSaved : kExitNotSaved;
}
