// Whether the sysop's console may open beside the caller's link. The
// console carries every sysop key (chat, shell, hang-up, minutes), so it
// opens only on a terminal that no caller is on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "door/kit/link_choice.h"

namespace kit {

bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) {
        return false;
    }
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
        return sa.st_rdev == sb.st_rdev;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
