// Whether the sysop's console may open beside the caller's link. The
// console carries every sysop key (chat, shell, hang-up, minutes), so it
// opens only on a terminal that no caller is on.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace

bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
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

bool ConsoleSwitchedOff() {
    const char* setting = std::getenv("KSTREAD_CONSOLE");
    return setting != nullptr && std::strcmp(setting, "off") == 0;
}

bool ConsoleMayOpen(Link* link) {
    if (ConsoleSwitchedOff()) {
        return false;
    }
    if (link == nullptr) {
        return true;   // LOCAL: the sysop is the one at this terminal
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

bool StderrIsCallersLine(const Link* link) {
    if (link == nullptr) {
        return false;
    }
    if (link->Kind() == LinkKind::stdio) {
        return SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO);
    }
    return SameFile(STDERR_FILENO, link->PollFd()) || SameFile(STDERR_FILENO, link->ChildFd());
}

}  // namespace kit
