// The read marks' record: its bytes, and the name of each caller's file.
// Pure functions over bytes and values; the file itself is the store's.
#include "door/read_marks_record.h"

#include <algorithm>
#include <cstdio>

namespace marks {

namespace {

// These four bytes open each record, and decoding refuses bytes that start otherwise.
constexpr std::string_view kMagic = "KRM1";
constexpr std::size_t kMaxDateLength = 10;
constexpr uint8_t kOpenedFlag = 1;

std::string_view TrimmedRight(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// Writes the low bytes of value, lowest first: 0x1234 in 2 bytes goes out as 34 12. Higher bits
// are dropped without notice, so the caller keeps value within the width; bytes may be 8 at most,
// the size of the buffer.
void Put(std::string& out, uint64_t value, int bytes) {
    char little[8];
    for (int i = 0; i < bytes; ++i) little[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.append(little, static_cast<std::size_t>(bytes));
}

// Reads from a view, failing once it runs out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // When too few bytes are left, value and position stay as they were. The position never passes
    // the end, so the subtraction cannot wrap.
    bool Take(int count, uint64_t& value) {
        if (bytes_.size() - at_ < static_cast<std::size_t>(count)) return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            // Without the unsigned cast a byte of 0x80 or more could be sign-extended and set
            // every higher bit.
            value |= uint64_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        }
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    bool TakeText(std::size_t count, std::string& text) {
        if (bytes_.size() - at_ < count) return false;
        text.assign(bytes_.substr(at_, count));
        at_ += count;
        return true;
    }
    std::size_t At() const { return at_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

bool PlainDate(std::string_view date) {
    return date.size() <= kMaxDateLength &&
           std::all_of(date.begin(), date.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}   // namespace

// The seed lets a hash be continued: hashing b with the hash of a as seed equals hashing a and b
// joined, which HeadlineHash relies on. Empty bytes give the seed back. File names and stored
// headlines depend on these values, so a change here orphans existing records.
uint64_t Hash64(std::string_view bytes, uint64_t seed) {
    uint64_t hash = seed;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

uint64_t IdentityHash(const Identity& identity) {
    if (identity.local) return Hash64("kestrel-reader:local");
    // The BBS may show the name in another case or with blanks around it.
    std::string_view name = identity.name;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    name = TrimmedRight(name);
    // The colon after the number keeps record 1 with name "2x" apart from record 12 with name "x".
    std::string key = "kestrel-reader:user:" + std::to_string(identity.userRecord) + ":";
    // Only ASCII letters are lowered, whatever the locale; other bytes go in as they are.
    for (char c : name) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return Hash64(key);
}

std::string RecordFileName(const Identity& identity) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.krm", static_cast<unsigned long long>(IdentityHash(identity)));
    return name;
}

std::string OldRecordFileName(const Identity& identity) {
    if (identity.local || identity.name.size() <= kOldNameCut) return {};
    Identity cut = identity;
    cut.name.resize(kOldNameCut);
    std::string old = RecordFileName(cut);
    // A 63-letter name followed by blanks is longer than the cut, yet trims to the same key; there
    // is then no second file to look for.
    return old == RecordFileName(identity) ? std::string() : old;
}

bool DayMarks::Saw(uint64_t headline) const { return lookup_.count(headline) != 0; }

// The vector keeps the order and the set answers Saw, so both must change together. A headline
// added to seen directly would be unknown to Saw.
bool DayMarks::AddSeen(uint64_t headline) {
    if (!lookup_.insert(headline).second) return false;
    seen.push_back(headline);
    if (seen.size() > kMaxSeenPerDay) {
        const std::size_t over = seen.size() - kMaxSeenPerDay;
        // The set is cleared first, while the vector still holds the hashes to drop. A headline
        // dropped here counts as unseen again.
        for (std::size_t i = 0; i < over; ++i) lookup_.erase(seen[i]);
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(over));
    }
    return true;
}

DayMarks* Record::Day(std::string_view date) {
    for (DayMarks& day : days) {
        if (day.date == date) return &day;
    }
    return nullptr;
}

const DayMarks* Record::Day(std::string_view date) const {
    for (const DayMarks& day : days) {
        if (day.date == date) return &day;
    }
    return nullptr;
}

// The reference holds only until another day is added or removed, since the vector may move its
// elements.
DayMarks& Record::AddDay(std::string_view date) {
    if (DayMarks* day = Day(date)) return *day;
    days.emplace_back();
    days.back().date = std::string(date.substr(0, kMaxDateLength));
    return days.back();
}

std::string EncodeRecord(const Record& record) {
    std::string out(kMagic);
    std::size_t size = kMagic.size() + 5;
    // A day takes at most 15 bytes besides its hashes (1 + 10 + 1 + 1 + 2), so 16 is enough.
    for (const DayMarks& day : record.days) size += 16 + 8 * std::min(day.seen.size(), kMaxSeenPerDay);
    out.reserve(size);
    // Days at the front are left out beyond the limit: with 10 days, first is 2 and the last 8 are
    // written.
    const std::size_t first = record.days.size() > kMaxDays ? record.days.size() - kMaxDays : 0;
    Put(out, record.days.size() - first, 1);
    for (std::size_t d = first; d < record.days.size(); ++d) {
        const DayMarks& day = record.days[d];
        const std::string_view date = std::string_view(day.date).substr(0, kMaxDateLength);
        Put(out, date.size(), 1);
        out += date;
        Put(out, day.opened ? kOpenedFlag : 0, 1);
        Put(out, day.sections, 1);
        const std::size_t skip = day.seen.size() > kMaxSeenPerDay ? day.seen.size() - kMaxSeenPerDay : 0;
        Put(out, day.seen.size() - skip, 2);
        for (std::size_t i = skip; i < day.seen.size(); ++i) Put(out, day.seen[i], 8);
    }
    Put(out, Hash64(out) & 0xFFFFFFFFu, 4);
    return out;
}

bool DecodeRecord(std::string_view bytes, Record& record) {
    record = Record{};
    // The least is 9 bytes: magic, day count and checksum. This also keeps the subtraction of 4
    // below from wrapping.
    if (bytes.size() < kMagic.size() + 5 || bytes.size() > kMaxRecordBytes ||
        bytes.substr(0, kMagic.size()) != kMagic) {
        return false;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader sum(bytes.substr(body.size()));
    uint64_t stored = 0;
    if (!sum.Take(4, stored) || stored != (Hash64(body) & 0xFFFFFFFFu)) return false;

    Reader in(body.substr(kMagic.size()));
    uint64_t dayCount = 0;
    if (!in.Take(1, dayCount) || dayCount > kMaxDays) return false;
    // Days are gathered apart, so a failure halfway leaves the caller's record empty rather than
    // half filled.
    Record read;
    for (uint64_t d = 0; d < dayCount; ++d) {
        uint64_t length = 0, flags = 0, sections = 0, count = 0;
        std::string date;
        // The order matters: the length is checked before it is used to take the text.
        if (!in.Take(1, length) || length > kMaxDateLength || !in.TakeText(length, date) || !PlainDate(date) ||
            !in.Take(1, flags) || !in.Take(1, sections) || !in.Take(2, count) || count > kMaxSeenPerDay) {
            return false;
        }
        // A date that occurs twice is joined into one day.
        DayMarks& day = read.AddDay(date);
        day.opened = day.opened || (flags & kOpenedFlag) != 0;
        day.sections = static_cast<uint8_t>(day.sections | sections);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t headline = 0;
            if (!in.Take(8, headline)) return false;
            day.AddSeen(headline);
        }
    }
    if (!in.AtEnd()) return false;
    record = std::move(read);
    return true;
}

// Headlines new to into are appended after its own, so they count as the newer ones. With 1248
// there and 5 more added, the 3 oldest of into go. SaveReadMarks therefore merges this session's
// marks into the file's.
void MergeRecord(Record& into, const Record& from) {
    for (const DayMarks& theirs : from.days) {
        DayMarks& day = into.AddDay(theirs.date);
        day.opened = day.opened || theirs.opened;
        day.sections = static_cast<uint8_t>(day.sections | theirs.sections);
        for (uint64_t headline : theirs.seen) day.AddSeen(headline);
    }
}

// Dates must match exactly; an empty list removes every day.
void PruneRecord(Record& record, const std::vector<std::string>& keptDates) {
    std::erase_if(record.days, [&](const DayMarks& day) {
        return std::find(keptDates.begin(), keptDates.end(), day.date) == keptDates.end();
    });
}
}   // namespace marks
