// macOS and any other POSIX system: nothing beyond POSIX itself. The pipe's
// flags are set after it is made (no child is started between the two: only
// the main thread starts children), SIGPIPE is kept off a socket with
// SO_NOSIGPIPE where there is one, else by blocking the signal around the
// send, and the sleep is a relative nanosleep to the deadline.
#include "common/osdep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace osdep {

void SleepUntil(int64_t deadlineNs) { SleepRelativeUntil(deadlineNs); }

bool OpenPipe(int fds[2]) {
    int made[2];
    if (::pipe(made) != 0) {
        return false;
    }
    for (int fd : made) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(made[0]);
            ::close(made[1]);
            errno = error;
            return false;
        }
    }
    fds[0] = made[0];
    fds[1] = made[1];
    return true;
}

int GrowPipe(int, int) { return 0; }

ssize_t SendNoSignal(int fd, const void* data, std::size_t n) {
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return ::send(fd, data, n, MSG_DONTWAIT);
#else
    // Block SIGPIPE for the send; one raised by it is taken off again so
    // that it never reaches the door's handlers.
    sigset_t pipeOnly, before;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    ::sigprocmask(SIG_BLOCK, &pipeOnly, &before);
    const ssize_t sent = ::send(fd, data, n, MSG_DONTWAIT);
    const int error = errno;
    if (sent < 0 && error == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec none{0, 0};
        ::sigtimedwait(&pipeOnly, nullptr, &none);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return sent;
#endif
}

void CloseFrom(int lowest) { CloseEachFrom(lowest); }

// macOS names the modification time's timespec its own way.
int64_t ModifiedNs(const struct stat& info) {
#if defined(__APPLE__)
    const timespec& modified = info.st_mtimespec;
#else
    const timespec& modified = info.st_mtim;
#endif
    return static_cast<int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec;
}

bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    return RenameNoReplaceByLink(fromDir, from, toDir, to);
}

}   // namespace osdep
