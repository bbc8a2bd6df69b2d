// setup [directory] [--show]: Kestrel News Reader's configuration program.
#include <cstdio>
#include <cstring>

#include "setup/setup.h"

namespace {
constexpr int kExitSaved = 0;
constexpr int kExitNotSaved = 1;
}  // namespace

int main(int argc, char** argv) {
    const char* directory = nullptr;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show") == 0) {
            show = true;
        } else if (directory == nullptr) {
            directory = argv[i];
        }
    }
    SetupSession session;
    StartSetup(session, directory);
    if (show) {
        ShowConfig(session, stdout);
        return 0;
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
    return SaveSetupConfig(session, stdout) ? kExitSaved : kExitNotSaved;
}
