// The clocks and the portable fallbacks: the same calls on every Unix the
// door builds on (Windows has its own in osdep/osdep_windows.cpp).
#include "common/osdep.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osdep {

// Gives time readings, sleeps and file helpers through POSIX calls. The millisecond clock and both
// sleeps are built on the monotonic nanosecond count, so setting the wall clock does not move a
// deadline.
int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

bool NameExists(const char* path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link still counts as an existing name.
    return ::lstat(path, &info) == 0;
}

const char* const kPathSeparators = "/";

int64_t MonotonicMs() { return MonotonicNs() / 1'000'000; }

timespec WallClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

void SleepMs(int ms) {
    const int64_t deadline = MonotonicNs() + int64_t{ms} * 1'000'000;
    // Checking the clock again means an early return from SleepUntil only starts another wait for
    // the same deadline.
    while (MonotonicNs() < deadline) {
        SleepUntil(deadline);
    }
}

void SleepRelativeUntil(int64_t deadlineNs) {
    const int64_t left = deadlineNs - MonotonicNs();
    if (left > 0) {
        // For example, 1,500,000,000 ns left becomes 1 s and 500,000,000 ns.
        timespec span{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        ::nanosleep(&span, nullptr);
    }
}

void CloseEachFrom(int lowest) {
    struct rlimit limit {};
    long maxFd = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        maxFd = static_cast<long>(limit.rlim_cur);
    }
    if (maxFd > 65536) {
        maxFd = 65536;
    }
    for (long fd = lowest; fd < maxFd; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

bool RenameNoReplaceByLink(int fromDir, const char* from, int toDir, const char* to) {
    // linkat fails if the new name exists, which is what prevents replacement; the old name goes
    // only after the link is made.
    if (::linkat(fromDir, from, toDir, to, 0) != 0) {
        return false;
    }
    ::unlinkat(fromDir, from, 0);
    return true;
}

}   // namespace osdep
