// KSTREAD.CFG on disk on Windows: the two loads and the safe save by the
// rules of the Unix build, through CreateFile's share modes. Setup's load
// and the save never follow a reparse point (a symbolic link, a junction)
// at the record's name; the door's load reads what the name gives.
#include "common/reader_config.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/full_io.h"
#include "common/share_open_windows.h"
#include "common/temp_files.h"
#include "common/unique_fd.h"

namespace {

using Record = std::array<uint8_t, kReaderConfigSize>;

constexpr const char* kTempTag = "new";
constexpr const char* kReparseRefused = "a link or other reparse point, not a regular file: not followed";
constexpr const char* kNotADiskFile = "a device, not a regular file";

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Which file a handle is: its volume and index, as a device and inode.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD links = 0;
    DWORD attributes = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    identity.links = info.nNumberOfLinks;
    identity.attributes = info.dwFileAttributes;
    return true;
}

// What the name means now, without following it and without any access
// that a share mode could refuse.
bool IdentityOfName(const std::string& path, FileIdentity& identity) {
    const HANDLE handle =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = IdentityOf(handle, identity);
    ::CloseHandle(handle);
    return known;
}

// Whether the path names a device (NUL, COM1, CON.TXT in any directory, a
// \\.\ name): setup does not open one, as a device's open alone may do
// something (a serial port's lines change).
bool NamesADevice(const char* path) {
    char full[MAX_PATH];
    const DWORD n = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    return n >= 4 && n < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0;
}

bool IsDiskFile(int fd) { return ::GetFileType(HandleOf(fd)) == FILE_TYPE_DISK; }

long long SizeOf(int fd) {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(HandleOf(fd), &size) ? size.QuadPart : -1;
}

// The first bytes of the file, from its start; -1 on a read error.
long ReadHead(int fd, Record& bytes) {
    if (::_lseeki64(fd, 0, SEEK_SET) != 0) {
        return -1;
    }
    errno = 0;
    const std::size_t got = ReadFully(fd, bytes.data(), bytes.size());
    if (got < bytes.size() && errno != 0) {
        return -1;
    }
    return long(got);
}

std::string LastError() {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     ::GetLastError(), 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(::GetLastError()) : message;
}

enum class RenameResult { saved, failed, notHere };

// The held file's own access list onto the new one, so that the move does
// not trade the sysop's permissions for the directory's; the inherited
// entries come from the directory as they did. False where it cannot be
// read or given.
bool CopyAccessList(HANDLE from, const std::string& to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool copied = ::GetSecurityDescriptorControl(descriptor, &control, &revision) != 0;
    if (copied) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
        std::string name = to;
        copied = ::SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) ==
                 ERROR_SUCCESS;
    }
    ::LocalFree(descriptor);
    return copied;
}

// The record to a new file beside target, with the attributes and access
// list of the one it replaces, flushed, moved over it. Windows (and wine) will not replace
// a file that is open, even by a handle that shares deleting, so the held
// one is let go just before the move. notHere when the new file cannot be
// made there or the old one cannot be replaced (another node opened it in
// that moment); failed when the write itself failed. Either way nothing
// is left behind.
RenameResult SaveByRename(const std::string& target, const Record& bytes, DWORD attributes, UniqueFd& held) {
    std::string name;
    UniqueFd fd(CreateTemporary(target, kTempTag, 0600, name));
    if (!fd.Valid()) {
        return errno == ENOSPC ? RenameResult::failed : RenameResult::notHere;
    }
    RenameResult result = RenameResult::saved;
    if (!WriteFully(fd.Get(), bytes.data(), bytes.size()) || !::FlushFileBuffers(HandleOf(fd.Get()))) {
        result = RenameResult::failed;
    }
    fd.Reset();
    if (result == RenameResult::saved && !CopyAccessList(HandleOf(held.Get()), name)) {
        result = RenameResult::notHere;
    }
    const DWORD kept = attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (result == RenameResult::saved && kept != 0) {
        ::SetFileAttributesA(name.c_str(), kept);
    }
    if (result == RenameResult::saved) {
        held.Reset();
        if (!::MoveFileExA(name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            result = RenameResult::notHere;
        }
    }
    if (result != RenameResult::saved) {
        const int error = errno;
        ::DeleteFileA(name.c_str());
        errno = error;
    }
    return result;
}

// The record over the old one in the same file, under the deny-all share
// mode, in one write, then cut to its length and flushed. A write that
// fails part-way puts the old bytes back.
bool SaveInPlace(int fd, const Record& bytes, long long oldSize) {
    Record old{};
    const long got = ReadHead(fd, old);
    if (got < 0 || ::_lseeki64(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    const HANDLE handle = HandleOf(fd);
    if (WriteFully(fd, bytes.data(), bytes.size()) && ::SetEndOfFile(handle) && ::FlushFileBuffers(handle)) {
        return true;
    }
    const int error = errno != 0 ? errno : EIO;
    if (::_lseeki64(fd, 0, SEEK_SET) == 0 && WriteFully(fd, old.data(), std::size_t(got)) &&
        oldSize < static_cast<long long>(bytes.size())) {
        ::SetEndOfFile(handle);
    }
    ::FlushFileBuffers(handle);
    errno = error;
    return false;
}

}   // namespace

ConfigLoadResult LoadReaderConfigForDoor(const char* path, ReaderConfig& config) {
    UniqueFd fd(OpenWithRetry(path, O_RDONLY));
    if (!fd.Valid()) {
        return ConfigLoadResult::openFailed;
    }
    if (!IsDiskFile(fd.Get())) {
        errno = EINVAL;
        return ConfigLoadResult::openFailed;
    }
    Record bytes{};
    if (ReadFully(fd.Get(), bytes.data(), bytes.size()) != bytes.size()) {
        return ConfigLoadResult::shortFile;
    }
    DecodeReaderConfig(bytes.data(), bytes.size(), config);
    return ConfigLoadResult::ok;
}

ConfigFileState LoadReaderConfigForSetup(const char* path, ReaderConfig& config) {
    ConfigFileState state;
    NewReaderConfig(config);
    if (NamesADevice(path)) {
        state.kind = ConfigFileState::unreadable;
        state.reason = kNotADiskFile;
        return state;
    }
    UniqueFd fd(OpenWithRetry(path, O_RDONLY | kOpenNoReparse));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            state.kind = ConfigFileState::unreadable;
            state.reason = errno == ELOOP    ? kReparseRefused
                           : errno == EISDIR ? "a directory, not a regular file"
                                             : std::strerror(errno);
        }
        return state;
    }
    const long long size = SizeOf(fd.Get());
    if (!IsDiskFile(fd.Get()) || size < 0) {
        state.kind = ConfigFileState::unreadable;
        state.reason = kNotADiskFile;
        return state;
    }
    Record bytes{};
    const long got = ReadHead(fd.Get(), bytes);
    if (got < 0) {
        state.kind = ConfigFileState::unreadable;
        state.reason = std::strerror(errno);
        return state;
    }
    DecodeReaderConfig(bytes.data(), std::size_t(got), config);
    state.kind = ConfigFileState::loaded;
    state.size = size;
    state.head = bytes;
    state.headLength = std::size_t(got);
    return state;
}

namespace {

// Whether the file held open is still the one loaded (same length, same
// first bytes), or still missing.
bool StillAsLoaded(int fd, bool existed, const ConfigFileState& loaded) {
    if (loaded.kind == ConfigFileState::missing) {
        return !existed;
    }
    if (!existed || SizeOf(fd) != loaded.size) {
        return false;
    }
    Record now{};
    const long got = ReadHead(fd, now);
    return got >= 0 && std::size_t(got) == loaded.headLength &&
           std::equal(now.begin(), now.begin() + got, loaded.head.begin());
}

bool Save(const char* path, const ReaderConfig& config, const ConfigFileState* loaded, std::string* why) {
    std::string reason;
    const std::string target = path;
    const bool saved = [&] {
        if (loaded != nullptr && loaded->kind == ConfigFileState::unreadable) {
            reason = "setup could not read it at the start (" + loaded->reason + ")";
            return false;
        }
        if (NamesADevice(path)) {
            reason = kNotADiskFile;
            return false;
        }
        RemoveStaleTemporaries(target, kTempTag);
        const Record bytes = EncodeReaderConfig(config);
        // The deny-all share mode on the real file keeps every other reader
        // and writer out until the new record is in place. Opened without
        // truncating it and without following a reparse point.
        UniqueFd real;
        FileIdentity held;
        bool existed = false;
        for (int tries = 0;; ++tries) {
            existed = ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
            const int flags = O_RDWR | kOpenNoReparse | (existed ? 0 : O_CREAT | O_EXCL);
            real = UniqueFd(OpenWithRetry(path, flags));
            if (!real.Valid()) {
                if (tries < 3 && (errno == EEXIST || errno == ENOENT)) {
                    continue;   // made or removed meanwhile: look again
                }
                reason = errno == ELOOP    ? kReparseRefused
                         : errno == EISDIR ? "a directory, not a regular file"
                                           : std::strerror(errno);
                return false;
            }
            if (!IsDiskFile(real.Get())) {
                reason = kNotADiskFile;
                return false;
            }
            if (!IdentityOf(HandleOf(real.Get()), held)) {
                reason = LastError();
                return false;
            }
            // A save moved over it while we waited: the handle is on a file
            // that is no longer the record.
            FileIdentity now;
            if (IdentityOfName(target, now) && now == held) {
                break;
            }
            if (tries >= 3) {
                reason = "it kept being replaced";
                return false;
            }
        }
        // A file the open made goes again when the save does not happen, as
        // long as the name still means it.
        auto removeMade = [&] {
            if (existed) {
                return;
            }
            const int error = errno;
            FileIdentity now;
            if (IdentityOfName(target, now) && now == held) {
                ::DeleteFileA(path);
            }
            errno = error;
        };
        if (loaded != nullptr && !StillAsLoaded(real.Get(), existed, *loaded)) {
            removeMade();
            reason = loaded->kind == ConfigFileState::missing
                         ? "it was made since setup started (another setup saved it)"
                     : existed ? "it was changed since setup read it (another setup, or another program, saved it)"
                               : "it was removed since setup read it";
            return false;
        }
        // The move where it keeps the file as it was (a crash then leaves
        // the old record or the new one, never a mix); the write in place
        // where it would not (hard links) or where the move was refused.
        ConfigFileState seen;
        seen.kind = ConfigFileState::loaded;
        seen.size = SizeOf(real.Get());
        const long got = ReadHead(real.Get(), seen.head);
        if (seen.size < 0 || got < 0) {
            reason = std::strerror(errno);
            removeMade();
            return false;
        }
        seen.headLength = std::size_t(got);
        RenameResult renamed = RenameResult::notHere;
        if (held.links == 1) {
            renamed = SaveByRename(target, bytes, held.attributes, real);
        }
        if (renamed == RenameResult::saved) {
            return true;
        }
        if (renamed == RenameResult::notHere) {
            if (!real.Valid()) {
                // Let go for the move: taken again, and written only while
                // it is still the file that was checked, as it was.
                real = UniqueFd(OpenWithRetry(path, O_RDWR | kOpenNoReparse));
                FileIdentity again;
                if (!real.Valid()) {
                    reason = std::strerror(errno);
                    return false;
                }
                if (!IdentityOf(HandleOf(real.Get()), again) || !(again == held) ||
                    !StillAsLoaded(real.Get(), true, seen)) {
                    reason = "it was changed while it was being saved";
                    return false;
                }
            }
            if (SaveInPlace(real.Get(), bytes, seen.size)) {
                return true;
            }
        }
        reason = std::strerror(errno);
        removeMade();
        return false;
    }();
    if (!saved && why != nullptr) {
        *why = reason;
    }
    return saved;
}

}   // namespace

bool SaveReaderConfig(const char* path, const ReaderConfig& config, std::string* reason) {
    return Save(path, config, nullptr, reason);
}

bool SaveReaderConfig(const char* path, const ReaderConfig& config, const ConfigFileState& loaded,
                      std::string* reason) {
    return Save(path, config, &loaded, reason);
}
