// The shared open on Windows: the DOS share modes are CreateFile's own.
// Read-only access shares reading (deny-write); any access with writing
// shares nothing (deny-all). Deleting and renaming stay shared, as the
// whole-file locks of the Unix build leave them, so that a save can put a
// new record in place of a held one.
#include "common/share_open_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cerrno>
#include <cstdint>

#include "common/osdep.h"

namespace {

constexpr int kMaxAttempts = 51;   // the first attempt and 50 retries
constexpr int kRetriesAtOnce = 10;
constexpr int64_t kTickNs = 55'000'000;   // the timer tick the waits count in

int lastAttempts = 0;

bool IsDeniedAccess(int error) { return error == EACCES || error == EBUSY || error == ETXTBSY; }

// The wait between late retries: to the next 55 ms tick, as a wait of
// 50 ms is everywhere else.
void WaitATick() { osdep::SleepUntil((osdep::MonotonicNs() / kTickNs + 1) * kTickNs); }

int ErrnoOf(DWORD error, const char* path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED: {
            // CreateFile refuses a directory this way; that is no lock.
            const DWORD attributes = ::GetFileAttributesA(path);
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR
                                                                                                         : EACCES;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        default:
            return EIO;
    }
}

// One attempt: open with the share mode, then truncate if asked. Returns
// a CRT descriptor (binary) or -1 with errno set; nothing stays open after
// a failure.
int AttemptOpen(const char* path, int accessFlags) {
    const int access = accessFlags & O_ACCMODE;
    const bool writing = access != O_RDONLY;
    const bool truncate = writing && (accessFlags & O_TRUNC) != 0;
    const bool noReparse = (accessFlags & kOpenNoReparse) != 0;

    const DWORD desired = access == O_RDONLY   ? GENERIC_READ
                          : access == O_WRONLY ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
    const DWORD share = (writing ? 0 : FILE_SHARE_READ) | FILE_SHARE_DELETE;
    DWORD disposition = OPEN_EXISTING;
    if ((accessFlags & O_CREAT) != 0) {
        disposition = (accessFlags & O_EXCL) != 0 ? CREATE_NEW : OPEN_ALWAYS;
    }
    // A handle made without security attributes is not inherited by the
    // programs this one starts.
    const HANDLE handle =
        ::CreateFileA(path, desired, share, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL | (noReparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError(), path);
        return -1;
    }
    auto fail = [handle](int error) {
        ::CloseHandle(handle);
        errno = error;
        return -1;
    };
    // A device (NUL, CON) has no attributes to look at, nor links.
    if (noReparse && ::GetFileType(handle) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle, &info)) {
            return fail(EIO);
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return fail(ELOOP);
        }
    }
    if (truncate &&
        (::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !::SetEndOfFile(handle))) {
        return fail(ErrnoOf(::GetLastError(), path));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (writing ? 0 : _O_RDONLY));
    if (fd < 0) {
        return fail(EMFILE);
    }
    return fd;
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
            WaitATick();
        }
        errno = error;
    }
}

int LastOpenAttempts() { return lastAttempts; }
