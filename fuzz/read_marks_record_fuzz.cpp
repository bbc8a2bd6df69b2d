// DecodeRecord over any bytes, and the record's file name over any name.
//
// Input: byte 0 flags; the rest is the record's bytes. With bit 0 set the
// check sum is put after them here, so that the fuzzer reaches the days
// and headlines rather than stop at a sum it cannot guess. The same bytes
// are also a caller's name.
//
// A record read is within its bounds, encodes to bytes that read back to
// the same bytes, and stays as it is when merged with itself; a record
// refused is left empty; a name gives "<16 hex digits>.krm" and nothing
// else.
#include <string>
#include <string_view>

#include "door/read_marks_record.h"
#include "fuzz/fuzz_support.h"

namespace {

void CheckRead(const marks::Record& record) {
    FUZZ_CHECK(record.days.size() <= marks::kMaxDays);
    for (const marks::DayMarks& day : record.days) {
        FUZZ_CHECK(day.date.size() <= 10);
        FUZZ_CHECK(day.seen.size() <= marks::kMaxSeenPerDay);
        for (uint64_t headline : day.seen) FUZZ_CHECK(day.Saw(headline));
    }
    const std::string bytes = marks::EncodeRecord(record);
    FUZZ_CHECK(bytes.size() <= marks::kMaxRecordBytes);
    marks::Record again;
    FUZZ_CHECK(marks::DecodeRecord(bytes, again));
    FUZZ_CHECK(marks::EncodeRecord(again) == bytes);
    marks::Record merged = record;
    marks::MergeRecord(merged, record);
    FUZZ_CHECK(marks::EncodeRecord(merged) == bytes);
}

void CheckName(std::string_view name) {
    const std::string file = marks::RecordFileName({.local = false, .userRecord = 1, .name = std::string(name)});
    FUZZ_CHECK(file.size() == 20);
    FUZZ_CHECK(file.find_first_not_of("0123456789abcdef") == 16);
    FUZZ_CHECK(file.substr(16) == ".krm");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool seal = (data[0] & 1) != 0;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (seal) {
        const uint64_t sum = marks::Hash64(bytes) & 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
    }
    marks::Record record;
    record.AddDay("01/01/2000").AddSeen(1);
    if (marks::DecodeRecord(bytes, record)) {
        CheckRead(record);
    } else {
        FUZZ_CHECK(record.days.empty());
    }
    CheckName(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
