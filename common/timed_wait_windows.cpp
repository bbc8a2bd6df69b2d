// The timed wait on Windows, which has no signals: a console control
// handler stands for SIGINT. It is added for the length of one wait, sets
// the break flag and answers that it did not handle the event, so the
// handlers added before it (and in the end the default, which ends the
// program) still run as they would have without us.
#include "common/timed_wait.h"

#include <windows.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> breakFlag{false};
// Whether a wait is in progress: a wait inside a wait keeps the outer one's
// handler.
std::atomic<bool> waiting{false};

BOOL WINAPI OnBreak(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        breakFlag = true;
    }
    return FALSE;
}

class BreakGuard {
public:
    BreakGuard() {
        if (waiting.exchange(true)) {
            return;
        }
        owner_ = true;
        breakFlag = false;
        installed_ = ::SetConsoleCtrlHandler(OnBreak, TRUE) != 0;
    }
    ~BreakGuard() {
        if (installed_) {
            ::SetConsoleCtrlHandler(OnBreak, FALSE);
        }
        if (owner_) {
            waiting = false;
        }
    }
    BreakGuard(const BreakGuard&) = delete;
    BreakGuard& operator=(const BreakGuard&) = delete;

private:
    bool owner_ = false;
    bool installed_ = false;
};

}   // namespace

void TimedWait(uint16_t milliseconds) {
    // The handler runs on a thread of its own, so the sleep is not cut
    // short: the break is seen at the next tick, 55 ms at most.
    const int savedErrno = errno;
    BreakGuard guard;
    TickWait wait(milliseconds, CurrentTick());
    while (!breakFlag) {
        SleepToNextTick();
        if (breakFlag || wait.Pass(CurrentTick())) {
            break;
        }
    }
    errno = savedErrno;
}
