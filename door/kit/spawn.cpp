// The transfer program as a child process. No shell is involved: the door
// builds the argument vector itself, so no directory name or setting can
// change what runs. The child talks to the caller through the link: on the
// link's own descriptor where it has one the child may use (standard I/O,
// serial), otherwise through a socketpair whose bytes the kit relays through
// the link (the telnet layer), watching the carrier meanwhile.
#include "door/kit/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "common/osdep.h"
#include "common/unique_fd.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_signals.h"
#include "door/kit/link.h"
#include "door/kit/link_choice.h"
#include "door/kit/poll_set.h"

namespace {

std::string swapDirectory;
int16_t swapMemoryTypes = 0;

// How often the wait looks at the child and lets the kit check the time
// limit when nothing moves; a signal (the child's end among them) wakes it
// at once through the kit's wake-up pipe.
constexpr int kWaitTickMs = 500;
// How long a child gets to go after SIGTERM before SIGKILL.
constexpr int kTermGraceMs = 2000;
constexpr int kTermStepMs = 50;

int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Blocks until the child is reaped.
int ReapChild(pid_t pid) {
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return StatusOf(waitStatus);
}

// Asks the child to go, then makes it; returns its status once reaped.
int StopChild(pid_t pid) {
    kill(pid, SIGTERM);
    for (int waited = 0; waited < kTermGraceMs; waited += kTermStepMs) {
        int waitStatus = 0;
        pid_t r = waitpid(pid, &waitStatus, WNOHANG);
        if (r == pid) {
            return StatusOf(waitStatus);
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        osdep::SleepMs(kTermStepMs);
    }
    kill(pid, SIGKILL);
    return ReapChild(pid);
}

// Clears O_NONBLOCK on a descriptor the child shares with us (the link keeps
// its descriptors non-blocking; lrzsz and its kind expect blocking ones) and
// puts the old flags back afterwards.
class BlockingWhileChildRuns {
public:
    explicit BlockingWhileChildRuns(int fd) : fd_(fd), flags_(fd >= 0 ? fcntl(fd, F_GETFL) : -1) {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) != 0) {
            fcntl(fd_, F_SETFL, flags_ & ~O_NONBLOCK);
        }
    }
    ~BlockingWhileChildRuns() {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) != 0) {
            fcntl(fd_, F_SETFL, flags_);
        }
    }
    BlockingWhileChildRuns(const BlockingWhileChildRuns&) = delete;
    BlockingWhileChildRuns& operator=(const BlockingWhileChildRuns&) = delete;

private:
    int fd_;
    int flags_;
};

// The door ignores SIGPIPE and catches the rest; the program starts with
// the defaults.
[[noreturn]] void FailInChild(int statusFd);

[[noreturn]] void ResetSignalsAndExec(char* const* argv, int statusFd) {
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) {
        signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    FailInChild(statusFd);
}

// Where the child says why it could not start: the errno, through a pipe
// that the exec closes (close-on-exec) when it succeeds.
constexpr int kChildStatusFd = 3;

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void FailInChild(int statusFd) {
    const int error = errno;
    [[maybe_unused]] ssize_t n = write(statusFd, &error, sizeof error);
    _exit(127);
}

[[noreturn]] void ExecChild(char* const* argv, int inFd, int outFd, int errorFd, int statusFd) {
    if (inFd < 0 || outFd < 0 || errorFd < 0) {
        const int nullFd = open("/dev/null", O_RDWR);
        if (nullFd < 0) {
            FailInChild(statusFd);
        }
        if (inFd < 0) inFd = nullFd;
        if (outFd < 0) outFd = nullFd;
        if (errorFd < 0) errorFd = nullFd;
    }
    // Move the sources above 2 first so that no dup2 below overwrites one
    // that is still needed.
    int in = fcntl(inFd, F_DUPFD, kChildStatusFd + 1);
    int out = in < 0 ? -1 : fcntl(outFd, F_DUPFD, kChildStatusFd + 1);
    int err = out < 0 ? -1 : fcntl(errorFd, F_DUPFD, kChildStatusFd + 1);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        FailInChild(statusFd);
    }
    if (statusFd != kChildStatusFd) {
        if (dup2(statusFd, kChildStatusFd) < 0) {
            FailInChild(statusFd);
        }
        statusFd = kChildStatusFd;
    }
    fcntl(statusFd, F_SETFD, FD_CLOEXEC);
    // Nothing of the door's (the caller's socket, files, the console) goes
    // with the child.
    osdep::CloseFrom(kChildStatusFd + 1);
    ResetSignalsAndExec(argv, statusFd);
}

// errno of the last start that failed, 0 after one that worked.
int lastStartError = 0;

// One line for the sysop (errorFd: the console or the host's log) when a
// child could not be started; the caller is told by whoever ran it.
// The host's log (standard error, when it is the sysop's) hears of it too
// when the child's errors were to go elsewhere (the shell's, to the console).
void ReportStartFailure(const char* program, int error, int errorFd) {
    const std::string line = std::string("kstread: cannot start ") + program + ": " + std::strerror(error) + "\n";
    if (errorFd >= 0) {
        [[maybe_unused]] ssize_t n = write(errorFd, line.data(), line.size());
    }
    const int log = SysopErrorFd();
    if (log >= 0 && (errorFd < 0 || !kit::SameFile(log, errorFd))) {
        [[maybe_unused]] ssize_t n = write(log, line.data(), line.size());
    }
}

// The one place a child is started: fork, then the descriptors set up and
// the program run in the child. The child's pid, or -1 (errno set, the
// reason told on errorFd) when it could not be made or could not start
// the program (then it has been reaped).
pid_t ForkExec(char* const* argv, int inFd, int outFd, int errorFd) {
    lastStartError = 0;
    int status[2] = {-1, -1};
    if (!osdep::OpenPipe(status)) {
        lastStartError = errno;
        ReportStartFailure(argv[0], lastStartError, errorFd);
        errno = lastStartError;
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(status[0]);
        ExecChild(argv, inFd, outFd, errorFd, status[1]);
    }
    const int forkError = errno;
    close(status[1]);
    fcntl(status[0], F_SETFL, fcntl(status[0], F_GETFL) & ~O_NONBLOCK);
    int childError = 0;
    ssize_t n = 0;
    if (pid > 0) {
        while ((n = read(status[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
        }
    }
    close(status[0]);
    if (pid < 0 || n == static_cast<ssize_t>(sizeof childError)) {
        lastStartError = pid < 0 ? forkError : childError;
        if (pid > 0) {
            ReapChild(pid);
        }
        ReportStartFailure(argv[0], lastStartError, errorFd);
        errno = lastStartError;
        return -1;
    }
    return pid;
}

struct ArgumentVector {
    explicit ArgumentVector(const std::vector<std::string>& arguments) {
        pointers.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments) {
            pointers.push_back(const_cast<char*>(argument.c_str()));
        }
        pointers.push_back(nullptr);
    }
    std::vector<char*> pointers;
};

// Child on descriptors of its own: we only wait for it, letting the kit
// watch the carrier and the time limit meanwhile.
kit::ChildRun RunDirect(char* const* argv, int inFd, int outFd, int errorFd) {
    kit::ChildRun run;
    BlockingWhileChildRuns inBlocking(inFd);
    BlockingWhileChildRuns outBlocking(outFd == inFd ? -1 : outFd);
    const pid_t pid = ForkExec(argv, inFd, outFd, errorFd);
    if (pid < 0) {
        run.startError = errno;
        run.status = 127;
        return run;
    }
    int tick = 5;
    for (;;) {
        int waitStatus = 0;
        pid_t r = waitpid(pid, &waitStatus, WNOHANG);
        if (r == pid) {
            run.status = StatusOf(waitStatus);
            return run;
        }
        if (r < 0 && errno != EINTR) {
            return run;
        }
        // Short programs (a missing file, a refused start) end at once;
        // look soon at first, then settle to the tick.
        kit::PollSet wake;
        wake.Add(kit::SignalWakeFd());
        wake.Wait(tick);
        tick = tick * 2 < kWaitTickMs ? tick * 2 : kWaitTickMs;
        if (!kit::KitPoll()) {
            run.sessionEnds = true;
            run.status = StopChild(pid);
            return run;
        }
    }
}

// Sends what the child wrote and has not been relayed yet; false when the
// caller is gone.
bool DrainChild(int fd, kit::Link& link) {
    std::array<uint8_t, 16384> buffer;
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            if (!link.Write(buffer.data(), static_cast<std::size_t>(n))) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return true;   // end of stream, or nothing more now
    }
}

// The relay between the caller's link and our end of the child's socketpair.
struct Relay {
    Relay(kit::Link& callerLink, int ourEnd) : link(callerLink), fd(ourEnd) {}

    kit::Link& link;
    int fd;                       // our end of the pair
    std::array<uint8_t, 16384> buffer{};
    std::string toChild;          // caller's bytes the child has not taken yet
    std::size_t toChildPos = 0;
    bool childOpen = true;        // the child's end of the pair is still open
    int closedTick = 5;

    bool HasPending() const { return toChildPos < toChild.size(); }
    void DropPending() {
        toChild.clear();
        toChildPos = 0;
    }
};

// How a turn of the relay came out.
enum class RelayStep { goOn, callerGone, sessionEnds, waitFailed };

// What one wait of the relay listens to.
struct RelayWait {
    kit::PollSet fds;
    int childSlot = kit::PollSet::kNone;
    int linkSlot = kit::PollSet::kNone;
    bool wantCaller = false;
};

// Starts the child on one end of a socketpair and leaves the other,
// non-blocking, in ours. The child's pid, or -1.
pid_t StartOnPair(char* const* argv, int errorFd, UniqueFd& ours) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) {
        const int error = errno;
        ReportStartFailure(argv[0], error, errorFd);
        lastStartError = error;
        errno = error;
        return -1;
    }
    ours.Reset(pair[0]);
    UniqueFd childEnd(pair[1]);
    fcntl(ours.Get(), F_SETFD, FD_CLOEXEC);
    const pid_t pid = ForkExec(argv, childEnd.Get(), childEnd.Get(), errorFd);
    if (pid < 0) {
        return -1;
    }
    childEnd.Reset();
    fcntl(ours.Get(), F_SETFL, fcntl(ours.Get(), F_GETFL) | O_NONBLOCK);
    return pid;
}

// True, with the run filled in, once the child has ended (or can no longer
// be waited for); false while it still runs.
bool ChildHasEnded(pid_t pid, Relay& relay, kit::ChildRun& run) {
    int waitStatus = 0;
    pid_t r = waitpid(pid, &waitStatus, WNOHANG);
    if (r == pid) {
        // Whatever it wrote before it ended still goes out.
        if (relay.childOpen && !DrainChild(relay.fd, relay.link)) {
            run.carrierLost = true;
        }
        run.status = StatusOf(waitStatus);
        return true;
    }
    if (r < 0 && errno != EINTR) {
        run.status = -1;
        return true;
    }
    return false;
}

// The wake-up pipe, the child's end while it is open, and the caller's
// link when the child has taken everything so far.
void ListenToRelay(const Relay& relay, RelayWait& wait) {
    wait.fds.Add(kit::SignalWakeFd());
    if (relay.childOpen) {
        short events = POLLIN;
        if (relay.HasPending()) {
            events |= POLLOUT;
        }
        wait.childSlot = wait.fds.Add(relay.fd, events);
    }
    // While the child has not taken the last bytes, leave the caller's
    // further bytes where they are; once it has closed its end, they are
    // the door's (a receiver's late end frame, which the door answers).
    wait.wantCaller = relay.childOpen && !relay.HasPending();
    if (wait.wantCaller) {
        wait.linkSlot = wait.fds.Add(relay.link.PollFd());
    }
}

// Once the child has closed its end it is about to go; look sooner.
int NextRelayTick(Relay& relay) {
    if (relay.childOpen) {
        return kWaitTickMs;
    }
    const int tick = relay.closedTick;
    relay.closedTick = relay.closedTick * 2 < kWaitTickMs ? relay.closedTick * 2 : kWaitTickMs;
    return tick;
}

// Takes what the caller sent for the child; false when the caller is gone.
bool TakeFromCaller(Relay& relay) {
    long n = relay.link.Read(relay.buffer.data(), relay.buffer.size());
    if (n < 0) {
        return false;
    }
    if (n > 0) {
        relay.toChild.assign(reinterpret_cast<const char*>(relay.buffer.data()), static_cast<std::size_t>(n));
        relay.toChildPos = 0;
    }
    return true;
}

void GiveToChild(Relay& relay) {
    ssize_t n = write(relay.fd, relay.toChild.data() + relay.toChildPos, relay.toChild.size() - relay.toChildPos);
    if (n > 0) {
        relay.toChildPos += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        relay.DropPending();   // the child stopped reading for good
    }
}

// Sends on what the child wrote; false when the caller is gone.
bool PassChildOutput(Relay& relay) {
    ssize_t n = read(relay.fd, relay.buffer.data(), relay.buffer.size());
    if (n > 0) {
        return relay.link.Write(relay.buffer.data(), static_cast<std::size_t>(n));
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        relay.childOpen = false;   // it closed its end; wait for it to end
        relay.DropPending();
    }
    return true;
}

// One wait, and whatever it found moved on.
RelayStep RelayOnce(Relay& relay) {
    RelayWait wait;
    ListenToRelay(relay, wait);
    const int ready = wait.fds.Wait(NextRelayTick(relay));
    if (ready < 0 && errno != EINTR) {
        return RelayStep::waitFailed;
    }
    if (!kit::KitPoll()) {
        return RelayStep::sessionEnds;
    }
    // The child's side first: when it has closed its end, what the caller
    // sent meanwhile is not taken for it.
    if (wait.fds.Has(wait.childSlot) && relay.childOpen) {
        const short revents = wait.fds.Events(wait.childSlot);
        if (relay.HasPending()) {
            GiveToChild(relay);
        }
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !PassChildOutput(relay)) {
            return RelayStep::callerGone;
        }
        if ((revents & (POLLHUP | POLLERR)) != 0 && relay.childOpen) {
            if (!DrainChild(relay.fd, relay.link)) {
                return RelayStep::callerGone;
            }
            relay.childOpen = false;
            relay.DropPending();
        }
    }
    if (wait.wantCaller && relay.childOpen &&
        (relay.link.PollFd() < 0 || wait.fds.Events(wait.linkSlot) != 0)) {
        if (!TakeFromCaller(relay)) {
            return RelayStep::callerGone;
        }
        if (relay.HasPending()) {
            GiveToChild(relay);
        }
    }
    return relay.link.CarrierPresent() ? RelayStep::goOn : RelayStep::callerGone;
}

// Child on a socketpair; its bytes go through the link's Read and Write.
kit::ChildRun RunRelayed(char* const* argv, kit::Link& link, int errorFd) {
    kit::ChildRun run;
    UniqueFd ours;
    const pid_t pid = StartOnPair(argv, errorFd, ours);
    if (pid < 0) {
        run.startError = errno;
        run.status = 127;
        return run;
    }
    Relay relay{link, ours.Get()};
    RelayStep step = RelayStep::goOn;
    while (step == RelayStep::goOn) {
        if (ChildHasEnded(pid, relay, run)) {
            return run;
        }
        step = RelayOnce(relay);
    }
    run.carrierLost = step == RelayStep::callerGone;
    run.sessionEnds = step == RelayStep::sessionEnds;
    run.status = StopChild(pid);
    return run;
}

}  // namespace

void SwapSetup(const char* directory, int16_t memoryTypes) {
    swapDirectory = directory != nullptr ? directory : "";
    swapMemoryTypes = memoryTypes;
}

namespace kit {

ParentIgnoresInterrupts::ParentIgnoresInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGQUIT, &ignore, &oldQuit_);
}

ParentIgnoresInterrupts::~ParentIgnoresInterrupts() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
}

const std::string& SwapDirectoryForTests() { return swapDirectory; }

int StartChild(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd) {
    if (arguments.empty() || arguments[0].empty()) {
        return -1;
    }
    ArgumentVector argv(arguments);
    return ForkExec(argv.pointers.data(), inFd, outFd, errorFd);
}

int16_t SwapMemoryTypesForTests() { return swapMemoryTypes; }

ChildRun RunChildOnLink(const std::vector<std::string>& arguments, Link* link, int errorFd) {
    if (arguments.empty() || arguments[0].empty()) {
        ChildRun run;
        run.status = 127;
        return run;
    }
    ArgumentVector argv(arguments);
    // SIGINT and SIGTERM stay the kit's: the child is stopped and the
    // session ends (the sysop's Ctrl-C on the console reaches the child too).
    if (link == nullptr) {
        return RunDirect(argv.pointers.data(), 0, 1, errorFd);
    }
    const int childFd = link->ChildFd();
    // The caller on the door's own stdin and stdout (often the host's pty)
    // is relayed too: lrzsz flushes its terminal as it ends, which on a
    // pty throws away the last bytes it wrote (ZMODEM's "OO"), and the
    // receiver then sends its end again after the program is gone.
    if (childFd >= 0) {
        return RunDirect(argv.pointers.data(), childFd, childFd, errorFd);
    }
    return RunRelayed(argv.pointers.data(), *link, errorFd);
}

}  // namespace kit

int SysopErrorFd() {
    struct stat info {};
    if (::fstat(2, &info) != 0) return -1;
    if (isatty(2)) return kit::HasLocalConsole() ? 2 : -1;
    return kit::StderrIsCallersLine(kit::CurrentLink()) ? -1 : 2;
}

namespace {

constexpr const char* kEscapeSetting = "KSTDSZ_ESCAPE";
constexpr const char* kCleanSetting = "KSTREAD_8BIT_CLEAN";

bool SettingIsYes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    const std::string_view v(value);
    return v == "1" || v == "yes" || v == "YES" || v == "Yes" || v == "on" || v == "true";
}

// A host's standard I/O is often not 8-bit clean (a bridge that decodes
// the door's output as text and turns LF into CR LF): there the transfer
// front is asked to escape every control character (kstdsz: sz -e), unless
// the sysop says the host passes bytes unchanged. Sockets and serial lines
// carry bytes as they are. What the child sees only; the door's own
// environment is put back afterwards.
class EscapeForHost {
public:
    explicit EscapeForHost(const kit::Link* link) {
        if (link == nullptr || link->Kind() != kit::LinkKind::stdio || SettingIsYes(kCleanSetting)) {
            return;
        }
        const char* old = std::getenv(kEscapeSetting);
        if (old != nullptr) {
            return;   // the sysop's own choice stands
        }
        set_ = setenv(kEscapeSetting, "1", 1) == 0;
    }
    ~EscapeForHost() {
        if (set_) unsetenv(kEscapeSetting);
    }
    EscapeForHost(const EscapeForHost&) = delete;
    EscapeForHost& operator=(const EscapeForHost&) = delete;

private:
    bool set_ = false;
};

}  // namespace

int RunCommand(const std::vector<std::string>& arguments) {
    kit::FlushCallerOutput();
    const EscapeForHost escape(kit::CurrentLink());
    // The child's complaints are for the sysop (the console, or the host's
    // log on standard error), never for the caller.
    const bool console = kit::HasLocalConsole();
    const int errorFd = SysopErrorFd();
    if (console) {
        kit::SuspendConsole();
    }
    kit::ChildRun run = kit::RunChildOnLink(arguments, kit::CurrentLink(), errorFd);
    if (console) {
        kit::ResumeConsole();
    }
    if (run.carrierLost) {
        // A write that gave up on a caller who does not read: the end that
        // came meanwhile (time up, inactivity, a signal) is the one.
        kit::ActOnPendingEnd();
        DoorExit(kExitCarrierLost, false);
    }
    if (run.sessionEnds) {
        // A signal, the time limit or DCD: the child is stopped, so the
        // session ends now, not after the menus have come back.
        kit::ActOnPendingEnd();
    }
    if (run.startError != 0) {
        errno = run.startError;
        return -1;
    }
    return run.status;
}

int SwapRunCommand(const char* /*swapDirectory*/, const std::vector<std::string>& arguments) {
    return RunCommand(arguments);
}
