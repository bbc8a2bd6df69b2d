// KSTREAD.CFG on disk: the two loads and the safe save; the byte layout
// is reader_config.cpp's.
#include "common/reader_config.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_kind.h"
#include "common/full_io.h"
#include "common/share_open.h"
#include "common/temp_files.h"
#include "common/unique_fd.h"

namespace {

using Record = std::array<uint8_t, kReaderConfigSize>;

std::string DirectoryOf(const std::string& path);

// Where the record really lives: a symbolic link is followed, so that the
// new record goes to its target and the link stays; a dangling link gets
// its target made. Root follows a link of another user only to what that
// user owns: a planted link must not aim root's write at a file of
// someone else. owner is then the uid the file must have (-1: any).
bool ResolvedPath(const char* path, std::string& resolved, long& owner, std::string& reason) {
    std::string current = path;
    owner = -1;
    const bool root = ::geteuid() == 0;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = current;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            resolved = current;
            return true;
        }
        target[n] = '\0';
        std::string next;
        if (target[0] == '/') {
            next = target;
        } else {
            const auto slash = current.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
        if (root && st.st_uid != 0) {
            struct stat there {};
            const bool exists = ::lstat(next.c_str(), &there) == 0;
            if (!exists && ::stat(DirectoryOf(next).c_str(), &there) != 0) {
                there.st_uid = uid_t(-1);
            }
            if (there.st_uid != st.st_uid) {
                reason = current + " is a link of user " + std::to_string(st.st_uid) + " to " + next +
                         (exists ? ", which that user does not own" : ", in a directory that user does not own") +
                         ": not followed";
                return false;
            }
            owner = long(st.st_uid);
        } else if (root) {
            owner = -1;   // root's own link: root's choice
        }
        current = next;
    }
    resolved = current;
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

constexpr const char* kTempTag = "new";

void SyncDirectory(const std::string& directory) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        // Some file systems refuse fsync on a directory; the rename is done
        // either way, so this is best effort.
        ::fsync(dir.Get());
    }
}

// A rename replaces the file by a new one: right only when the new one can
// be made exactly like it. Extended attributes (ACLs among them) and other
// names of the same file would be lost, and only root may give a file to
// another owner.
bool RenameKeepsTheFile(const struct stat& held, int fd) {
    if (held.st_nlink != 1) {
        return false;
    }
    if (held.st_uid != ::geteuid() && ::geteuid() != 0) {
        return false;
    }
    return ::flistxattr(fd, nullptr, 0) == 0;
}

enum class RenameResult { saved, failed, notHere };

// The record to a new file beside target, owned and moded as the one it
// replaces, synced, renamed over it. notHere when no such file can be made
// there (a read-only directory, an owner or group this user cannot give);
// failed when the write itself failed. Either way nothing is left behind.
RenameResult SaveByRename(const std::string& target, const Record& bytes, const struct stat& like) {
    std::string name;
    UniqueFd fd(CreateTemporary(target, kTempTag, 0600, name));
    if (!fd.Valid()) {
        return errno == ENOSPC || errno == EDQUOT ? RenameResult::failed : RenameResult::notHere;
    }
    RenameResult result = RenameResult::saved;
    if (like.st_uid != ::geteuid() || like.st_gid != ::getegid()) {
        [[maybe_unused]] const int ignored = ::fchown(fd.Get(), like.st_uid, like.st_gid);
    }
    struct stat made {};
    if (::fchmod(fd.Get(), like.st_mode & 07777) != 0 || ::fstat(fd.Get(), &made) != 0 || made.st_uid != like.st_uid ||
        made.st_gid != like.st_gid || (made.st_mode & 07777) != (like.st_mode & 07777)) {
        result = RenameResult::notHere;
    } else if (!WriteFully(fd.Get(), bytes.data(), bytes.size()) || ::fsync(fd.Get()) != 0) {
        result = RenameResult::failed;
    }
    const int closeResult = ::close(fd.Release());
    if (result == RenameResult::saved && (closeResult != 0 || ::rename(name.c_str(), target.c_str()) != 0)) {
        result = RenameResult::failed;
    }
    if (result != RenameResult::saved) {
        const int error = errno;
        ::unlink(name.c_str());
        errno = error;
        return result;
    }
    SyncDirectory(DirectoryOf(target));
    return result;
}

// The record over the old one in the same file, under the deny-all lock
// (no reader sees it half-written), in one write, then cut to its length
// and synced. The file keeps its owner, mode, links and ACLs, and the
// directory need not be writable. A write that fails part-way puts the old
// bytes back.
bool SaveInPlace(int fd, const Record& bytes, off_t oldSize) {
    Record old{};
    const ssize_t got = ::pread(fd, old.data(), old.size(), 0);
    if (got < 0) {
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    if (WriteFully(fd, bytes.data(), bytes.size()) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0) {
        return true;
    }
    const int error = errno;
    if (::pwrite(fd, old.data(), std::size_t(got), 0) == got && oldSize < off_t(bytes.size())) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, oldSize);
    }
    ::fsync(fd);
    errno = error;
    return false;
}

}   // namespace

ConfigLoadResult LoadReaderConfigForDoor(const char* path, ReaderConfig& config) {
    // Only a regular file is read, where O_NONBLOCK changes nothing.
    UniqueFd fd(OpenWithRetry(path, O_RDONLY | O_NONBLOCK));
    if (!fd.Valid()) {
        return ConfigLoadResult::openFailed;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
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
    // Read by the same rules the save keeps: root does not follow another
    // user's link out of that user's files, nor open what is not a regular
    // file (a device's open alone may do something).
    std::string target;
    long owner = -1;
    if (!ResolvedPath(path, target, owner, state.reason)) {
        state.kind = ConfigFileState::unreadable;
        return state;
    }
    struct stat named {};
    if (::lstat(target.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        state.kind = ConfigFileState::unreadable;
        state.reason = NotRegularFile(named.st_mode);
        return state;
    }
    UniqueFd fd(OpenWithRetry(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            state.kind = ConfigFileState::unreadable;
            state.reason = std::strerror(errno);
        }
        return state;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        state.kind = ConfigFileState::unreadable;
        state.reason = std::strerror(errno);
        return state;
    }
    if (!S_ISREG(st.st_mode)) {
        state.kind = ConfigFileState::unreadable;
        state.reason = NotRegularFile(st.st_mode);
        return state;
    }
    if (owner >= 0 && long(st.st_uid) != owner) {
        state.kind = ConfigFileState::unreadable;
        state.reason = "the link's target changed owner: not read";
        return state;
    }
    Record bytes{};
    errno = 0;
    const std::size_t got = ReadFully(fd.Get(), bytes.data(), bytes.size());
    if (got < bytes.size() && errno != 0) {
        state.kind = ConfigFileState::unreadable;
        state.reason = std::strerror(errno);
        return state;
    }
    DecodeReaderConfig(bytes.data(), got, config);
    state.kind = ConfigFileState::loaded;
    state.size = static_cast<long long>(st.st_size);
    state.head = bytes;
    state.headLength = got;
    return state;
}

namespace {

// Whether the file held open is still the one loaded (same length, same
// first bytes), or still missing.
bool StillAsLoaded(int fd, bool existed, const ConfigFileState& loaded) {
    if (loaded.kind == ConfigFileState::missing) {
        return !existed;
    }
    struct stat st {};
    if (!existed || ::fstat(fd, &st) != 0 || static_cast<long long>(st.st_size) != loaded.size) {
        return false;
    }
    Record now{};
    const ssize_t got = ::pread(fd, now.data(), now.size(), 0);
    return got >= 0 && std::size_t(got) == loaded.headLength &&
           std::equal(now.begin(), now.begin() + got, loaded.head.begin());
}

bool Save(const char* path, const ReaderConfig& config, const ConfigFileState* loaded, std::string* why) {
    std::string reason;
    const bool saved = [&] {
        if (loaded != nullptr && loaded->kind == ConfigFileState::unreadable) {
            reason = "setup could not read it at the start (" + loaded->reason + ")";
            return false;
        }
        std::string target;
        long owner = -1;
        if (!ResolvedPath(path, target, owner, reason)) {
            return false;
        }
        // Root following another user's link writes only through the file
        // it opened and checked: nothing by name in that user's directory
        // (no temporary, no rename, no clean-up), which the user could
        // swap for one of root's meanwhile.
        const bool throughUsersLink = owner >= 0;
        if (!throughUsersLink) {
            RemoveStaleTemporaries(target, kTempTag);
        }
        const Record bytes = EncodeReaderConfig(config);
        // The deny-all lock on the real file keeps every other reader and
        // writer out until the new record is in place. Opened without
        // O_TRUNC (the old bytes stay until the new ones replace them
        // whole), without following a link put there since, and without
        // waiting on a FIFO.
        UniqueFd real;
        struct stat held {};
        bool existed = false;
        for (int tries = 0;; ++tries) {
            struct stat before {};
            existed = ::lstat(target.c_str(), &before) == 0;
            if (!existed && throughUsersLink) {
                reason = std::string(path) + " is a link of user " + std::to_string(owner) + " to " + target +
                         ", which is not there: not followed";
                return false;
            }
            const int flags = O_RDWR | O_NOFOLLOW | (existed ? 0 : O_CREAT | O_EXCL);
            real = UniqueFd(OpenWithRetry(target.c_str(), flags));
            if (!real.Valid()) {
                if (tries < 3 && (errno == EEXIST || errno == ENOENT)) {
                    continue;   // made or removed meanwhile: look again
                }
                reason = errno == ELOOP ? "it became a link" : std::strerror(errno);
                return false;
            }
            if (::fstat(real.Get(), &held) != 0) {
                reason = std::strerror(errno);
                return false;
            }
            // A save renamed over it while we waited for the lock: the
            // lock is on a file that is no longer the record.
            struct stat now {};
            if (::lstat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
                break;
            }
            if (tries >= 3) {
                reason = "it kept being replaced";
                return false;
            }
        }
        if (!S_ISREG(held.st_mode)) {
            reason = NotRegularFile(held.st_mode);
            return false;
        }
        if (owner >= 0 && existed && long(held.st_uid) != owner) {
            reason = "the link's target changed owner: not written";
            return false;
        }
        // A file the open made goes again when the save does not happen, as
        // long as the name still means it.
        auto removeMade = [&] {
            if (existed) {
                return;
            }
            const int error = errno;
            struct stat now {};
            if (::lstat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
                ::unlink(target.c_str());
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
        // The rename where it keeps the file as it was (a crash then leaves
        // the old record or the new one, never a mix); the locked write in
        // place where it would not: a read-only directory, another owner,
        // hard links, ACLs.
        RenameResult renamed = RenameResult::notHere;
        if (!throughUsersLink && RenameKeepsTheFile(held, real.Get())) {
            renamed = SaveByRename(target, bytes, held);
        }
        if (renamed == RenameResult::saved) {
            return true;
        }
        if (renamed == RenameResult::notHere && SaveInPlace(real.Get(), bytes, held.st_size)) {
            return true;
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
