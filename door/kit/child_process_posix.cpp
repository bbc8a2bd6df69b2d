// A child process on POSIX: fork, the descriptors set up, exec. No shell
// is involved: the door builds the argument vector itself, so no directory
// name or setting can change what runs. Whether the exec worked comes back
// through a pipe the exec closes (close-on-exec): an errno on it means the
// program could not be started.
#include "door/kit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/osdep.h"
#include "common/unique_fd.h"
#include "door/kit/host_log.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_signals.h"
#include "door/kit/link_choice.h"
#include "door/kit/poll_set.h"

namespace kit {

namespace {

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

// One line for the sysop (errorFd: the console or the host's log) when a
// child could not be started; the caller is told by whoever ran it.
// The host's log (standard error, when it is the sysop's) hears of it too
// when the child's errors were to go elsewhere (the shell's, to the console).
void ReportStartFailure(const char* program, int error, int errorFd) {
    const std::string line = std::string("kstread: cannot start ") + program + ": " + std::strerror(error) + "\n";
    if (errorFd >= 0) {
        [[maybe_unused]] ssize_t n = write(errorFd, line.data(), line.size());
    }
    const int log = HostLogFd(CurrentLink());
    if (log >= 0 && (errorFd < 0 || !SameFile(log, errorFd))) {
        [[maybe_unused]] ssize_t n = write(log, line.data(), line.size());
    }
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

// The one place a child is started: fork, then the descriptors set up and
// the program run in the child. The child's pid, or -1 with error set (and
// the reason told on errorFd) when it could not be made or could not start
// the program (then it has been reaped).
pid_t ForkExec(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd, int& error) {
    ArgumentVector args(arguments);
    char* const* argv = args.pointers.data();
    error = 0;
    int status[2] = {-1, -1};
    if (!osdep::OpenPipe(status)) {
        error = errno;
        ReportStartFailure(argv[0], error, errorFd);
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
        error = pid < 0 ? forkError : childError;
        if (pid > 0) {
            ReapChild(pid);
        }
        ReportStartFailure(argv[0], error, errorFd);
        return -1;
    }
    return pid;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}   // namespace

// Nothing beyond the pid and the channel here.
struct ChildSystemState {};

ChildProcess ChildProcess::Start(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd) {
    ChildProcess child;
    if (arguments.empty() || arguments[0].empty()) {
        return child;
    }
    child.pid_ = ForkExec(arguments, inFd, outFd, errorFd, child.startError_);
    return child;
}

ChildProcess ChildProcess::StartOnChannel(const std::vector<std::string>& arguments, int errorFd) {
    ChildProcess child;
    if (arguments.empty() || arguments[0].empty()) {
        return child;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) {
        child.startError_ = errno;
        ReportStartFailure(arguments[0].c_str(), child.startError_, errorFd);
        return child;
    }
    UniqueFd ours(pair[0]);
    UniqueFd childEnd(pair[1]);
    fcntl(ours.Get(), F_SETFD, FD_CLOEXEC);
    child.pid_ = ForkExec(arguments, childEnd.Get(), childEnd.Get(), errorFd, child.startError_);
    if (child.pid_ < 0) {
        return child;
    }
    childEnd.Reset();
    fcntl(ours.Get(), F_SETFL, fcntl(ours.Get(), F_GETFL) | O_NONBLOCK);
    child.channel_ = ours.Release();
    return child;
}

ChildProcess ChildProcess::StartOnLinkHandle(const std::vector<std::string>& arguments, int childFd, int errorFd) {
    return Start(arguments, childFd, childFd, errorFd);
}

ChildProcess ChildProcess::StartOnConsole(const std::vector<std::string>& arguments) {
    return Start(arguments, STDIN_FILENO, STDOUT_FILENO, STDOUT_FILENO);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      startError_(std::exchange(other.startError_, 0)),
      channel_(std::exchange(other.channel_, -1)),
      system_(std::move(other.system_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess gone(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        startError_ = std::exchange(other.startError_, 0);
        channel_ = std::exchange(other.channel_, -1);
        system_ = std::move(other.system_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        StopChild(pid_);
    }
    if (channel_ >= 0) {
        close(channel_);
    }
}

std::optional<int> ChildProcess::Ended() {
    if (pid_ <= 0) {
        return -1;
    }
    int waitStatus = 0;
    const pid_t r = waitpid(pid_, &waitStatus, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return StatusOf(waitStatus);
    }
    if (r < 0 && errno != EINTR) {
        pid_ = -1;   // not ours to wait for any more
        return -1;
    }
    return std::nullopt;
}

int ChildProcess::Stop() {
    if (pid_ <= 0) {
        return -1;
    }
    return StopChild(std::exchange(pid_, -1));
}

void ChildProcess::HangUp() {
    if (pid_ <= 0) {
        return;
    }
    const pid_t pid = std::exchange(pid_, -1);
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
}

long ChildProcess::ReadOutput(uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = read(channel_, buffer, capacity);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

long ChildProcess::WriteInput(const uint8_t* data, std::size_t n) {
    const ssize_t written = write(channel_, data, n);
    if (written >= 0) {
        return static_cast<long>(written);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool ChildProcess::Wait(int timeoutMs, const Watch& watch, Heard& heard) const {
    PollSet fds;
    fds.Add(SignalWakeFd());
    int channelSlot = PollSet::kNone;
    if (watch.channel) {
        channelSlot = fds.Add(channel_, static_cast<short>(POLLIN | (watch.channelTakes ? POLLOUT : 0)));
    }
    const int linkSlot = fds.Add(watch.linkFd);
    const int ready = fds.Wait(timeoutMs);
    const short channelEvents = fds.Events(channelSlot);
    heard.channelReadable = (channelEvents & (POLLIN | POLLHUP | POLLERR)) != 0;
    heard.channelClosed = (channelEvents & (POLLHUP | POLLERR)) != 0;
    heard.link = fds.Events(linkSlot) != 0;
    return ready >= 0 || errno == EINTR;
}

BlockingWhileChildRuns::BlockingWhileChildRuns(int fd) : fd_(fd), flags_(fd >= 0 ? fcntl(fd, F_GETFL) : -1) {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) != 0) {
        fcntl(fd_, F_SETFL, flags_ & ~O_NONBLOCK);
    }
}

BlockingWhileChildRuns::~BlockingWhileChildRuns() {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) != 0) {
        fcntl(fd_, F_SETFL, flags_);
    }
}

struct ParentIgnoresInterrupts::Saved {
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
};

ParentIgnoresInterrupts::ParentIgnoresInterrupts() : saved_(std::make_unique<Saved>()) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_->oldInt);
    sigaction(SIGQUIT, &ignore, &saved_->oldQuit);
}

ParentIgnoresInterrupts::~ParentIgnoresInterrupts() {
    sigaction(SIGINT, &saved_->oldInt, nullptr);
    sigaction(SIGQUIT, &saved_->oldQuit, nullptr);
}

bool SetChildEnvironment(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

void UnsetChildEnvironment(const char* name) { unsetenv(name); }

std::string SystemShell() {
    const char* shell = std::getenv("SHELL");
    return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

// The program reaches the caller on its standard input and output.
int ChildCommandLineHandle(const Link* /*link*/) { return -1; }

bool ChildProgramFound(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return IsExecutableFile(program);
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
    for (;;) {
        const std::size_t colon = directories.find(':');
        std::string directory(directories.substr(0, colon));
        if (directory.empty()) directory = ".";
        if (IsExecutableFile(directory + "/" + program)) return true;
        if (colon == std::string_view::npos) return false;
        directories.remove_prefix(colon + 1);
    }
}

}   // namespace kit
