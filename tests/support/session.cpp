// A child program on a pty and/or a socketpair, its output pumped into
// terminal screens with poll() and deadlines.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

// Runs a child program on a pty, a socketpair or both and holds a conversation with it from one
// thread. Start builds the descriptors, forks and blocks until exec has worked or failed. After
// that PumpOnce is the basic step: ReadReady moves output into the logs and screens and notices an
// exit, then AfterRead answers terminal queries and runs the caller callbacks. The waiting methods
// repeat that step against a deadline, and WriteAll reads too while its own output is stuck. A set
// exitStatus_ means there is nothing left to wait for, so the loops take what output remains and
// stop.
extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd an exit is noticed at the next slice at the latest.
constexpr int kExitCheckSliceMs = 50;
constexpr int kWriteTimeoutMs = 5000;

// Clamped at zero because poll takes a negative timeout as "wait for ever". The cast truncates, so
// less than a millisecond left already counts as expired.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(std::max(ms, 0)); }

// Drain reads until EAGAIN and WriteAll expects EAGAIN from a full peer; on a blocking descriptor
// either could hang the test.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
// A copy inherited by another child would hold the stream open and hide its end from the reader.
void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// An entry without '=' is its own name, since find then gives npos and substr takes the whole
// string.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with the session's changes on top.
std::vector<std::string> BuildEnvironment(const SessionOptions& options, bool consolePty) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        env.emplace_back(*entry);
    }
    // Old entries go first: with two entries of one name, getenv would find the inherited one
    // ahead of the one appended here.
    auto set = [&env](const std::string& name, const std::string& value) {
        std::erase_if(env, [&name](const std::string& e) { return NameOf(e) == name; });
        env.push_back(name + "=" + value);
    };
    if (consolePty) {
        set("TERM", options.term);
        // ncurses would take these over the pty's own size.
        std::erase_if(env, [](const std::string& e) { return NameOf(e) == "LINES" || NameOf(e) == "COLUMNS"; });
    }
    // The names alone are looked at, so an inherited LC_ALL=C also counts as a locale and is left
    // as it is.
    const bool hasLocale = std::any_of(env.begin(), env.end(), [](const std::string& e) {
        const std::string name = NameOf(e);
        return name == "LANG" || name == "LC_ALL" || name == "LC_CTYPE";
    });
    if (!hasLocale) {
        set("LANG", "C.UTF-8");   // ncurses draws its boxes as UTF-8
    }
    // Applied last, so the session's own values win over the TERM and LANG set above and may bring
    // LINES or COLUMNS back.
    for (const auto& [name, value] : options.environment) {
        set(name, value);
    }
    return env;
}

void CloseOthers(int keepA, int keepB);

// In the child, which leads the console's session: forks the door as a job
// of its own in the foreground, as a sysop's interactive shell starts the
// BBS, and stays as that shell (the session's leader) until the door ends,
// ending as the door did. Returns in the door's process only.
void RunAsShellJob(int leaderWrite, int execWrite) {
    const pid_t door = fork();
    if (door < 0) {
        const int error = errno;
        [[maybe_unused]] auto n = write(execWrite, &error, sizeof error);
        _exit(127);
    }
    if (door == 0) {
        setpgid(0, 0);
        // The door's new group is still in the background here, and tcsetpgrp from the background
        // would stop it with SIGTTOU. Start puts the default action back before exec.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        return;
    }
    setpgid(door, door);
    [[maybe_unused]] auto n = write(leaderWrite, &door, sizeof door);
    CloseOthers(-1, -1);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGTTOU, SIGTTIN, SIGTSTP, SIGPIPE}) signal(sig, SIG_IGN);
    int status = 0;
    // Without WUNTRACED a door that is merely stopped does not end this wait.
    while (waitpid(door, &status, 0) < 0) {
        if (errno != EINTR) _exit(127);
    }
    // Dies of the same signal, so that the parent's wait sees what it would have seen from the
    // door itself. The default action and an empty mask are needed because several signals were
    // ignored above; the _exit covers a signal that does not end the process.
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        kill(getpid(), WTERMSIG(status));
        _exit(128 + WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Closes every descriptor from 3 up except the ones to keep (in the child).
void CloseOthers(int keepA, int keepB) {
    // Sorted so that the gaps between kept descriptors can be closed in one upward pass. A -1 is
    // below first and is skipped: for -1 and 7 this closes 3 to 6, moves first to 8, and closes
    // everything from there.
    int keep[2] = {std::min(keepA, keepB), std::max(keepA, keepB)};
    unsigned first = 3;
    for (int fd : keep) {
        if (fd >= static_cast<int>(first)) {
            if (fd > static_cast<int>(first)) {
#ifdef SYS_close_range
                // This condition governs the loop below it. Where the system call is not known at
                // build time the loop runs unconditionally, and where the kernel refuses the call
                // it runs as the fallback.
                if (syscall(SYS_close_range, first, static_cast<unsigned>(fd - 1), 0) != 0)
#endif
                    for (int other = static_cast<int>(first); other < fd; ++other) close(other);
            }
            first = static_cast<unsigned>(fd) + 1;
        }
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) {
        return;
    }
#endif
    // The fallback has no open upper end: it goes up to descriptor 1023.
    for (int other = static_cast<int>(first); other < 1024; ++other) close(other);
}

// Follows the shell's convention: exit code 3 stays 3, and death by signal 9 becomes 137.
int StatusFromWait(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 128;
}

}   // namespace

// Both flags are needed, so a program that has only switched echo off, as for a password, does not
// count as cooked.
bool IsCooked(const struct termios& settings) {
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
}

// The screens take their sizes from options_, not from the parameter, which has been moved from by
// then. A failed start does not throw: it leaves a recorded test failure, and started_ stays
// unset.
Session::Session(std::vector<std::string> argv, Link link, SessionOptions options)
    : link_(link),
      options_(std::move(options)),
      callerScreen_(options_.callerDecoding, options_.callerRows, options_.callerColumns),
      consoleScreen_(Decoding::utf8, options_.consoleRows, options_.consoleColumns) {
    Start(argv);
}

Session::~Session() {
    if (pid_ > 0 && !exitStatus_) {
        // The child made its own process group (setsid): take its children too.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        if (leader_ > 0) kill(leader_, SIGKILL);
        Reap(true);
    }
}

// Reads errno, so a caller that fails without a system call sets it first. The status 127 makes
// later waits return at once instead of running to their deadlines.
void Session::Fail(const std::string& what) {
    ADD_FAILURE() << "harness: " << what << ": " << std::strerror(errno);
    exitStatus_ = 127;
}

void Session::Start(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        errno = EINVAL;
        Fail("no program given");
        return;
    }
    // Descriptors 0 to 2 are replaced in the child by the console, /dev/null or the stderr pipe,
    // so the caller's socket cannot live there.
    if (link_.kind == Link::Kind::socketAtFd && link_.fd < 3) {
        errno = EINVAL;
        Fail("the caller's descriptor must be 3 or above");
        return;
    }
    const bool consolePty = link_.kind == Link::Kind::pty || (link_.kind == Link::Kind::socketAtFd && link_.consolePty);
    consoleScreenUsed_ = consolePty;

    if (consolePty) {
        int master = -1;
        int slave = -1;
        struct winsize size {};
        // Given to openpty so that the child finds the right size at its first look, without a
        // later resize.
        size.ws_row = static_cast<unsigned short>(options_.consoleRows);
        size.ws_col = static_cast<unsigned short>(options_.consoleColumns);
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            Fail("openpty");
            return;
        }
        master_.Reset(master);
        slave_.Reset(slave);
        SetCloseOnExec(master);
        SetCloseOnExec(slave);
        // Only the master: the flag belongs to the open terminal, not to one descriptor, so on the
        // slave it would make the child's own stdin non-blocking. The test keeps slave_ open for
        // ConsoleTermios; while it is held, the master reports no end of stream when the child
        // goes, and the waits go by exitStatus_ instead.
        SetNonBlocking(master);
    }
    UniqueFd childLink;
    if (link_.kind != Link::Kind::pty) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            Fail("socketpair");
            return;
        }
        caller_.Reset(pair[0]);
        childLink.Reset(pair[1]);
        // The child's end stays blocking, as a program expects of the socket it is given.
        SetNonBlocking(pair[0]);
    }
    UniqueFd childStderr;
    // On a socket without a console the door's stderr is the host's log.
    if (link_.kind == Link::Kind::stdio || (link_.kind == Link::Kind::socketAtFd && !link_.consolePty)) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            Fail("pipe");
            return;
        }
        stderr_.Reset(pipeFds[0]);
        childStderr.Reset(pipeFds[1]);
        SetNonBlocking(pipeFds[0]);
    }
    // Tells the parent why exec failed; closes unseen when it succeeds.
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        Fail("pipe");
        return;
    }
    UniqueFd execRead(execPipe[0]);
    UniqueFd execWrite(execPipe[1]);
    // A caller's socket beside a console: the console is a sysop's own
    // terminal, so the door runs as a job of a shell that leads the
    // terminal's session, as when the sysop starts the BBS from a shell.
    // That shell stand-in tells the door's pid through this pipe.
    const bool sysopShell =
        consolePty && link_.kind == Link::Kind::socketAtFd && options_.controllingTerminal && options_.sysopShell;
    UniqueFd leaderRead;
    UniqueFd leaderWrite;
    if (sysopShell) {
        int leaderPipe[2];
        if (pipe2(leaderPipe, O_CLOEXEC) != 0) {
            Fail("pipe");
            return;
        }
        leaderRead.Reset(leaderPipe[0]);
        leaderWrite.Reset(leaderPipe[1]);
    }

    // Everything the child needs is made before fork.
    std::vector<std::string> env = BuildEnvironment(options_, consolePty);
    // These arrays point into the strings of env and args, so neither vector may change between
    // here and exec.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    const char* directory = options_.workingDirectory.empty() ? nullptr : options_.workingDirectory.c_str();

    pid_ = fork();
    if (pid_ < 0) {
        Fail("fork");
        return;
    }
    if (pid_ == 0) {
        // Sends errno to the parent through the exec pipe. It leaves by _exit, since exit would
        // run the test program's exit handlers and flush its copied buffers a second time.
        auto die = [&execWrite]() {
            const int error = errno;
            [[maybe_unused]] auto n = write(execWrite.Get(), &error, sizeof error);
            _exit(127);
        };
        // Makes the child leader of a new session and process group. TIOCSCTTY needs a session
        // leader without a terminal, and the destructor's kill of the group relies on the group.
        setsid();
        if (slave_.Valid()) {
            if (options_.controllingTerminal) ioctl(slave_.Get(), TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(slave_.Get(), fd);
        } else if (link_.kind == Link::Kind::stdio) {
            dup2(childLink.Get(), 0);
            dup2(childLink.Get(), 1);
            dup2(childStderr.Get(), 2);
        } else {
            // A socket session without a console reads nothing and prints nowhere; its stderr
            // alone is then put on the pipe.
            const int null = open("/dev/null", O_RDWR);
            if (null < 0) die();
            for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
            if (childStderr.Valid()) dup2(childStderr.Get(), 2);
        }
        if (link_.kind == Link::Kind::socketAtFd) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // flag is cleared by hand. In the other branch dup2 makes a copy without the flag.
            if (childLink.Get() == link_.fd) {
                fcntl(link_.fd, F_SETFD, 0);
            } else if (dup2(childLink.Get(), link_.fd) < 0) {
                die();
            }
        }
        if (sysopShell) {
            RunAsShellJob(leaderWrite.Get(), execWrite.Get());
        }
        // The exec pipe is kept so that a failing chdir or exec can still be reported. Its
        // close-on-exec flag closes it when exec succeeds.
        CloseOthers(link_.kind == Link::Kind::socketAtFd ? link_.fd : -1, execWrite.Get());
        if (directory && chdir(directory) != 0) die();
        // Ignored signals and the blocked mask survive exec, so both are put back, including the
        // SIGTTOU ignored in RunAsShellJob. The calls for SIGKILL and SIGSTOP fail, which does not
        // matter.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A relative path with a slash is resolved after the chdir above. A bare name is looked up
        // in the test's own PATH, not in the one passed in envp.
        execvpe(argp[0], argp.data(), envp.data());
        die();
    }

    // The parent's copies of the child's ends must go before the reads below: while one write end
    // is open here, the pipe cannot reach its end and the read would block for ever.
    execWrite.Reset();
    childLink.Reset();
    childStderr.Reset();
    leaderWrite.Reset();
    if (sysopShell) {
        pid_t door = -1;
        ssize_t got;
        do {
            got = read(leaderRead.Get(), &door, sizeof door);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof door) || door <= 0) {
            Reap(true);
            errno = ECHILD;
            Fail("the shell stand-in started no door");
            return;
        }
        // Two pids from here on: pid_ is the door, for signals and /proc, and leader_ is the
        // direct child. The door is a grandchild, which wait4 cannot collect.
        leader_ = pid_;
        pid_ = door;
    }
    int error = 0;
    ssize_t n;
    // Blocks until exec is decided. Zero bytes mean that it succeeded and closed the pipe; a whole
    // int is the errno of the step that failed.
    do {
        n = read(execRead.Get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof error)) {
        Reap(true);
        errno = error;
        ADD_FAILURE() << "harness: cannot run " << argv[0]
                      << (directory ? std::string(" in ") + directory : std::string()) << ": " << std::strerror(error);
        return;
    }
#ifdef SYS_pidfd_open
    // A pidfd turns readable when the process ends, so poll wakes at once. If the call fails,
    // pidFd_ stays empty and ReadReady polls in slices.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, ReapedPid(), 0));
    if (pidFd >= 0) {
        SetCloseOnExec(pidFd);
        pidFd_.Reset(pidFd);
    }
#endif
    started_ = true;
}

// Does nothing once a status is known, so the first result stands. With block false, a child still
// running gives 0 from wait4 and changes nothing.
void Session::Reap(bool block) {
    if (pid_ <= 0 || exitStatus_) {
        return;
    }
    int status = 0;
    struct rusage usage {};
    pid_t r;
    do {
        r = wait4(ReapedPid(), &status, block ? 0 : WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r == ReapedPid()) {
        exitStatus_ = StatusFromWait(status);
        // Seconds and microseconds are summed apart: 1.25 s of user and 0.3 s of system time give
        // 1000 + 550000 / 1000 = 1550 ms.
        reapedCpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
        pidFd_.Reset();
    } else if (r < 0) {
        exitStatus_ = 127;   // not our child any more: nothing left to wait for
        pidFd_.Reset();
    }
}

bool Session::Running() {
    Reap(false);
    return pid_ > 0 && !exitStatus_;
}

// Empties the descriptor until it would block, which requires a non-blocking one. The result tells
// whether bytes came; eof is set apart from it, so a last piece of output and the end can be
// reported by the same call.
bool Session::Drain(UniqueFd& fd, std::string& log, TerminalScreen* screen, bool& eof) {
    bool got = false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n > 0) {
            log.append(buffer, static_cast<std::size_t>(n));
            if (screen) screen->Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        eof = true;   // end of stream, or EIO from a pty nobody holds
        break;
    }
    return got;
}

bool Session::ReadReady(int timeoutMs) {
    struct pollfd fds[4];
    UniqueFd* owners[4];
    int count = 0;
    // A finished stream must be left out, since poll would report it ready each time and the waits
    // would spin. Output of a held stream stays in the kernel, so a child that writes enough of it
    // will block.
    auto add = [&](UniqueFd& fd, bool done) {
        if (fd.Valid() && !done) {
            fds[count] = {fd.Get(), POLLIN, 0};
            owners[count++] = &fd;
        }
    };
    add(master_, consoleEof_ || consoleHeld_);
    add(caller_, callerEof_ || callerHeld_);
    add(stderr_, stderrEof_);
    add(pidFd_, exitStatus_.has_value());
    // The wait may thus end before the time asked for; callers loop on their own deadline and do
    // not take one return as a timeout.
    if (!pidFd_.Valid() && !exitStatus_) {
        timeoutMs = std::min(timeoutMs, kExitCheckSliceMs);
    }
    // With nothing to watch this is a plain sleep. An interrupted poll gives -1 and counts as
    // nothing read.
    const int ready = poll(count ? fds : nullptr, static_cast<nfds_t>(count), timeoutMs);
    bool got = false;
    for (int i = 0; ready > 0 && i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (owners[i] == &master_) {
            got |= Drain(master_, consoleBytes_, &consoleScreen_, consoleEof_);
        } else if (owners[i] == &caller_) {
            got |= Drain(caller_, callerBytes_, &callerScreen_, callerEof_);
        } else if (owners[i] == &stderr_) {
            got |= Drain(stderr_, stderrBytes_, nullptr, stderrEof_);
        }
    }
    // The pidfd has no branch in the loop above; its wake-up is handled here. Output still unread
    // when the exit is noticed is taken by the callers' final rounds.
    if (!exitStatus_ && (!pidFd_.Valid() || ready > 0)) {
        Reap(false);
    }
    return got;
}

void Session::AfterRead() {
    if (busy_) {
        return;   // a callback's Send is pumping: the outer call finishes the job
    }
    busy_ = true;
    if (options_.answerConsoleQueries && master_.Valid()) {
        const std::string replies = consoleScreen_.TakeReplies();
        if (!replies.empty()) WriteAll(master_, replies, false);
    }
    // The scripted answers first: they answer RIPscrip queries, which the
    // door sends ahead of its position request, and a terminal answers in
    // order.
    while (dispatched_ < callerBytes_.size()) {
        // A copy, because a callback that sends may read more output and reallocate callerBytes_.
        // dispatched_ moves on before the callbacks run, so bytes arriving meanwhile form the next
        // chunk: with 100 bytes dispatched and 20 read during a reply, the loop goes round once
        // more with those 20.
        const std::string chunk = callerBytes_.substr(dispatched_);
        dispatched_ = callerBytes_.size();
        for (auto& callback : callerCallbacks_) callback(*this, chunk);
    }
    if (options_.answerCallerQueries && caller_.Valid()) {
        const std::string replies = callerScreen_.TakeReplies();
        if (!replies.empty()) WriteAll(caller_, replies, true);
    }
    busy_ = false;
}

bool Session::PumpOnce(int timeoutMs) {
    const bool got = ReadReady(timeoutMs);
    AfterRead();
    return got;
}

// Gives the number of new bytes on all three streams together. Even with 0 ms one round is pumped;
// a child that has exited ends the wait early.
std::size_t Session::Pump(int ms) {
    const std::size_t before = callerBytes_.size() + consoleBytes_.size() + stderrBytes_.size();
    const auto deadline = After(ms);
    for (;;) {
        if (exitStatus_) {
            // The child is gone: take what it left, without waiting for more.
            while (PumpOnce(0)) {
            }
            break;
        }
        PumpOnce(MsLeft(deadline));
        if (MsLeft(deadline) == 0) break;
    }
    return callerBytes_.size() + consoleBytes_.size() + stderrBytes_.size() - before;
}

// The condition is tested before anything is read, so one that already holds returns at once even
// with a timeout of 0. At the deadline it gets a last test after a final round, and after an exit
// it is tested between rounds until no output is left.
bool Session::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = After(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (exitStatus_) {
            if (!PumpOnce(0)) return pred();   // nothing more will come
            continue;
        }
        const int left = MsLeft(deadline);
        PumpOnce(left);
        if (left == 0) return pred();
    }
}

// Looks at what the screen shows now, not at the log: text that has scrolled off or been
// overwritten is not found, nor is text that runs over from one row to the next.
bool Session::WaitForText(std::string_view utf8, int timeoutMs) {
    TerminalScreen& screen = Screen();
    return WaitFor([&screen, utf8] { return screen.Contains(utf8); }, timeoutMs);
}

bool Session::WaitForCallerText(std::string_view utf8, int timeoutMs) {
    return WaitFor([this, utf8] { return callerScreen_.Contains(utf8); }, timeoutMs);
}

bool Session::WaitForConsoleText(std::string_view utf8, int timeoutMs) {
    return WaitFor([this, utf8] { return consoleScreen_.Contains(utf8); }, timeoutMs);
}

// A timeout leaves the child running, so the wait can be repeated. After an exit the remaining
// output is drained first, so that logs and screens are complete when the status is returned.
int Session::WaitExit(int timeoutMs) {
    const auto deadline = After(timeoutMs);
    while (!exitStatus_) {
        const int left = MsLeft(deadline);
        PumpOnce(left);
        if (left == 0 && !exitStatus_) return kTimedOut;
    }
    while (PumpOnce(0)) {
    }
    return *exitStatus_;
}

bool Session::WriteAll(UniqueFd& fd, std::string_view bytes, bool socket) {
    // A peer that takes nothing for this long has stopped; one that is only
    // slow (a loaded machine, a long write) gets the time it needs.
    auto deadline = After(kWriteTimeoutMs);
    while (!bytes.empty() && fd.Valid()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test
        // program. The pty is not a socket, so it needs plain write.
        const ssize_t n = socket ? send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : write(fd.Get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            deadline = After(kWriteTimeoutMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (MsLeft(deadline) == 0) return false;
            // Keep reading while the child's input is full, or both sides
            // could wait on each other.
            struct pollfd out = {fd.Get(), POLLOUT, 0};
            poll(&out, 1, 10);
            // ReadReady and not PumpOnce: a callback run here could send its own reply into the
            // middle of these bytes. What is read waits for the AfterRead that follows.
            ReadReady(0);
            continue;
        }
        return false;
    }
    return bytes.empty();
}

bool Session::SendCaller(std::string_view bytes) {
    if (!caller_.Valid()) {
        return false;
    }
    // The write may have read output without handling it, so AfterRead follows. Inside a callback
    // busy_ makes that a no-op, and the outer call goes on with the new bytes.
    const bool sent = WriteAll(caller_, bytes, true);
    AfterRead();
    return sent;
}

bool Session::SendConsole(std::string_view bytes) {
    if (!master_.Valid()) {
        return false;
    }
    const bool sent = WriteAll(master_, bytes, false);
    AfterRead();
    return sent;
}

bool Session::Send(std::string_view bytes) { return HasCaller() ? SendCaller(bytes) : SendConsole(bytes); }

// Takes over the socket and gives it the flags that Start gives its own. callerEof_ is cleared
// because CloseCaller may have set it, and ReadReady would then skip the new socket.
void Session::AttachCaller(UniqueFd socket) {
    if (caller_.Valid() || !socket.Valid()) {
        ADD_FAILURE() << "harness: a caller is attached only to a session without one";
        return;
    }
    SetCloseOnExec(socket.Get());
    SetNonBlocking(socket.Get());
    caller_ = std::move(socket);
    callerAttached_ = true;
    callerEof_ = false;
}

// The child sees the end of its input, as when a caller hangs up. Output not yet read is lost, so
// pump first if it matters.
void Session::CloseCaller() {
    caller_.Reset();
    callerEof_ = true;
}

// With the master closed the kernel hangs up the terminal for the child.
void Session::CloseConsole() {
    master_.Reset();
    consoleEof_ = true;
}

bool Session::Signal(int sig) {
    if (!Running()) {
        return false;
    }
    return kill(pid_, sig) == 0;
}

long Session::CpuTimeMs() {
    if (!Running()) {
        return reapedCpuMs_;
    }
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one that ends it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return reapedCpuMs_;
    }
    // Fields after the command name start with the third, the state;
    // utime and stime are the 14th and 15th.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::stol(field);
    }
    // The fields count clock ticks: at 100 ticks a second, 25 ticks are 250 ms.
    return ticks * 1000L / sysconf(_SC_CLK_TCK);
}

// Callbacks run in the order they were added. One must not be added from inside a callback, since
// the growing vector would upset the loop in AfterRead.
void Session::OnCallerBytes(std::function<void(Session&, std::string_view)> callback) {
    callerCallbacks_.push_back(std::move(callback));
}

void Session::AnswerQuery(std::string query, std::string reply) {
    if (query.empty()) {
        return;
    }
    std::string tail;   // the end of the last chunk that may start a query
    OnCallerBytes(
        [query = std::move(query), reply = std::move(reply), tail](Session& session, std::string_view chunk) mutable {
            std::string text = tail + std::string(chunk);
            std::size_t from = 0;
            for (std::size_t at; (at = text.find(query, from)) != std::string::npos;) {
                session.SendCaller(reply);
                from = at + query.size();
            }
            // One byte less than the query is the longest useful remainder. For a query ABCD, a
            // chunk ending in xAB leaves xAB as the tail, and a following CD completes the match.
            // Starting no earlier than from keeps an answered query from being counted again.
            const std::size_t keep = query.size() - 1;
            const std::size_t start = std::max(from, text.size() > keep ? text.size() - keep : 0);
            tail = text.substr(start);
        });
}

// Reads the settings through the slave that the test holds, so what the child has set there shows;
// without a pty there is no value.
std::optional<struct termios> Session::ConsoleTermios() const {
    struct termios settings {};
    if (!slave_.Valid() || tcgetattr(slave_.Get(), &settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

bool Session::ResizeConsole(int rows, int columns) {
    if (!master_.Valid()) {
        return false;
    }
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The kernel tells the terminal's foreground group of a new size with SIGWINCH. The screen
    // follows only on success, so that the two sizes stay equal.
    if (ioctl(master_.Get(), TIOCSWINSZ, &size) != 0) {
        return false;
    }
    consoleScreen_.Resize(rows, columns);
    return true;
}

}   // namespace harness
