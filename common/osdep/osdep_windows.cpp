// Windows (mingw-w64): the performance counter and the precise system time
// for the clocks, a waitable timer for the sleeps, CRT descriptors over
// Win32 handles for the pipe, Winsock for the send, MoveFileEx and
// CreateHardLink for the renames.
//
// What the interface's ints are here: a descriptor is a CRT descriptor; a
// socket is the Winsock SOCKET value (DOOR32.SYS hands it over as a number,
// and the handles Windows gives out fit in 32 bits); a directory
// descriptor is a CRT descriptor on a directory handle (CreateFile with
// FILE_FLAG_BACKUP_SEMANTICS, then _open_osfhandle).
#include "common/osdep.h"

// Winsock first: windows.h would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "common/win32_files.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace osdep {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// FILETIME counts 100 ns steps from 1601; the epoch is this many later.
constexpr int64_t kEpochIn100Ns = 116'444'736'000'000'000;

int ErrnoOfWinsock(int error) {
    switch (error) {
        case WSAEWOULDBLOCK:
            return EAGAIN;
        case WSAEINTR:
            return EINTR;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET:
            return ECONNRESET;
        case WSAESHUTDOWN:
        case WSAENOTCONN:
            return EPIPE;
        case WSAENOTSOCK:
            return ENOTSOCK;
        case WSAEMSGSIZE:
            return EMSGSIZE;
        default:
            return EIO;
    }
}

// Winsock wants its start-up call once per process before the first use;
// the link's socket is the first use.
bool WinsockStarted() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// One timer a thread, made on its first sleep: a high-resolution one where
// the system has them (Windows 10 1803 and later), else the ordinary kind,
// which wakes on the next scheduler tick.
class SleepTimer {
public:
    SleepTimer() {
        handle_ = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (handle_ == nullptr) {
            handle_ = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    ~SleepTimer() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    SleepTimer(const SleepTimer&) = delete;
    SleepTimer& operator=(const SleepTimer&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Sleeps for up to ns. The wait is alertable: an APC queued to the thread
// ends it early, as a signal does on POSIX.
void SleepFor(int64_t ns) {
    if (ns <= 0) {
        return;
    }
    thread_local SleepTimer timer;
    if (timer.Get() != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -((ns + 99) / 100);   // negative: relative, in 100 ns steps
        if (::SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
            ::WaitForSingleObjectEx(timer.Get(), INFINITE, TRUE);
            return;
        }
    }
    ::SleepEx(static_cast<DWORD>((ns + 999'999) / 1'000'000), TRUE);
}

// dirFd's directory joined with name, or "" (errno set).
std::wstring PathIn(int dirFd, const char* name) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(dirFd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::wstring();
    }
    if (*name == '\0') {
        errno = ENOENT;
        return std::wstring();
    }
    return win32::PathIn(handle, name);
}

// _close on a descriptor that is not open would reach the CRT's invalid
// parameter handler, whose default ends the program; for the sweep it only
// fails.
void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

// The CRT's descriptor table ends here (32 blocks of 64).
constexpr int kCrtDescriptorLimit = 2048;

}   // namespace

int64_t MonotonicNs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER count{};
    ::QueryPerformanceCounter(&count);
    const int64_t ticks = count.QuadPart;
    // Whole seconds and the rest apart, so that the product never overflows.
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    ::localtime_s(&local, &t);
    return local;
}

// GetFileAttributesEx looks at a reparse point itself, not at what it
// names.
bool NameExists(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(win32::Wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

const char* const kPathSeparators = "/\\";

int64_t MonotonicMs() { return MonotonicNs() / 1'000'000; }

timespec WallClock() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const int64_t since1601 = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const int64_t sinceEpoch = since1601 - kEpochIn100Ns;
    timespec result{};
    result.tv_sec = static_cast<time_t>(sinceEpoch / 10'000'000);
    result.tv_nsec = static_cast<long>(sinceEpoch % 10'000'000 * 100);
    return result;
}

void SleepUntil(int64_t deadlineNs) { SleepFor(deadlineNs - MonotonicNs()); }

void SleepRelativeUntil(int64_t deadlineNs) { SleepUntil(deadlineNs); }

void SleepMs(int ms) {
    const int64_t deadline = MonotonicNs() + int64_t{ms} * 1'000'000;
    while (MonotonicNs() < deadline) {
        SleepUntil(deadline);
    }
}

// An anonymous pipe that no child inherits, both ends in PIPE_NOWAIT mode:
// a read of an empty pipe and a write to a full one fail at once instead
// of waiting.
bool OpenPipe(int fds[2]) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::CreatePipe(&readEnd, &writeEnd, &attributes, 0)) {
        errno = win32::ErrnoOf(::GetLastError());
        return false;
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!::SetNamedPipeHandleState(readEnd, &mode, nullptr, nullptr) ||
        !::SetNamedPipeHandleState(writeEnd, &mode, nullptr, nullptr)) {
        errno = win32::ErrnoOf(::GetLastError());
        ::CloseHandle(readEnd);
        ::CloseHandle(writeEnd);
        return false;
    }
    const int readFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
    if (readFd < 0) {
        const int error = errno;
        ::CloseHandle(readEnd);
        ::CloseHandle(writeEnd);
        errno = error;
        return false;
    }
    const int writeFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    if (writeFd < 0) {
        const int error = errno;
        ::_close(readFd);
        ::CloseHandle(writeEnd);
        errno = error;
        return false;
    }
    fds[0] = readFd;
    fds[1] = writeFd;
    return true;
}

// A pipe's buffer is fixed when CreatePipe makes it.
int GrowPipe(int, int) { return 0; }

// Windows raises no signal for a peer that has gone; the error says it.
// Winsock has no per-call non-blocking flag: the socket's own mode holds.
ssize_t SendNoSignal(int fd, const void* data, std::size_t n) {
    if (!WinsockStarted()) {
        errno = ENETDOWN;
        return -1;
    }
    const int chunk = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
    const int sent = ::send(static_cast<SOCKET>(fd), static_cast<const char*>(data), chunk, 0);
    if (sent == SOCKET_ERROR) {
        errno = ErrnoOfWinsock(::WSAGetLastError());
        return -1;
    }
    return sent;
}

void CloseEachFrom(int lowest) {
    const _invalid_parameter_handler before = ::_set_invalid_parameter_handler(IgnoreInvalidParameter);
    for (int fd = lowest < 0 ? 0 : lowest; fd < kCrtDescriptorLimit; ++fd) {
        ::_close(fd);
    }
    ::_set_invalid_parameter_handler(before);
}

// A Windows child gets only the handles it is given; this is for the
// descriptors of this process.
void CloseFrom(int lowest) { CloseEachFrom(lowest); }

// The CRT's stat keeps whole seconds.
int64_t ModifiedNs(const struct stat& info) { return static_cast<int64_t>(info.st_mtime) * kNsPerSecond; }

// MoveFileEx without MOVEFILE_REPLACE_EXISTING refuses a name that exists,
// and moves a reparse point itself, never what it points at.
bool RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    const std::wstring source = PathIn(fromDir, from);
    const std::wstring target = source.empty() ? std::wstring() : PathIn(toDir, to);
    if (target.empty()) {
        return false;
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        errno = win32::ErrnoOf(::GetLastError());
        return false;
    }
    return true;
}

bool RenameNoReplaceByLink(int fromDir, const char* from, int toDir, const char* to) {
    const std::wstring source = PathIn(fromDir, from);
    const std::wstring target = source.empty() ? std::wstring() : PathIn(toDir, to);
    if (target.empty()) {
        return false;
    }
    if (!::CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) {
        errno = win32::ErrnoOf(::GetLastError());
        return false;
    }
    ::DeleteFileW(source.c_str());
    return true;
}

}   // namespace osdep
