// Whether the sysop's console may open beside the caller's link. The
// console carries every sysop key (chat, shell, hang-up, minutes), so it
// opens only on a terminal that no caller is on.
//
// The console draws on standard input and output. That terminal is the
// sysop's only when the door inherited it from a sysop's own session: a
// login or a terminal window in which the BBS runs as a job. A host that
// makes a terminal for its door (forkpty, as Magicka does for its stdio
// doors) starts a new session for it and relays the terminal to the
// caller, even when it also hands the caller's socket over. So the console
// is refused on standard I/O when:
//   - it is not the door's controlling terminal (a host's pty handed over
//     as plain descriptors, or no controlling terminal at all);
//   - the door leads the terminal's session (the host's forkpty child); or
//   - the door is in the process group of the session's leader (a wrapper
//     shell the host started in that session: a sysop's interactive shell
//     gives the BBS a job, a process group, of its own).
// A sysop whose BBS runs straight in a new terminal (xterm -e, a tmux
// session made for the BBS itself) gets no console: which of those a
// caller sees cannot be told from here, and a caller must never get one.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "door/kit/link_choice.h"

namespace kit {

namespace {

// The device a character device descriptor stands for: /dev/tty (5:0) and
// /dev/console are another terminal, which Linux names through TIOCGDEV.
dev_t DeviceBehind(int fd, const struct stat& info) {
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (isatty(fd) && ioctl(fd, TIOCGDEV, &device) == 0) {
        return static_cast<dev_t>(device);
    }
#endif
    return info.st_rdev;
}

}   // namespace

bool SameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) {
        return false;
    }
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
        return DeviceBehind(a, sa) == DeviceBehind(b, sb);
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsOwnTerminal(int fd) {
    if (fd < 0 || !isatty(fd)) {
        return false;
    }
#ifdef TIOCGSID
    // Only the controlling terminal answers with our session.
    pid_t session = 0;
    if (ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0)) {
        return true;
    }
#endif
    UniqueFd controlling(open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (controlling.Valid() && SameFile(fd, controlling.Get())) {
        return true;
    }
    return SameFile(fd, STDIN_FILENO) || SameFile(fd, STDOUT_FILENO) || SameFile(fd, STDERR_FILENO);
}

bool StdioIsCallersTerminal() {
    if (!isatty(STDIN_FILENO)) {
        return false;
    }
#ifdef TIOCGSID
    pid_t session = 0;
    return ioctl(STDIN_FILENO, TIOCGSID, &session) == 0 && session == getpid() && getsid(0) == getpid();
#else
    return getsid(0) == getpid();
#endif
}

bool StdioIsSysopsTerminal() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || !SameFile(STDIN_FILENO, STDOUT_FILENO)) {
        return false;
    }
    const pid_t session = getsid(0);
    if (session < 0 || session == getpid() || getpgrp() == session) {
        return false;
    }
#ifdef TIOCGSID
    pid_t terminalSession = 0;
    if (ioctl(STDIN_FILENO, TIOCGSID, &terminalSession) != 0 || terminalSession != session) {
        return false;
    }
#endif
    UniqueFd controlling(open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return controlling.Valid() && SameFile(STDIN_FILENO, controlling.Get());
}

bool ConsoleMayOpen(Link* link) {
    if (ConsoleSwitchedOff()) {
        return false;
    }
    if (link == nullptr) {
        return true;   // LOCAL: the sysop is the one at this terminal
    }
    if (link->Kind() != LinkKind::memory && !StdioIsSysopsTerminal()) {
        return false;   // a terminal the host made, and relays to the caller
    }
    switch (link->Kind()) {
        case LinkKind::stdio:
            return false;   // that terminal is the caller's
        case LinkKind::serial:
        case LinkKind::telnet:
        case LinkKind::rawSocket:
            return link->PollFd() < 0 ||
                   (!SameFile(link->PollFd(), STDIN_FILENO) && !SameFile(link->PollFd(), STDOUT_FILENO));
        case LinkKind::memory:
            return true;
    }
    return false;
}

}   // namespace kit
