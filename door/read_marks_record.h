// The read marks' record: one caller's days, sections and headlines seen,
// as bytes and back, and the name of the caller's file. Pure: nothing here
// touches a file or the door's state (door/read_marks_store.h does).
//
// The bytes, integers little-endian: "KRM1"; the number of days (1 byte);
// for each day its date's length (1) and date, a flags byte (1: opened),
// the sections' bits (1) and the number of headlines seen (2), then each
// headline's hash (8); last the low 32 bits of Hash64 of all before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace marks {

// Who the caller is: the BBS's user record number (0 where the drop file
// has none) and name; local is the sysop's own reader (LOCAL).
struct Identity {
    bool local = false;
    int32_t userRecord = 0;
    std::string name;
};

// A stable 64-bit hash (FNV-1a): the same caller always gets the same
// record, whatever bytes the name holds.
uint64_t Hash64(std::string_view bytes, uint64_t seed = 0xcbf29ce484222325ULL);
uint64_t IdentityHash(const Identity& identity);
// "<16 hex digits>.krm".
std::string RecordFileName(const Identity& identity);
// The name a record had while names were cut to their first 63 bytes
// before the hash: empty for a name that was never cut (its record's name
// is the same as ever).
inline constexpr std::size_t kOldNameCut = 63;
std::string OldRecordFileName(const Identity& identity);

// One packet day as the caller has seen it.
struct DayMarks {
    std::string date;             // the packet's date, MM/DD/YYYY
    bool opened = false;          // a section of it was read
    uint8_t sections = 0;         // bit i: section file i opened (5 MOVIES, 6 BOXOFF)
    std::vector<uint64_t> seen;   // headlines shown on a page, oldest first

    bool Saw(uint64_t headline) const;
    // False when it was there already. The oldest go beyond kMaxSeenPerDay.
    bool AddSeen(uint64_t headline);

private:
    std::unordered_set<uint64_t> lookup_;
};

struct Record {
    std::vector<DayMarks> days;
    DayMarks* Day(std::string_view date);
    const DayMarks* Day(std::string_view date) const;
    DayMarks& AddDay(std::string_view date);
};

// Bounds: a day keeps at most as many headlines as a packet can hold (five
// sections of 500 lines, a blank before each headline: 10 KB), a record at
// most this many days (more than the five packets kept).
inline constexpr std::size_t kMaxSeenPerDay = 1250;
inline constexpr std::size_t kMaxDays = 8;
inline constexpr std::size_t kMaxRecordBytes = 128 * 1024;

std::string EncodeRecord(const Record& record);
// False for anything but a whole, undamaged record (record left empty).
bool DecodeRecord(std::string_view bytes, Record& record);
// Everything from adds to into: days, opened flags, headlines.
void MergeRecord(Record& into, const Record& from);
// Only the days of kept packets stay.
void PruneRecord(Record& record, const std::vector<std::string>& keptDates);

}   // namespace marks
