// The Windows file calls the Windows files of the door, setup and kstimp
// share: names in the ANSI code page (as the CRT's narrow calls take them),
// errno for a Win32 error, a folder held open and names taken in it, opens
// that never follow a reparse point, and bounded locks. Included only by
// *_windows.cpp files.
#pragma once

// Winsock first: windows.h would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <string>

namespace win32 {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// The errno value that stands for a Win32 error.
int ErrnoOf(DWORD error);
// errno set from GetLastError(); returns false, for the callers' returns.
bool Failed();

// A handle closed with its owner.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    HANDLE Get() const { return handle_; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// What stands at a path, the last part not followed: false (errno ENOENT
// or another) when nothing can be seen there.
bool Look(const std::wstring& path, DWORD& attributes);
inline bool IsReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
inline bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A directory held open so that it cannot be renamed or removed while it
// is held (no FILE_SHARE_DELETE), refused when the path's last part is a
// reparse point (errno ELOOP) or no directory (ENOTDIR).
Handle OpenFolder(const std::wstring& path);
// The folder's own path (as the handle knows it, \\?\ form) joined with
// name; empty (errno set) when it cannot be had.
std::wstring PathIn(HANDLE folder, const std::string& name);

// CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, and the handle refused
// (ELOOP) when it is one, or (EISDIR) a directory, or (EINVAL) no disk
// file (a device's name: NUL, COM1). Not inherited.
Handle OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);

// A binary CRT descriptor owning the handle (taken even on failure), for
// the descriptor-based code above it; -1 with errno on failure.
int DescriptorOf(Handle handle, int flags);

// The whole file locked exclusively: tried at once, then every pauseMs
// up to tries times (a holder that never lets go fails, never hangs).
bool LockWhole(HANDLE file, int tries, int pauseMs);
void UnlockWhole(HANDLE file);

// MoveFileEx over what stands at to (a file or a reparse point, never
// followed), written through; a refusal because to is open somewhere
// (sharing, access) is tried again up to tries times, pauseMs apart.
bool ReplaceName(const std::wstring& from, const std::wstring& to, int tries, int pauseMs);

}   // namespace win32
