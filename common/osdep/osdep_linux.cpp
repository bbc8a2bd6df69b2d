// Linux: pipe2, clock_nanosleep on the monotonic clock, MSG_NOSIGNAL,
// F_SETPIPE_SZ and close_range (glibc 2.34 and later) as the kernel has them.
#include "common/osdep.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace osdep {

// The deadline is absolute, so time lost before the call does not lengthen the sleep, and a past
// deadline returns at once. 2'500'000'000 becomes 2 s and 500'000'000 ns.
void SleepUntil(int64_t deadlineNs) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    until.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

bool OpenPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

int GrowPipe(int writeFd, int bytes) {
    if (::fcntl(writeFd, F_SETPIPE_SZ, bytes) < 0) {
        return 0;
    }
    // The kernel may round the size up, so it is read back.
    const int holds = ::fcntl(writeFd, F_GETPIPE_SZ);
    return holds > 0 ? holds : 0;
}

ssize_t SendNoSignal(int fd, const void* data, std::size_t n) {
    return ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void CloseFrom(int lowest) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // An older kernel may refuse the call even when glibc has it; the descriptors are then closed
    // one by one.
    if (::close_range(static_cast<unsigned>(lowest), ~0U, 0) == 0) {
        return;
    }
#endif
    CloseEachFrom(lowest);
}

int64_t ModifiedNs(const struct stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    // The kernel checks and renames in one step, so no name can appear in between. EEXIST returns
    // false with errno kept.
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // A file system without the flag: the portable way.
    return (errno == EINVAL || errno == ENOSYS) && RenameNoReplaceByLink(fromDir, from, toDir, to);
}

}   // namespace osdep
