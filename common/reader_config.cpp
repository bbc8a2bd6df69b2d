// KSTREAD.CFG on disk: the byte layout, the two loads and the safe save.
#include "common/reader_config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/share_open.h"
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
constexpr const char* kTempSuffix = ".XXXXXX";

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

// Reads until n bytes or the end of the file; returns the count, which is
// short only at the end of the file or on a read error.
std::size_t ReadFully(int fd, uint8_t* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

bool WriteFully(int fd, const uint8_t* buffer, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, buffer + put, n - put);
        if (w > 0) {
            put += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            if (w == 0) {
                errno = ENOSPC;
            }
            return false;
        }
    }
    return true;
}

// Where the record really lives: a symbolic link is followed, so that the
// new file replaces its target and the link stays.
std::string ResolvedPath(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path, resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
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

// Writes the record to a new file beside target, synced, with the mode and
// owner of the file it is to replace. Returns the temporary's name, empty on
// failure (nothing left behind then).
std::string WriteTemporary(const std::string& target, const Record& bytes, const struct stat& like) {
    std::string name = target + kTempSuffix;
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return {};
    }
    bool ok = ::fchmod(fd.Get(), like.st_mode & 07777) == 0;
    if (ok && (like.st_uid != ::geteuid() || like.st_gid != ::getegid())) {
        // Keeps the file readable by the same people; only root may succeed
        // for another owner, and a failure here costs nothing.
        [[maybe_unused]] const int ignored = ::fchown(fd.Get(), like.st_uid, like.st_gid);
    }
    ok = ok && WriteFully(fd.Get(), bytes.data(), bytes.size()) && ::fsync(fd.Get()) == 0;
    const int closeResult = ::close(fd.Release());
    if (!ok || closeResult != 0) {
        const int error = errno;
        ::unlink(name.c_str());
        errno = error;
        return {};
    }
    return name;
}

void SyncDirectory(const std::string& directory) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        // Some file systems refuse fsync on a directory; the rename is done
        // either way, so this is best effort.
        ::fsync(dir.Get());
    }
}

}  // namespace

void NewReaderConfig(ReaderConfig& config) {
    config = ReaderConfig{};
    config.downloadEnabled = 1;
    config.swapEnabled = 1;
    config.useXmsEms = 1;
    config.issuesKept = 1;
    std::strcpy(config.transferCommand, kNewTransferCommand);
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
    struct stat before {};
    const bool existed = ::stat(target.c_str(), &before) == 0;

    // The deny-all lock on the real file keeps every other reader and
    // writer out until the new record is in place. Opened without O_TRUNC:
    // the old bytes stay until the rename replaces them whole.
    UniqueFd real(OpenWithRetry(target.c_str(), O_WRONLY | O_CREAT));
    if (!real.Valid()) {
        return false;
    }
    struct stat held {};
    bool saved = ::fstat(real.Get(), &held) == 0;
    if (saved) {
        const std::string temporary = WriteTemporary(target, EncodeReaderConfig(config), held);
        saved = !temporary.empty();
        if (saved && ::rename(temporary.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            errno = error;
            saved = false;
        }
    }
    if (saved) {
        SyncDirectory(DirectoryOf(target));
        return true;
    }
    if (!existed) {
        // The open created an empty file; no file was there before, so none
        // is left, as long as the name still means the one we made.
        const int error = errno;
        struct stat now {};
        if (::stat(target.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino && now.st_size == 0) {
            ::unlink(target.c_str());
        }
        errno = error;
    }
    return false;
}
