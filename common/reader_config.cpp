// KSTREAD.CFG on disk: the byte layout, the two loads and the safe save.
#include "common/reader_config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/full_io.h"
#include "common/share_open.h"
#include "common/temp_files.h"
#include "common/unique_fd.h"

namespace {

constexpr std::size_t kTextSize = 66;
constexpr std::size_t kSlotCount = 5;
constexpr std::size_t kReservedSize = 36;

constexpr std::size_t kDownloadEnabledAt = 0;
constexpr std::size_t kSwapEnabledAt = 2;
constexpr std::size_t kUseXmsEmsAt = 4;
constexpr std::size_t kIssuesKeptAt = 6;
constexpr std::size_t kPacketDirsAt = 8;
constexpr std::size_t kTransferCommandAt = 338;
constexpr std::size_t kSwapDirectoryAt = 404;
constexpr std::size_t kReservedAt = 470;

static_assert(kPacketDirsAt + kSlotCount * kTextSize == kTransferCommandAt);
static_assert(kTransferCommandAt + kTextSize == kSwapDirectoryAt);
static_assert(kSwapDirectoryAt + kTextSize == kReservedAt);
static_assert(kReservedAt + kReservedSize == kReaderConfigSize);
static_assert(sizeof(ReaderConfig::packetDirs[0]) == kTextSize);
static_assert(sizeof(ReaderConfig::reserved) == kReservedSize);

constexpr const char* kNewTransferCommand = "GSZ.EXE";

using Record = std::array<uint8_t, kReaderConfigSize>;

void Put16(Record& bytes, std::size_t at, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    bytes[at] = static_cast<uint8_t>(u & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(u >> 8);
}

int16_t Get16(const Record& bytes, std::size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
}

void PutText(Record& bytes, std::size_t at, const char (&text)[kTextSize]) {
    std::memcpy(bytes.data() + at, text, kTextSize);
}

// A damaged file may lack the terminator; the last byte is forced to zero
// in memory so that no reader runs off the field.
void GetText(const Record& bytes, std::size_t at, char (&text)[kTextSize]) {
    std::memcpy(text, bytes.data() + at, kTextSize);
    text[kTextSize - 1] = '\0';
}

// Where the record really lives: a symbolic link is followed, so that the
// new record goes to its target and the link stays; a dangling link gets
// its target made.
std::string ResolvedPath(const char* path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return current;
        }
        target[n] = '\0';
        if (target[0] == '/') {
            current = target;
        } else {
            const auto slash = current.find_last_of('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return current;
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
    const std::string name = TemporaryName(target, kTempTag);
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        return errno == ENOSPC || errno == EDQUOT ? RenameResult::failed : RenameResult::notHere;
    }
    RenameResult result = RenameResult::saved;
    if (like.st_uid != ::geteuid() || like.st_gid != ::getegid()) {
        [[maybe_unused]] const int ignored = ::fchown(fd.Get(), like.st_uid, like.st_gid);
    }
    struct stat made {};
    if (::fchmod(fd.Get(), like.st_mode & 07777) != 0 || ::fstat(fd.Get(), &made) != 0 ||
        made.st_uid != like.st_uid || made.st_gid != like.st_gid ||
        (made.st_mode & 07777) != (like.st_mode & 07777)) {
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
    if (WriteFully(fd, bytes.data(), bytes.size()) && ::ftruncate(fd, off_t(bytes.size())) == 0 &&
        ::fsync(fd) == 0) {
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

}  // namespace

void NewReaderConfig(ReaderConfig& config) {
    config = ReaderConfig{};
    config.downloadEnabled = 1;
    config.swapEnabled = 1;
    config.useXmsEms = 1;
    config.issuesKept = 1;
    std::strcpy(config.transferCommand, kNewTransferCommand);
    SetReadMarksEnabled(config, true);
}

std::array<uint8_t, kReaderConfigSize> EncodeReaderConfig(const ReaderConfig& config) {
    Record bytes{};
    Put16(bytes, kDownloadEnabledAt, config.downloadEnabled);
    Put16(bytes, kSwapEnabledAt, config.swapEnabled);
    Put16(bytes, kUseXmsEmsAt, config.useXmsEms);
    Put16(bytes, kIssuesKeptAt, config.issuesKept);
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        PutText(bytes, kPacketDirsAt + slot * kTextSize, config.packetDirs[slot]);
    }
    PutText(bytes, kTransferCommandAt, config.transferCommand);
    PutText(bytes, kSwapDirectoryAt, config.swapDirectory);
    std::memcpy(bytes.data() + kReservedAt, config.reserved, kReservedSize);
    return bytes;
}

void DecodeReaderConfig(const uint8_t* bytes, std::size_t n, ReaderConfig& config) {
    // The bytes given lie over the new record's; a text field cut short is
    // padded with zeros rather than finished with the new record's text.
    ReaderConfig fresh;
    NewReaderConfig(fresh);
    Record image = EncodeReaderConfig(fresh);
    n = std::min(n, kReaderConfigSize);
    std::copy(bytes, bytes + n, image.begin());
    constexpr std::size_t kTextStarts[] = {kPacketDirsAt,
                                           kPacketDirsAt + kTextSize,
                                           kPacketDirsAt + 2 * kTextSize,
                                           kPacketDirsAt + 3 * kTextSize,
                                           kPacketDirsAt + 4 * kTextSize,
                                           kTransferCommandAt,
                                           kSwapDirectoryAt};
    for (const std::size_t at : kTextStarts) {
        if (n > at && n < at + kTextSize) {
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(n),
                      image.begin() + static_cast<std::ptrdiff_t>(at + kTextSize), 0);
        }
    }

    config.downloadEnabled = Get16(image, kDownloadEnabledAt);
    config.swapEnabled = Get16(image, kSwapEnabledAt);
    config.useXmsEms = Get16(image, kUseXmsEmsAt);
    config.issuesKept = Get16(image, kIssuesKeptAt);
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        GetText(image, kPacketDirsAt + slot * kTextSize, config.packetDirs[slot]);
    }
    GetText(image, kTransferCommandAt, config.transferCommand);
    GetText(image, kSwapDirectoryAt, config.swapDirectory);
    std::memcpy(config.reserved, image.data() + kReservedAt, kReservedSize);
}

ConfigLoadResult LoadReaderConfigForDoor(const char* path, ReaderConfig& config) {
    UniqueFd fd(OpenWithRetry(path, O_RDONLY));
    if (!fd.Valid()) {
        return ConfigLoadResult::openFailed;
    }
    Record bytes{};
    if (ReadFully(fd.Get(), bytes.data(), bytes.size()) != bytes.size()) {
        return ConfigLoadResult::shortFile;
    }
    DecodeReaderConfig(bytes.data(), bytes.size(), config);
    return ConfigLoadResult::ok;
}

void LoadReaderConfigForSetup(const char* path, ReaderConfig& config) {
    UniqueFd fd(OpenWithRetry(path, O_RDONLY));
    if (!fd.Valid()) {
        NewReaderConfig(config);
        return;
    }
    Record bytes{};
    const std::size_t got = ReadFully(fd.Get(), bytes.data(), bytes.size());
    DecodeReaderConfig(bytes.data(), got, config);
}

bool SaveReaderConfig(const char* path, const ReaderConfig& config) {
    const std::string target = ResolvedPath(path);
    RemoveStaleTemporaries(target, kTempTag);
    const Record bytes = EncodeReaderConfig(config);
    struct stat before {};
    const bool existed = ::stat(target.c_str(), &before) == 0;

    // The deny-all lock on the real file keeps every other reader and
    // writer out until the new record is in place. Opened without O_TRUNC:
    // the old bytes stay until the new ones replace them whole.
    UniqueFd real(OpenWithRetry(target.c_str(), O_RDWR | O_CREAT));
    if (!real.Valid()) {
        return false;
    }
    struct stat held {};
    if (::fstat(real.Get(), &held) != 0) {
        return false;
    }
    // The rename where it keeps the file as it was (a crash then leaves the
    // old record or the new one, never a mix); the locked write in place
    // where it would not: a read-only directory, another owner, hard links,
    // ACLs.
    RenameResult renamed = RenameResult::notHere;
    if (S_ISREG(held.st_mode) && RenameKeepsTheFile(held, real.Get())) {
        renamed = SaveByRename(target, bytes, held);
    }
    if (renamed == RenameResult::saved) {
        return true;
    }
    if (renamed == RenameResult::notHere && SaveInPlace(real.Get(), bytes, held.st_size)) {
        return true;
    }
    if (!existed) {
        // The open made the file; none was there before, so none is left,
        // as long as the name still means the one we made.
        const int error = errno;
        struct stat now {};
        if (::stat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            ::unlink(target.c_str());
        }
        errno = error;
    }
    return false;
}
