// The new packet's archive on Windows, where there is no libzip: read with
// the import's own zip reader (zlib for deflate), by the same rules as the
// Unix file's libzip reading.
#include "kstimp/packet_archive.h"

#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/full_io.h"
#include "common/unique_fd.h"
#include "kstimp/slot_files.h"
#include "kstimp/zip_reader.h"

namespace kstimp {

namespace {

ZipSource SourceOf(int fd) {
    ZipSource source;
    struct _stat64 info {};
    source.size = ::_fstat64(fd, &info) == 0 ? info.st_size : 0;
    // As pread: the descriptor's own position stays where it was (the
    // claim is copied from it after its members are counted).
    source.readAt = [fd](long long offset, void* into, std::size_t n) {
        const long long position = ::_telli64(fd);
        if (position < 0 || ::_lseeki64(fd, offset, SEEK_SET) != offset) {
            return false;
        }
        const bool whole = ReadFully(fd, static_cast<uint8_t*>(into), n) == n;
        return ::_lseeki64(fd, position, SEEK_SET) == position && whole;
    };
    return source;
}

// A member as a file of its own: not a directory, and, where the archive
// says what kind of file it was (Unix attributes), a regular one.
bool IsRegularMember(const ZipMember& member) {
    if (member.name.empty() || member.name.back() == '/') {
        return false;
    }
    constexpr uint8_t kUnix = 3;
    if (member.system == kUnix) {
        constexpr uint32_t kKind = 0170000;
        constexpr uint32_t kRegular = 0100000;
        const uint32_t kind = (member.attributes >> 16) & kKind;
        return kind == 0 || kind == kRegular;
    }
    constexpr uint32_t kDosDirectory = 0x10;
    return (member.attributes & kDosDirectory) == 0;
}

// A packet's section name for a top-level member, or empty.
std::string SectionName(std::string_view member) {
    if (member.find('/') != std::string_view::npos || member.find('\\') != std::string_view::npos) {
        return {};
    }
    std::string name = Upper(member);
    return IsPacketFile(name) && name != kArchive ? name : std::string();
}

}   // namespace

long long DeclaredMembers(int fd) { return ZipDeclaredMembers(SourceOf(fd)); }

Unpacked UnpackPacket(int archiveFd, int stageFd, long long limit) {
    Unpacked result;
    const ZipSource source = SourceOf(archiveFd);
    std::vector<ZipMember> members;
    switch (ReadZipDirectory(source, kMaxMembers, members, result.members)) {
        case ZipStatus::ok:
            break;
        case ZipStatus::notZip:
        case ZipStatus::damaged:
            // libzip refuses an archive whose directory does not read as
            // one at the open: the same message.
            result.outcome = Unpacked::notZip;
            return result;
        case ZipStatus::tooManyMembers:
            result.outcome = Unpacked::tooManyMembers;
            return result;
    }
    result.members = (long long)members.size();
    long long used = 0;
    for (const ZipMember& member : members) {
        const std::string name = SectionName(member.name);
        if (name.empty() || !IsRegularMember(member)) {
            continue;
        }
        if (std::find(result.files.begin(), result.files.end(), name) != result.files.end()) {
            result.outcome = Unpacked::twice;
            result.name = name;
            return result;
        }
        UniqueFd file = CreateNew(stageFd, name);
        if (!file.Valid()) {
            result.error = errno;
            result.outcome = Unpacked::writeFailed;
            return result;
        }
        long long size = 0;
        const ZipExtract extracted = ExtractZipMember(
            source, member, limit - used,
            [&file](const uint8_t* bytes, std::size_t n) { return WriteFully(file.Get(), bytes, n); }, size);
        switch (extracted) {
            case ZipExtract::ok:
                break;
            case ZipExtract::damaged:
                result.outcome = Unpacked::damaged;
                return result;
            case ZipExtract::tooLarge:
                result.outcome = Unpacked::tooLarge;
                return result;
            case ZipExtract::writeFailed:
                result.error = errno;
                result.outcome = Unpacked::writeFailed;
                return result;
        }
        if (::_close(file.Release()) != 0) {
            result.error = errno;
            result.outcome = Unpacked::writeFailed;
            return result;
        }
        used += size;
        result.files.push_back(name);
    }
    if (std::find(result.files.begin(), result.files.end(), kNewsLine) == result.files.end()) {
        result.outcome = Unpacked::noNewsLine;
    }
    return result;
}

}   // namespace kstimp
