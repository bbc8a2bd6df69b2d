/*
 * Reads a zip archive through the source's readAt callback, with zlib for inflating and checksums.
 * FindDirectory locates the central directory from the archive's end, ReadZipDirectory turns it
 * into a list of members, and ExtractZipMember streams one of those members to a sink. Extraction
 * needs the same source the member was listed from, since it starts at the member's stored offset.
 * Positions taken from the archive are checked against its size before they are read. The sink
 * gets bytes before the checksum is known, so what it received counts only when the result is ok.
 */
#include "kstimp/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kstimp {

namespace {

// Signatures as Little reads them: the bytes 50 4b 05 06 in the archive become 0x06054b50.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// Sizes of the records' fixed parts; names, extra fields and comments follow these and have
// lengths of their own.
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr uint16_t kEncrypted = 0x0001;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr std::size_t kChunk = 1 << 16;

uint64_t Little(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Whether [offset, offset + length) lies inside the archive.
bool Inside(const ZipSource& source, uint64_t offset, uint64_t length) {
    const auto size = uint64_t(source.size);
    // Written as a subtraction because offset + length can wrap. With size 100, offset 90 and
    // length 2^64 - 1, the sum would be 89 and pass; 100 - 90 leaves 10, and the length is
    // refused.
    return offset <= size && length <= size - offset;
}

bool ReadAt(const ZipSource& source, uint64_t offset, void* into, std::size_t n) {
    // Inside comes first, so the offset is at most the archive's size and the cast cannot make it
    // negative.
    return Inside(source, offset, n) && source.readAt((long long)offset, into, n);
}

// Where the directory is and how many members it has, from the end
// record (and the Zip64 one it points to).
struct Directory {
    // As the archive states them; ReadZipDirectory checks the count and the range before it uses
    // them.
    uint64_t members = 0;
    uint64_t offset = 0;
    uint64_t bytes = 0;
};

// The end record found from the archive's end: false when there is none.
// declared is what it says, for a refusal before the directory is read.
bool FindDirectory(const ZipSource& source, Directory& directory) {
    if (source.size < (long long)kEndBytes) {
        return false;
    }
    // 65577 bytes: the end record, the longest comment its 16-bit length allows, and a Zip64
    // locator in front.
    constexpr long long kTail = kEndBytes + 65535 + kLocatorBytes;
    const long long start = source.size > kTail ? source.size - kTail : 0;
    std::vector<uint8_t> tail(std::size_t(source.size - start));
    if (!ReadAt(source, uint64_t(start), tail.data(), tail.size())) {
        return false;
    }
    // Backwards, so the signature nearest the end wins. The decrement in the condition lets
    // position 0 be tested as well.
    for (std::size_t at = tail.size() - kEndBytes + 1; at-- > 0;) {
        if (Little(&tail[at], 4) != kEndSignature) {
            continue;
        }
        directory.members = Little(&tail[at + 10], 2);
        directory.bytes = Little(&tail[at + 12], 4);
        directory.offset = Little(&tail[at + 16], 4);
        // One field of all ones is enough to look for the Zip64 record. If there is no locator,
        // the three values are kept as ordinary numbers.
        const bool wide =
            directory.members == 0xFFFF || directory.bytes == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF;
        if (!wide || at < kLocatorBytes || Little(&tail[at - kLocatorBytes], 4) != kZip64LocatorSignature) {
            return true;
        }
        uint8_t record[kZip64EndBytes];
        const uint64_t where = Little(&tail[at - kLocatorBytes + 8], 8);
        if (!ReadAt(source, where, record, sizeof record) || Little(record, 4) != kZip64EndSignature) {
            return false;
        }
        // All three are replaced, even when just one was all ones, because the Zip64 record
        // carries the full set.
        directory.members = Little(record + 32, 8);
        directory.bytes = Little(record + 40, 8);
        directory.offset = Little(record + 48, 8);
        return true;
    }
    return false;
}

// The Zip64 extra field's values for the fields that hold all ones, in
// their order; false when the field is missing or short.
bool TakeZip64(const uint8_t* extra, std::size_t length, ZipMember& member, bool wideSize, bool wideCompressed,
               bool wideOffset) {
    if (!wideSize && !wideCompressed && !wideOffset) {
        return true;
    }
    // Walks the extra fields, each a 2-byte id, a 2-byte length and its data: a field with 8 bytes
    // of data moves at on by 12.
    for (std::size_t at = 0; at + 4 <= length;) {
        const uint64_t id = Little(extra + at, 2);
        const std::size_t fieldLength = std::size_t(Little(extra + at + 2, 2));
        if (at + 4 + fieldLength > length) {
            return false;
        }
        if (id == 0x0001) {
            const uint8_t* value = extra + at + 4;
            std::size_t left = fieldLength;
            // The field holds values only for what was all ones, so position depends on the flags:
            // if just the offset is wide, it is the first 8 bytes. The order is size, then
            // compressed size, unlike in the directory entry.
            for (auto [wide, field] :
                 {std::pair{wideSize, &member.size}, std::pair{wideCompressed, &member.compressedSize},
                  std::pair{wideOffset, &member.localOffset}}) {
                if (!wide) {
                    continue;
                }
                if (left < 8) {
                    return false;
                }
                *field = Little(value, 8);
                value += 8;
                left -= 8;
            }
            return true;
        }
        at += 4 + fieldLength;
    }
    // Without a Zip64 field the all-ones marker would be taken for a real size or offset, so the
    // member is refused.
    return false;
}

}   // namespace

long long ZipDeclaredMembers(const ZipSource& source) {
    Directory directory;
    if (!FindDirectory(source, directory)) {
        return -1;
    }
    // Clamped so that a huge count stays a large positive number and does not turn into the -1
    // used above.
    return directory.members > uint64_t(LLONG_MAX) ? LLONG_MAX : (long long)directory.members;
}

ZipStatus ReadZipDirectory(const ZipSource& source, long long maxMembers, std::vector<ZipMember>& members,
                           long long& declared) {
    members.clear();
    Directory directory;
    if (!FindDirectory(source, directory)) {
        return ZipStatus::notZip;
    }
    // Set before the refusal, so the caller can report the number; when no directory is found it
    // is left as it was.
    declared = directory.members > uint64_t(LLONG_MAX) ? LLONG_MAX : (long long)directory.members;
    if (declared > maxMembers) {
        return ZipStatus::tooManyMembers;
    }
    // The length sizes the buffer below, so it must fit the archive and stay within 64 MiB before
    // anything is allocated.
    if (!Inside(source, directory.offset, directory.bytes) || directory.bytes > uint64_t(64) << 20) {
        return ZipStatus::damaged;
    }
    std::vector<uint8_t> bytes(std::size_t(directory.bytes));
    if (!ReadAt(source, directory.offset, bytes.data(), bytes.size())) {
        return ZipStatus::damaged;
    }
    std::size_t at = 0;
    for (uint64_t i = 0; i < directory.members; ++i) {
        // The declared count must be backed by entries. With 3 members declared in 92 bytes, two
        // bare entries of 46 fit and the third is damaged.
        if (at + kCentralBytes > bytes.size() || Little(&bytes[at], 4) != kCentralSignature) {
            return ZipStatus::damaged;
        }
        const uint8_t* entry = &bytes[at];
        const std::size_t nameLength = std::size_t(Little(entry + 28, 2));
        const std::size_t extraLength = std::size_t(Little(entry + 30, 2));
        const std::size_t commentLength = std::size_t(Little(entry + 32, 2));
        // The three variable lengths are checked together, before the name and extra field are
        // read from behind the fixed part.
        if (at + kCentralBytes + nameLength + extraLength + commentLength > bytes.size()) {
            return ZipStatus::damaged;
        }
        ZipMember member;
        // The upper byte of the version field names the system that made the entry; it decides how
        // attributes is to be read.
        member.system = uint8_t(Little(entry + 5, 1));
        member.flags = uint16_t(Little(entry + 8, 2));
        member.method = uint16_t(Little(entry + 10, 2));
        member.crc = uint32_t(Little(entry + 16, 4));
        member.compressedSize = Little(entry + 20, 4);
        member.size = Little(entry + 24, 4);
        member.attributes = uint32_t(Little(entry + 38, 4));
        member.localOffset = Little(entry + 42, 4);
        member.name.assign(reinterpret_cast<const char*>(entry + kCentralBytes), nameLength);
        // The flags are worked out from the 32-bit values before the call, so TakeZip64 can
        // overwrite those fields as it goes.
        if (!TakeZip64(entry + kCentralBytes + nameLength, extraLength, member, member.size == 0xFFFFFFFF,
                       member.compressedSize == 0xFFFFFFFF, member.localOffset == 0xFFFFFFFF)) {
            return ZipStatus::damaged;
        }
        members.push_back(std::move(member));
        at += kCentralBytes + nameLength + extraLength + commentLength;
    }
    return ZipStatus::ok;
}

ZipExtract ExtractZipMember(const ZipSource& source, const ZipMember& member, long long limit,
                            const std::function<bool(const uint8_t*, std::size_t)>& sink, long long& size) {
    size = 0;
    if ((member.flags & kEncrypted) != 0 || (member.method != kStored && member.method != kDeflated)) {
        return ZipExtract::damaged;
    }
    uint8_t local[kLocalBytes];
    if (!ReadAt(source, member.localOffset, local, sizeof local) || Little(local, 4) != kLocalSignature) {
        return ZipExtract::damaged;
    }
    // Uses the local header's own lengths, as its extra field may differ from the directory's. A
    // header at 100 with a 12-byte name and no extra field puts the data at 142.
    const uint64_t start = member.localOffset + kLocalBytes + Little(local + 26, 2) + Little(local + 28, 2);
    if (!Inside(source, start, member.compressedSize)) {
        return ZipExtract::damaged;
    }
    // Stored bytes are copied as they are, so two different sizes contradict each other.
    if (member.method == kStored && member.compressedSize != member.size) {
        return ZipExtract::damaged;
    }
    std::vector<uint8_t> in(kChunk);
    std::vector<uint8_t> out(kChunk);
    uLong crc = crc32(0, nullptr, 0);
    // Hands on n bytes of the member, counting them against the limit.
    auto give = [&](const uint8_t* bytes, std::size_t n) {
        // A round of inflate may produce nothing; the sink is not called for it.
        if (n == 0) {
            return ZipExtract::ok;
        }
        size += (long long)n;
        // Checked before the sink is called, so it is handed at most limit bytes in all, whatever
        // size the member states.
        if (size > limit) {
            return ZipExtract::tooLarge;
        }
        crc = crc32(crc, bytes, uInt(n));
        return sink(bytes, n) ? ZipExtract::ok : ZipExtract::writeFailed;
    };
    uint64_t offset = start;
    uint64_t left = member.compressedSize;
    if (member.method == kStored) {
        while (left > 0) {
            const std::size_t n = std::size_t(std::min<uint64_t>(left, in.size()));
            if (!ReadAt(source, offset, in.data(), n)) {
                return ZipExtract::damaged;
            }
            if (const ZipExtract given = give(in.data(), n); given != ZipExtract::ok) {
                return given;
            }
            offset += n;
            left -= n;
        }
    } else {
        z_stream stream{};
        // Negative window bits select raw deflate: zip members carry no zlib header or trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return ZipExtract::damaged;
        }
        // Frees zlib's state on each way out of this block, the early returns included.
        struct End {
            z_stream* stream;
            ~End() { inflateEnd(stream); }
        } end{&stream};
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // Refilled only once the input is used up. When the output buffer fills first, the
            // rest of the input stays in place for the next round.
            if (stream.avail_in == 0 && left > 0) {
                const std::size_t n = std::size_t(std::min<uint64_t>(left, in.size()));
                if (!ReadAt(source, offset, in.data(), n)) {
                    return ZipExtract::damaged;
                }
                offset += n;
                left -= n;
                stream.next_in = in.data();
                stream.avail_in = uInt(n);
            }
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR: no progress was possible, so the member's bytes
            // ended before its stream did.
            if (status != Z_OK && status != Z_STREAM_END) {
                return ZipExtract::damaged;
            }
            // What this round produced: with 65036 of the 65536 bytes still free, 500 are handed
            // on.
            if (const ZipExtract given = give(out.data(), out.size() - stream.avail_out); given != ZipExtract::ok) {
                return given;
            }
        }
    }
    // Covers both methods. A mismatch is found only after the sink has taken the bytes, so the
    // caller must discard them on damaged.
    if (uint64_t(size) != member.size || uint32_t(crc) != member.crc) {
        return ZipExtract::damaged;
    }
    return ZipExtract::ok;
}

}   // namespace kstimp
