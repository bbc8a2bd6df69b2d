// The import's directory and file calls on Windows (kstimp/dir_calls.h).
// A directory descriptor is a CRT descriptor over a directory handle,
// opened without FILE_SHARE_DELETE: while the run holds it, the directory
// cannot be renamed, removed or swapped for a junction. A name in it is
// taken in the path GetFinalPathNameByHandle gives for that handle. Files
// are opened with FILE_FLAG_OPEN_REPARSE_POINT and refused (ELOOP) when
// they are reparse points, as O_NOFOLLOW refuses a link; new ones are made
// with CREATE_NEW. Windows will not replace or remove a file another
// program has open without sharing its deletion (a door reading the old
// packet file): such a refusal is tried again for a few seconds, and then
// fails the step, which the journal lets the next run finish.
#include "kstimp/dir_calls.h"

#include "common/win32_files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace kstimp {

namespace {

constexpr int kBusyTries = 250;   // of 20 ms: five seconds
constexpr int kBusyPauseMs = 20;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory held: read and written by others, never renamed or removed.
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The handle's path in the ordinary form (C:\..., \\server\share\...),
// ready to be joined with a relative path and normalised.
std::wstring PathOf(HANDLE handle) {
    const std::wstring joined = win32::PathIn(handle, "");
    if (joined.empty()) {
        return joined;
    }
    std::wstring path = joined.substr(0, joined.size() - 1);   // PathIn's separator
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\\\" + path.substr(8);
    }
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
    }
    if (path.size() == 2 && path[1] == L':') {
        path += L'\\';
    }
    return path;
}

std::wstring Normalised(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) {
        errno = n == 0 ? win32::ErrnoOf(::GetLastError()) : ENAMETOOLONG;
        return std::wstring();
    }
    full.resize(n);
    return full;
}

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) ||
           (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

// dirFd's directory joined with a name or relative path; an absolute path
// as it is.
std::wstring PathAt(int dirFd, const std::string& path) {
    if (IsAbsolute(path)) {
        return Normalised(win32::Wide(path));
    }
    const HANDLE handle = HandleOf(dirFd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::wstring();
    }
    std::wstring base = PathOf(handle);
    if (base.empty()) {
        return base;
    }
    if (base.back() != L'\\') {
        base += L'\\';
    }
    return Normalised(base + win32::Wide(path));
}

int DescriptorOf(HANDLE handle, int flags) { return win32::DescriptorOf(win32::Handle(handle), flags); }

bool Busy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// call() tried again while the refusal is another program's open.
template <typename Call>
bool UntilFree(Call call) {
    for (int attempt = 0;; ++attempt) {
        if (call()) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (!Busy(error) || attempt + 1 >= kBusyTries) {
            errno = win32::ErrnoOf(error);
            return false;
        }
        ::Sleep(kBusyPauseMs);
    }
}

void Fill(const BY_HANDLE_FILE_INFORMATION& data, DWORD type, FileInfo& info) {
    const DWORD attributes = data.dwFileAttributes;
    if (win32::IsReparse(attributes)) {
        info.st_mode = kLinkMode | 0777;
    } else if (win32::IsDirectory(attributes)) {
        info.st_mode = S_IFDIR | 0700;
    } else if (type == FILE_TYPE_DISK) {
        info.st_mode = S_IFREG | 0600;
    } else {
        info.st_mode = S_IFCHR | 0600;
    }
    info.st_size = (long long)(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    info.st_nlink = data.nNumberOfLinks;
    info.st_uid = Me();
    info.st_dev = data.dwVolumeSerialNumber;
    info.st_ino = uint64_t(data.nFileIndexHigh) << 32 | data.nFileIndexLow;
}

bool StatHandle(HANDLE handle, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(handle, &data)) {
        return win32::Failed();
    }
    Fill(data, ::GetFileType(handle), info);
    return true;
}

// A directory by its full path, links on the way followed, held.
int OpenHeldDirectory(const std::wstring& path, bool followLast) {
    if (path.empty()) {
        return -1;
    }
    win32::Handle dir(::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareHeld, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLast ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    if (!dir.Valid()) {
        win32::Failed();
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(dir.Get(), &data)) {
        win32::Failed();
        return -1;
    }
    if (win32::IsReparse(data.dwFileAttributes)) {
        errno = ELOOP;
        return -1;
    }
    if (!win32::IsDirectory(data.dwFileAttributes)) {
        errno = ENOTDIR;
        return -1;
    }
    return win32::DescriptorOf(std::move(dir), _O_RDONLY);
}

}   // namespace

int OpenDirectory(const std::string& path) { return OpenHeldDirectory(Normalised(win32::Wide(path)), true); }

int OpenDirectoryAt(int dirFd, const std::string& path) { return OpenHeldDirectory(PathAt(dirFd, path), true); }

int OpenDirectoryNoFollow(int dirFd, const char* name) { return OpenHeldDirectory(PathAt(dirFd, name), false); }

int OpenReadNoFollow(int dirFd, const std::string& name) {
    const std::wstring path = PathAt(dirFd, name);
    if (path.empty()) {
        return -1;
    }
    // A directory opens too, as open(2) opens one for reading: the caller
    // finds what it is from the descriptor.
    win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) {
        win32::Failed();
        return -1;
    }
    FileInfo info{};
    if (!StatHandle(file.Get(), info)) {
        return -1;
    }
    if (IsLink(info)) {
        errno = ELOOP;
        return -1;
    }
    return win32::DescriptorOf(std::move(file), _O_RDONLY);
}

int CreateNewAt(int dirFd, const std::string& name) {
    const std::wstring path = PathAt(dirFd, name);
    if (path.empty()) {
        return -1;
    }
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        win32::Failed();
        return -1;
    }
    return DescriptorOf(file, _O_RDWR);
}

int OpenLockFileAt(int dirFd, const char* name) {
    const std::wstring path = PathAt(dirFd, name);
    if (path.empty()) {
        return -1;
    }
    DWORD attributes = 0;
    if (win32::Look(path, attributes) && (win32::IsDirectory(attributes) || win32::IsReparse(attributes))) {
        errno = win32::IsReparse(attributes) ? ELOOP : EISDIR;
        return -1;
    }
    // A run that ends removes the lock file while it holds it; until its
    // handle closes, the name refuses every open: tried again meanwhile.
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!UntilFree([&] {
            file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            return file != INVALID_HANDLE_VALUE;
        })) {
        return -1;
    }
    return DescriptorOf(file, _O_RDWR);
}

bool LockNow(int fd) {
    if (win32::LockWhole(HandleOf(fd), 1, 0)) {
        return true;
    }
    return false;
}

bool MakeDirectoryIn(int dirFd, const char* name) {
    const std::wstring path = PathAt(dirFd, name);
    return !path.empty() && (::CreateDirectoryW(path.c_str(), nullptr) || win32::Failed());
}

bool StatAt(int dirFd, const std::string& name, FileInfo& info) {
    const std::wstring path = PathAt(dirFd, name);
    if (path.empty()) {
        return false;
    }
    win32::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.Valid()) {
        return StatHandle(file.Get(), info);
    }
    // Held by a program that shares nothing: what the name says, without
    // which file it is.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetLastError() != ERROR_SHARING_VIOLATION ||
        !::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return win32::Failed();
    }
    BY_HANDLE_FILE_INFORMATION partial{};
    partial.dwFileAttributes = data.dwFileAttributes;
    partial.nFileSizeHigh = data.nFileSizeHigh;
    partial.nFileSizeLow = data.nFileSizeLow;
    partial.nNumberOfLinks = 1;
    Fill(partial, FILE_TYPE_DISK, info);
    return true;
}

bool StatOf(int fd, FileInfo& info) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return StatHandle(handle, info);
}

bool SameFile(const FileInfo& a, const FileInfo& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ino != 0;
}

bool RemoveAt(int dirFd, const std::string& name) {
    const std::wstring path = PathAt(dirFd, name);
    if (path.empty()) {
        return false;
    }
    DWORD attributes = 0;
    if (!win32::Look(path, attributes)) {
        return false;
    }
    if (win32::IsDirectory(attributes)) {
        if (!win32::IsReparse(attributes)) {
            errno = EISDIR;
            return false;
        }
        // A junction or a directory's symbolic link goes as itself.
        return ::RemoveDirectoryW(path.c_str()) || win32::Failed();
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Unix removes a name whatever the file's own mode says.
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    return UntilFree([&] { return ::DeleteFileW(path.c_str()) != 0; });
}

bool RemoveDirectoryAt(int dirFd, const char* name) {
    const std::wstring path = PathAt(dirFd, name);
    return !path.empty() && (::RemoveDirectoryW(path.c_str()) || win32::Failed());
}

bool RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    const std::wstring source = PathAt(fromDir, from);
    const std::wstring target = source.empty() ? source : PathAt(toDir, to);
    if (target.empty()) {
        return false;
    }
    return UntilFree([&] {
        return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
}

bool Writable(int dirFd) {
    const HANDLE handle = HandleOf(dirFd);
    const std::wstring path = handle == INVALID_HANDLE_VALUE ? std::wstring() : PathOf(handle);
    if (path.empty()) {
        return false;
    }
    // The access list is asked by asking for the rights themselves.
    win32::Handle asked(::CreateFileW(path.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD,
                                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return asked.Valid() || win32::Failed();
}

bool SyncFile(int fd) { return ::FlushFileBuffers(HandleOf(fd)) || win32::Failed(); }

std::vector<std::string> DirectoryEntries(int dirFd) {
    std::vector<std::string> names;
    const HANDLE handle = HandleOf(dirFd);
    std::wstring pattern = handle == INVALID_HANDLE_VALUE ? std::wstring() : PathOf(handle);
    if (pattern.empty()) {
        return names;
    }
    if (pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(win32::Narrow(name));
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

std::string RealPath(const std::string& path) {
    const std::wstring full = Normalised(win32::Wide(path));
    if (full.empty()) {
        return {};
    }
    win32::Handle handle(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid()) {
        win32::Failed();
        return {};
    }
    return win32::Narrow(PathOf(handle.Get()));
}

}   // namespace kstimp
