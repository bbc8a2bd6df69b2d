// The DOS share modes as whole-file locks: deny-write is a shared lock,
// deny-all an exclusive one. Every program of ours takes them through here,
// so the one lock family is all that has to agree.
#include "common/share_open.h"

#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include "common/timed_wait.h"
#include "common/unique_fd.h"

namespace {

constexpr int kMaxAttempts = 51;   // the first attempt and 50 retries
constexpr int kRetriesAtOnce = 10;
constexpr uint16_t kRetryWaitMs = 50;
constexpr mode_t kCreateMode = 0666;   // less the umask, by open(2)

int lastAttempts = 0;

bool IsDeniedAccess(int error) {
    return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY || error == EAGAIN ||
           error == EWOULDBLOCK;
}

// Takes the lock without waiting. On a conflict errno is EWOULDBLOCK,
// whichever lock call reported it, so callers see one error for "held".
bool TakeShareLock(int fd, bool exclusive) {
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;   // the whole file, however long it grows
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        if (errno == EACCES || errno == EAGAIN) {
            errno = EWOULDBLOCK;
        }
        return false;
    }
    // EINVAL: a kernel or file system without open-file-description locks.
#endif
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        return true;
    }
    if (errno == EAGAIN) {
        errno = EWOULDBLOCK;
    }
    return false;
}

// One attempt: open, lock, then truncate if asked. Returns the descriptor
// or -1 with errno set; nothing stays open after a failure.
int AttemptOpen(const char* path, int accessFlags) {
    const int access = accessFlags & O_ACCMODE;
    const bool writing = access != O_RDONLY;
    const bool truncate = writing && (accessFlags & O_TRUNC) != 0;

    // O_TRUNC waits for the lock; O_NONBLOCK keeps a FIFO from hanging the
    // open and is cleared again below.
    const int openFlags = (accessFlags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd(::open(path, openFlags, kCreateMode));
    if (!fd.Valid()) {
        return -1;
    }
    if ((accessFlags & O_NONBLOCK) == 0) {
        const int statusFlags = ::fcntl(fd.Get(), F_GETFL);
        if (statusFlags == -1 || ::fcntl(fd.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) == -1) {
            const int error = errno;
            fd.Reset();
            errno = error;
            return -1;
        }
    }
    if (!TakeShareLock(fd.Get(), writing)) {
        const int error = errno;
        fd.Reset();
        errno = error;
        return -1;
    }
    if (truncate && ::ftruncate(fd.Get(), 0) == -1) {
        const int error = errno;
        fd.Reset();
        errno = error;
        return -1;
    }
    return fd.Release();
}

}   // namespace

int OpenWithRetry(const char* path, int accessFlags) {
    int failures = 0;
    for (;;) {
        const int fd = AttemptOpen(path, accessFlags);
        if (fd >= 0) {
            lastAttempts = failures + 1;
            return fd;
        }
        const int error = errno;
        ++failures;
        if (!IsDeniedAccess(error) || failures >= kMaxAttempts) {
            lastAttempts = failures;
            errno = error;
            return -1;
        }
        if (failures > kRetriesAtOnce) {
            TimedWait(kRetryWaitMs);
        }
        errno = error;
    }
}

int LastOpenAttempts() { return lastAttempts; }
