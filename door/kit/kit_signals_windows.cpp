// The kit's signals on Windows: the console's control events, noted by the
// handler (it runs on a thread of its own) and acted on by the kit from its
// own calls, woken through an event that is a wait source.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "door/kit/kit_signals.h"
#include "door/kit/kit_signals_windows.h"
#include "door/kit/poll_bits.h"
#include "door/kit/signal_numbers.h"
#include "door/kit/terminal_restore.h"
#include "door/kit/wait_sources.h"

namespace kit {

namespace {

std::atomic<int> noted{0};
// The signal TakeSignal handed out, while the kit acts on it.
std::atomic<int> acting{0};
// The event may be set: reset only when there is something to take.
std::atomic<bool> woken{false};
HANDLE wakeEvent = nullptr;
int wakeSource = -1;

short WakeReady(void*, short events) {
    if ((events & POLLIN) == 0 || wakeEvent == nullptr) {
        return 0;
    }
    return WaitForSingleObject(wakeEvent, 0) == WAIT_OBJECT_0 ? POLLIN : 0;
}

BOOL WINAPI OnConsoleEvent(DWORD controlType) {
    if (!NoteConsoleEvent(controlType)) {
        return FALSE;
    }
    switch (controlType) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process once this returns (or after its own
            // few seconds): the door ends the session meanwhile and exits.
            Sleep(INFINITE);
            return TRUE;
        default:
            return TRUE;
    }
}

}   // namespace

int SignalOfConsoleEvent(unsigned long controlType) {
    switch (controlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return SIGINT;
        case CTRL_CLOSE_EVENT:
            return SIGHUP;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return SIGTERM;
        default:
            return 0;
    }
}

bool NoteConsoleEvent(unsigned long controlType) {
    const int number = SignalOfConsoleEvent(controlType);
    if (number == 0) {
        return false;
    }
    // An event while an earlier one is being acted on (a hook that hangs):
    // go now. One that comes before the first was taken only waits with it.
    if (acting.load() != 0) {
        RestoreTerminalAtExit();
        _exit(number == SIGHUP ? 2 : 1);
    }
    int expected = 0;
    noted.compare_exchange_strong(expected, number);
    // The event before the flag: TakeSignal (on the door's thread) resets
    // the event only after it saw the flag, so no set can come after that
    // reset with the flag already taken, leaving the event set for good.
    if (wakeEvent != nullptr) {
        SetEvent(wakeEvent);
    }
    woken.store(true);
    return true;
}

void InstallSignalHandlers() {
    if (wakeEvent == nullptr) {
        wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (wakeEvent != nullptr) {
            wakeSource = AddWaitSource({wakeEvent, WakeReady, nullptr});
        }
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
}

int SignalWakeFd() { return wakeSource; }

bool SignalNoted() { return noted.load() != 0; }

int TakeSignal() {
    if (woken.exchange(false) && wakeEvent != nullptr) {
        ResetEvent(wakeEvent);
    }
    const int number = noted.exchange(0);
    if (number != 0) {
        acting.store(number);
    }
    return number;
}

void SignalActedOn() { acting.store(0); }

// Every control event comes from the console's owner, none from the line:
// the console's closing ends the session (Windows ends the process anyway).
bool SignalFromTerminal() { return false; }

// A child's end is seen on its process handle, by the wait that watches it.
bool TakeChildEnded() { return false; }

}   // namespace kit
