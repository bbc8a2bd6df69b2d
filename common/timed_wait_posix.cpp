// The timed wait on POSIX: cut short by SIGINT, whose disposition from
// before the wait still runs.
#include "common/timed_wait.h"

#include <cerrno>
#include <csignal>

namespace {

// State of the one wait in progress; the handler reaches it from signal
// context, so it is static storage.
volatile sig_atomic_t breakFlag = 0;
struct sigaction previousBreak {};

// sa_handler and sa_sigaction share storage, so SIG_DFL and SIG_IGN read
// the same through either.
bool IsHandler(const struct sigaction& action) { return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN; }

// Sets the break flag, then lets the disposition that was there before
// handle the break as it would have without us.
void OnBreak(int signo, siginfo_t* info, void* context) {
    breakFlag = 1;
    if (IsHandler(previousBreak)) {
        if (previousBreak.sa_flags & SA_SIGINFO) {
            previousBreak.sa_sigaction(signo, info, context);
        } else {
            previousBreak.sa_handler(signo);
        }
        if (previousBreak.sa_flags & SA_RESETHAND) {
            // It asked to be run once; what follows is the default.
            previousBreak.sa_flags &= ~(SA_RESETHAND | SA_SIGINFO);
            previousBreak.sa_handler = SIG_DFL;
        }
        return;
    }
    if (previousBreak.sa_handler == SIG_DFL) {
        // The default ends the program: put it back and deliver the signal
        // again; it is blocked while we run, so it lands when we return.
        ::sigaction(signo, &previousBreak, nullptr);
        ::raise(signo);
    }
    // SIG_IGN: nothing more.
}

// Installs OnBreak for the length of one wait and puts the earlier
// disposition back afterwards.
class BreakGuard {
public:
    BreakGuard() {
        struct sigaction current {};
        if (::sigaction(SIGINT, nullptr, &current) != 0 ||
            ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnBreak)) {
            return;   // a wait inside a wait (from a handler) keeps the outer one's
        }
        breakFlag = 0;
        previousBreak = current;
        struct sigaction action {};
        action.sa_sigaction = OnBreak;
        action.sa_flags = SA_SIGINFO;
        // The earlier handler expects its own mask while it runs.
        action.sa_mask = previousBreak.sa_mask;
        installed_ = ::sigaction(SIGINT, &action, nullptr) == 0;
    }
    ~BreakGuard() {
        if (installed_) {
            ::sigaction(SIGINT, &previousBreak, nullptr);
        }
    }
    BreakGuard(const BreakGuard&) = delete;
    BreakGuard& operator=(const BreakGuard&) = delete;

private:
    bool installed_ = false;
};

}   // namespace

void TimedWait(uint16_t milliseconds) {
    // idleFlags only chose how DOS gave up its time slice; here every pass
    // sleeps to the next tick whatever it holds.
    const int savedErrno = errno;
    BreakGuard guard;
    TickWait wait(milliseconds, CurrentTick());
    while (breakFlag == 0) {
        SleepToNextTick();
        if (breakFlag != 0 || wait.Pass(CurrentTick())) {
            break;
        }
    }
    errno = savedErrno;
}
