/*
 * Reads a zip's declared member count straight from its end record, and unpacks section files
 * through libzip. UnpackPacket opens the archive on a duplicate descriptor, checks the count, then
 * takes the members in index order: SectionName filters by name, IsRegularMember by kind, and
 * Extract writes the file. The bytes one member used come off the allowance of the next. The first
 * failure ends the loop with its outcome, and the files written by then stay in the stage, since
 * nothing here removes them.
 */
#include "kstimp/packet_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>

#include "common/full_io.h"
#include "common/unique_fd.h"
#include "kstimp/slot_files.h"

namespace kstimp {

namespace {

// zip_discard closes the archive without writing anything back to it.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// A member as a file of its own: not a directory, and, where the archive
// says what kind of file it was (Unix attributes), a regular one.
bool IsRegularMember(zip_t* archive, zip_uint64_t index, std::string_view name) {
    if (name.empty() || name.back() == '/') {
        return false;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    if (system == ZIP_OPSYS_UNIX) {
        // The upper 16 bits hold the Unix mode. 0100644 is regular and passes, a link's 0120777
        // does not, and a mode with no type bits gets the benefit of the doubt.
        const mode_t kind = mode_t(attributes >> 16) & S_IFMT;
        return kind == 0 || kind == S_IFREG;
    }
    constexpr zip_uint32_t kDosDirectory = 0x10;
    return (attributes & kDosDirectory) == 0;
}

// A packet's section name for a top-level member, or empty.
std::string SectionName(std::string_view member) {
    if (member.find('/') != std::string_view::npos) {
        return {};
    }
    std::string name = Upper(member);
    // The archive's own name is in the packet list too, so it is excluded here: a zip inside the
    // packet is not unpacked.
    return IsPacketFile(name) && name != kArchive ? name : std::string();
}

// One member into stageFd/name, at most left bytes: the count, or a
// failure outcome.
Unpacked::Outcome Extract(zip_t* archive, zip_uint64_t index, int stageFd, const std::string& name, long long left,
                          long long& size, int& error) {
    ZipFile member(zip_fopen_index(archive, index, 0));
    if (!member) {
        return Unpacked::damaged;
    }
    // Created after the member has opened, so a member libzip cannot open leaves no empty file
    // behind.
    UniqueFd file = CreateNew(stageFd, name);
    if (!file.Valid()) {
        error = errno;
        return Unpacked::writeFailed;
    }
    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<uint8_t> buffer(kChunk);
    size = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
        if (n < 0) {
            return Unpacked::damaged;
        }
        if (n == 0) {
            break;
        }
        // Counts the bytes that really come out, not the size the archive states, and before they
        // are written. With left at 100000 and full chunks, 65536 bytes are written, then 131072
        // is over and the second chunk is dropped.
        size += n;
        if (size > left) {
            return Unpacked::tooLarge;
        }
        if (!WriteFully(file.Get(), buffer.data(), std::size_t(n))) {
            error = errno;
            return Unpacked::writeFailed;
        }
    }
    // Closed by hand because a late write error may show up only here; Release keeps the
    // destructor from closing the descriptor again.
    if (::close(file.Release()) != 0) {
        error = errno;
        return Unpacked::writeFailed;
    }
    return Unpacked::ok;
}

// Lowest byte first, at most 8 bytes: 50 4b 05 06 gives 0x06054b50.
uint64_t Little(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

}   // namespace

long long DeclaredMembers(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 22) {
        return -1;
    }
    // The end record is the last 22 bytes, or comes before a comment of
    // at most 65535; a Zip64 locator (20 bytes) just before it.
    constexpr long long kTail = 22 + 65535 + 20;
    const long long start = info.st_size > kTail ? info.st_size - kTail : 0;
    std::vector<uint8_t> tail(std::size_t(info.st_size - start));
    if (::pread(fd, tail.data(), tail.size(), start) != ssize_t(tail.size())) {
        return -1;
    }
    // Searches backwards from the last place a 22-byte record fits, down to and including 0. A
    // tail of exactly 22 bytes starts at 1 and tests 0.
    for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
        if (Little(&tail[at], 4) != 0x06054b50) {
            continue;
        }
        const uint64_t entries = Little(&tail[at + 10], 2);
        // 0xFFFF says the real count may be in the Zip64 record. With no locator in front, 65535
        // is taken as it stands; the test of at keeps the index from going below zero.
        if (entries != 0xFFFF || at < 20 || Little(&tail[at - 20], 4) != 0x07064b50) {
            return (long long)entries;
        }
        uint8_t record[56];
        const auto where = off_t(Little(&tail[at - 20 + 8], 8));
        if (::pread(fd, record, sizeof record, where) != ssize_t(sizeof record) || Little(record, 4) != 0x06064b50) {
            return -1;
        }
        const uint64_t total = Little(record + 32, 8);
        // Clamped, because a larger count would turn negative and could pass for the -1 of a
        // missing record.
        return total > uint64_t(LLONG_MAX) ? LLONG_MAX : (long long)total;
    }
    return -1;
}

Unpacked UnpackPacket(int archiveFd, int stageFd, long long limit) {
    Unpacked result;
    // libzip closes the descriptor it is given.
    const int own = ::dup(archiveFd);
    int code = 0;
    Zip archive(own >= 0 ? zip_fdopen(own, ZIP_RDONLY, &code) : nullptr);
    if (!archive) {
        // zip_fdopen takes the descriptor over only when it succeeds, so after a failure it is
        // still ours to close.
        if (own >= 0) {
            ::close(own);
        }
        result.outcome = Unpacked::notZip;
        return result;
    }
    result.members = zip_get_num_entries(archive.get(), 0);
    if (result.members < 0 || result.members > kMaxMembers) {
        result.outcome = Unpacked::tooManyMembers;
        return result;
    }
    long long used = 0;
    for (zip_int64_t i = 0; i < result.members; ++i) {
        const auto index = zip_uint64_t(i);
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) {
            result.outcome = Unpacked::damaged;
            return result;
        }
        const std::string name = SectionName(raw);
        if (name.empty() || !IsRegularMember(archive.get(), index, raw)) {
            continue;
        }
        // Stored as newsline.kst and NEWSLINE.KST, two members meet under one name here; without
        // this test CreateNew would report it as a write failure.
        if (std::find(result.files.begin(), result.files.end(), name) != result.files.end()) {
            result.outcome = Unpacked::twice;
            result.name = name;
            return result;
        }
        long long size = 0;
        result.outcome = Extract(archive.get(), index, stageFd, name, limit - used, size, result.error);
        if (result.outcome != Unpacked::ok) {
            return result;
        }
        used += size;
        result.files.push_back(name);
    }
    // The one section a packet must have; the others may be missing.
    if (std::find(result.files.begin(), result.files.end(), kNewsLine) == result.files.end()) {
        result.outcome = Unpacked::noNewsLine;
    }
    return result;
}

}   // namespace kstimp
