#include "door/kit/kit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/osdep.h"
#include "door/kit/console.h"

namespace kit {

namespace {
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t noted = 0;
volatile sig_atomic_t notedCount = 0;
volatile sig_atomic_t childEnded = 0;

void Wake() {
    if (wakePipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
        errno = saved;
    }
}

void OnSignal(int number) {
    if (noted == 0) {
        noted = number;
    }
    // A second signal while the first is still being acted on (a hook that
    // hangs): put the terminal back and go now.
    notedCount = notedCount + 1;
    if (notedCount >= 2) {
        RestoreTerminalModes();
        _exit(number == SIGHUP ? 2 : 1);
    }
    Wake();
}

void OnChild(int) {
    childEnded = 1;
    Wake();
}
}  // namespace

void InstallSignalHandlers() {
    if (wakePipe[0] < 0) {
        if (!osdep::OpenPipe(wakePipe)) {
            wakePipe[0] = wakePipe[1] = -1;
        }
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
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
    if (wakePipe[0] >= 0) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    const int number = noted;
    noted = 0;
    return number;
}

bool TakeChildEnded() {
    const bool ended = childEnded != 0;
    childEnded = 0;
    return ended;
}

}  // namespace kit
