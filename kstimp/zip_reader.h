// A small zip reader of the import's own, for where libzip is not (the
// Windows build): the central directory and its members' bytes, stored or
// deflated (zlib), and nothing else. Every size and offset the archive
// declares is checked against the archive's own length before it is used,
// and a member's bytes against its CRC and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kstimp {

// The archive as the reader takes it: its length, and a read of n bytes at
// an offset (false unless all n came).
struct ZipSource {
    long long size = 0;
    std::function<bool(long long offset, void* into, std::size_t n)> readAt;
};

struct ZipMember {
    std::string name;   // as stored, bytes unchanged
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    uint8_t system = 0;   // who made it: 3 for Unix attributes
    uint32_t attributes = 0;
};

enum class ZipStatus { ok, notZip, tooManyMembers, damaged };

// The number of members the end record declares (its Zip64 record where
// there is one), or -1 when there is no end record.
long long ZipDeclaredMembers(const ZipSource& source);

// The central directory: every member, refused (tooManyMembers, declared
// set) before any is read when more than maxMembers are declared.
ZipStatus ReadZipDirectory(const ZipSource& source, long long maxMembers, std::vector<ZipMember>& members,
                           long long& declared);

enum class ZipExtract { ok, damaged, tooLarge, writeFailed };

// A member's bytes handed to sink in pieces, at most limit of them (more:
// tooLarge, as soon as they are seen); size is the count handed on. A sink
// that returns false ends it (writeFailed). Encrypted members and methods
// other than stored (0) and deflate (8) are damaged.
ZipExtract ExtractZipMember(const ZipSource& source, const ZipMember& member, long long limit,
                            const std::function<bool(const uint8_t*, std::size_t)>& sink, long long& size);

}   // namespace kstimp
