#include "door/kit/kit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/curses_console.h"
#include "common/osdep.h"

namespace kit {

namespace {
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t noted = 0;
// The signal TakeSignal handed out, while the kit acts on it.
volatile sig_atomic_t acting = 0;
volatile sig_atomic_t childEnded = 0;
// A byte may wait in the pipe: set before it is written, so the pipe is
// read only when there is something to drain, not on every key.
volatile sig_atomic_t woken = 0;

void Wake() {
    woken = 1;
    if (wakePipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
        errno = saved;
    }
}

volatile sig_atomic_t notedFromSystem = 0;
volatile sig_atomic_t takenFromSystem = 0;

void OnSignal(int number, siginfo_t* info, void*) {
    // A signal while an earlier one is being acted on (a hook that hangs):
    // put the terminal back and go now. One that comes before the first was
    // taken (a hang-up often brings two) only waits with it.
    if (acting != 0) {
        RestoreCursesTerminalFromSignal();
        _exit(number == SIGHUP ? 2 : 1);
    }
    if (noted == 0) {
        noted = number;
        // Sent by no process: the system's own, as a terminal's hang-up.
        notedFromSystem = info != nullptr && info->si_code != SI_USER && info->si_code != SI_QUEUE;
    }
    Wake();
}

void OnChild(int) {
    childEnded = 1;
    Wake();
}
}   // namespace

void InstallSignalHandlers() {
    if (wakePipe[0] < 0) {
        if (!osdep::OpenPipe(wakePipe)) {
            wakePipe[0] = wakePipe[1] = -1;
        }
    }
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGHUP, SIGTERM, SIGINT}) {
        sigaction(number, &action, nullptr);
    }
    action.sa_handler = OnChild;
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    // A caller who drops shows up as EPIPE, never as a signal.
    signal(SIGPIPE, SIG_IGN);
}

int SignalWakeFd() { return wakePipe[0]; }

bool SignalNoted() { return noted != 0; }

int TakeSignal() {
    if (wakePipe[0] >= 0 && woken != 0) {
        woken = 0;
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    const int number = noted;
    noted = 0;
    takenFromSystem = notedFromSystem;
    if (number != 0) {
        acting = number;
    }
    return number;
}

void SignalActedOn() { acting = 0; }

bool SignalFromTerminal() { return takenFromSystem != 0; }

bool TakeChildEnded() {
    const bool ended = childEnded != 0;
    childEnded = 0;
    return ended;
}

}   // namespace kit
