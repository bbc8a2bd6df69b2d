#include "kstimp/slot_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/full_io.h"
#include "common/no_case.h"

namespace kstimp {

std::string Upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        c = nocase::UpperAscii(c);
    }
    return upper;
}

bool IsPacketFile(std::string_view upperName) {
    return std::find(kPacketFiles.begin(), kPacketFiles.end(), upperName) != kPacketFiles.end();
}

std::vector<std::string> ListDirectory(int dirFd) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listed = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(int dirFd, const std::string& name) { return StatNoFollow(dirFd, name).has_value(); }

std::optional<struct stat> StatNoFollow(int dirFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info;
}

std::string FindAnyCase(int dirFd, std::string_view name) {
    if (Exists(dirFd, std::string(name))) {
        return std::string(name);
    }
    for (const std::string& entry : ListDirectory(dirFd)) {
        if (nocase::Equals(entry, name)) {
            return entry;   // the list is sorted: the smallest
        }
    }
    return {};
}

Opened OpenNoFollow(int dirFd, const std::string& name) {
    Opened opened;
    opened.fd.Reset(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.fd.Valid() && ::fstat(opened.fd.Get(), &opened.info) != 0) {
        opened.fd.Reset();
    }
    return opened;
}

UniqueFd CreateNew(int dirFd, const std::string& name) {
    return UniqueFd(::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
}

long long CopyBytes(int from, int to, long long limit) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<uint8_t> buffer(kChunk);
    long long copied = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return copied;
        }
        if (copied + n > limit) {
            return limit + 1;
        }
        if (!WriteFully(to, buffer.data(), std::size_t(n))) {
            return -1;
        }
        copied += n;
    }
}

std::optional<std::string> ReadSmallFile(int dirFd, const char* name, std::size_t limit) {
    const Opened file = OpenNoFollow(dirFd, name);
    if (!file.fd.Valid() || !S_ISREG(file.info.st_mode)) {
        return std::nullopt;
    }
    std::string text(limit + 1, '\0');
    const std::size_t n = ReadFully(file.fd.Get(), reinterpret_cast<uint8_t*>(text.data()), text.size());
    text.resize(n);
    return text;
}

bool ReplaceFile(int dirFd, const char* name, std::string_view text) {
    const std::string temporary = std::string(name) + ".new";
    // Whatever a killed run left under the name (or a link put there) goes
    // as itself; the new file is made, never opened through it.
    ::unlinkat(dirFd, temporary.c_str(), 0);
    UniqueFd file = CreateNew(dirFd, temporary);
    if (!file.Valid()) {
        return false;
    }
    // One write, whose status is the whole file's.
    if (!WriteFully(file.Get(), text) || ::fsync(file.Get()) != 0 || ::close(file.Release()) != 0 ||
        ::renameat(dirFd, temporary.c_str(), dirFd, name) != 0) {
        const int error = errno;
        ::unlinkat(dirFd, temporary.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

namespace {

// A stage is this user's directory that only this user may write.
bool IsOwnStage(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

}   // namespace

UniqueFd OpenStage(int slotFd) {
    UniqueFd stage(::openat(slotFd, kStage, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (stage.Valid() && (::fstat(stage.Get(), &info) != 0 || !IsOwnStage(info))) {
        stage.Reset();
        errno = EPERM;
    }
    return stage;
}

UniqueFd MakeStage(int slotFd) {
    if (::mkdirat(slotFd, kStage, 0700) != 0) {
        return UniqueFd();
    }
    return OpenStage(slotFd);
}

bool RemoveStage(int slotFd) {
    const auto info = StatNoFollow(slotFd, kStage);
    if (!info) {
        return true;
    }
    if (!S_ISDIR(info->st_mode)) {
        return ::unlinkat(slotFd, kStage, 0) == 0 || errno == ENOENT;
    }
    UniqueFd stage = OpenStage(slotFd);
    if (!stage.Valid()) {
        return false;
    }
    for (const std::string& name : ListDirectory(stage.Get())) {
        if (::unlinkat(stage.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return ::unlinkat(slotFd, kStage, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}   // namespace kstimp
