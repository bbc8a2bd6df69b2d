#include "kstimp/import_signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace kstimp {

namespace {

constexpr int kTerminate = 15;   // SIGTERM's number, for the exit status 143

std::atomic<int> stopSignal{0};

// Runs on a thread of its own. A closing console, a log-off or a
// shut-down ends the process once this returns, so it waits (as long as
// the system lets it) for the run to notice and roll back.
BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stopSignal = SIGINT;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            stopSignal = kTerminate;
            ::Sleep(4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}   // namespace

void InstallSignalHandlers() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

int StopSignal() { return stopSignal; }

void NoteStop(int signal) { stopSignal = signal; }

}   // namespace kstimp
