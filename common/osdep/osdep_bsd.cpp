// FreeBSD, NetBSD, OpenBSD and DragonFly: pipe2, MSG_NOSIGNAL and closefrom
// are there; the sleep is on the monotonic clock where clock_nanosleep is,
// else a relative nanosleep to the deadline.
#include "common/osdep.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace osdep {

void SleepUntil(int64_t deadlineNs) {
#if defined(TIMER_ABSTIME) && !defined(__OpenBSD__)
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    until.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
#else
    SleepRelativeUntil(deadlineNs);
#endif
}

bool OpenPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

int GrowPipe(int, int) { return 0; }

ssize_t SendNoSignal(int fd, const void* data, std::size_t n) {
    return ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void CloseFrom(int lowest) { ::closefrom(lowest); }

int64_t ModifiedNs(const struct stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    return RenameNoReplaceByLink(fromDir, from, toDir, to);
}

}   // namespace osdep
