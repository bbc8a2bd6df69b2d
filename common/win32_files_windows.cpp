// The shared Windows file calls (common/win32_files.h).
#include "common/win32_files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace win32 {

// Converts in two calls: the first, given no buffer, returns the length needed and the second
// fills a string of that size. The length is passed explicitly, so no terminator is counted and
// the result holds just the text. A failed conversion gives an empty string, not an error.
std::wstring Wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty()) {
        return std::wstring();
    }
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    }
    return wide;
}

// The way back, measured and filled as in Wide. A character the code page lacks is replaced
// without notice, so a name may not survive the round trip.
std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int n =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                              nullptr);
    }
    return narrow;
}

// Several Win32 errors fold into one errno value, so a caller that must tell them apart looks at
// the Win32 code first, as LockWhole and ReplaceName do.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return ENOSYS;
        default:
            return EIO;
    }
}

// Call it straight after the failing call: another Win32 call in between may change the last
// error.
bool Failed() {
    errno = ErrnoOf(::GetLastError());
    return false;
}

// On failure attributes keeps the value the caller gave it.
bool Look(const std::wstring& path, DWORD& attributes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return Failed();
    }
    attributes = data.dwFileAttributes;
    return true;
}

Handle OpenFolder(const std::wstring& path) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS; the reparse flag opens a
    // link itself, so the check below can see it.
    Handle folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid()) {
        Failed();
        return folder;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Asked of the handle, not the path, so the answer is about the very object held open.
    if (!::GetFileInformationByHandle(folder.Get(), &info)) {
        Failed();
        return Handle();
    }
    // A directory link carries both attributes; the reparse bit is tested first, so it gives
    // ELOOP.
    if (IsReparse(info.dwFileAttributes) || !IsDirectory(info.dwFileAttributes)) {
        errno = IsReparse(info.dwFileAttributes) ? ELOOP : ENOTDIR;
        return Handle();
    }
    return folder;
}

std::wstring PathIn(HANDLE folder, const std::string& name) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
    // On success the count leaves out the terminator; when the buffer is too small it includes it.
    // A path of 300 characters returns 301 first, the buffer grows to 301, and the second call
    // returns 300, which is below the size and so passes.
    if (n >= path.size()) {
        path.resize(n);
        n = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (n == 0 || n >= path.size()) {
        errno = n == 0 ? ErrnoOf(::GetLastError()) : ENAMETOOLONG;
        return std::wstring();
    }
    path.resize(n);
    // A drive's root already ends in a backslash.
    if (path.back() != L'\\') {
        path += L'\\';
    }
    std::wstring leaf = Wide(name);
    for (wchar_t& c : leaf) {
        if (c == L'/') {
            c = L'\\';   // the \\?\ form takes no forward slashes
        }
    }
    return path + leaf;
}

Handle OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    Handle file(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                              flags | FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        Failed();
        return file;
    }
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        errno = EINVAL;
        return Handle();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) {
        Failed();
        return Handle();
    }
    if (IsReparse(info.dwFileAttributes) || IsDirectory(info.dwFileAttributes)) {
        errno = IsReparse(info.dwFileAttributes) ? ELOOP : EISDIR;
        return Handle();
    }
    return file;
}

int DescriptorOf(Handle handle, int flags) {
    // _O_BINARY is added whatever the caller passes, so the CRT translates no line ends.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), flags | _O_BINARY);
    if (fd < 0) {
        errno = EMFILE;
        return -1;   // the handle closes with its owner here
    }
    // The descriptor owns the handle from here; without the release, the destructor would close it
    // underneath.
    handle.Release();
    return fd;
}

bool LockWhole(HANDLE file, int tries, int pauseMs) {
    for (int attempt = 0;; ++attempt) {
        OVERLAPPED at{};
        // The range starts at offset 0 and is as long as two DWORDs can say, so bytes appended
        // later are covered too.
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        // With tries 3 there are three attempts and two pauses; 0 or less still makes one attempt.
        if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || attempt + 1 >= tries) {
            errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : ErrnoOf(error);
            return false;
        }
        ::Sleep(static_cast<DWORD>(pauseMs));
    }
}

// The range must match the one LockWhole took, or the unlock fails.
void UnlockWhole(HANDLE file) {
    OVERLAPPED at{};
    ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
}

bool ReplaceName(const std::wstring& from, const std::wstring& to, int tries, int pauseMs) {
    for (int attempt = 0;; ++attempt) {
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, and errno becomes EXDEV.
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        // A lasting denial looks the same as a passing one, so it uses up every try before EACCES
        // is returned.
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) ||
            attempt + 1 >= tries) {
            errno = ErrnoOf(error);
            return false;
        }
        ::Sleep(static_cast<DWORD>(pauseMs));
    }
}

}   // namespace win32
