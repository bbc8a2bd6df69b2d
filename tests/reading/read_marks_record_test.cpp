// The read marks' record: its bytes, and the file name each caller gets.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/read_marks_record.h"

namespace reading_test {
namespace {

// --- The record's bytes --------------------------------------------------

marks::Record TwoDays() {
    marks::Record record;
    marks::DayMarks& today = record.AddDay("12/21/2026");
    today.opened = true;
    today.sections = 0x05;
    today.AddSeen(11);
    today.AddSeen(22);
    record.AddDay("12/20/2026").AddSeen(33);
    return record;
}

TEST(ReadMarksRecord, RoundTrip) {
    const std::string bytes = marks::EncodeRecord(TwoDays());
    marks::Record back;
    ASSERT_TRUE(marks::DecodeRecord(bytes, back));
    ASSERT_EQ(back.days.size(), 2u);
    EXPECT_EQ(back.days[0].date, "12/21/2026");
    EXPECT_TRUE(back.days[0].opened);
    EXPECT_EQ(back.days[0].sections, 0x05);
    EXPECT_EQ(back.days[0].seen, (std::vector<uint64_t>{11, 22}));
    EXPECT_TRUE(back.days[0].Saw(22));
    EXPECT_FALSE(back.days[1].opened);
    EXPECT_TRUE(back.days[1].Saw(33));
    EXPECT_EQ(marks::EncodeRecord(back), bytes);
}

// Whatever happened to the file, it is either the record or refused.
TEST(ReadMarksRecord, DamageIsRefused) {
    const std::string good = marks::EncodeRecord(TwoDays());
    std::vector<std::string> damaged = {
        "",
        "KRM1",
        good.substr(0, good.size() - 1),
        good + "x",
        "KRM2" + good.substr(4),
        std::string(good.size(), '\0'),
    };
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
        damaged.push_back(flipped);
    }
    for (const std::string& bytes : damaged) {
        marks::Record record = TwoDays();
        EXPECT_FALSE(marks::DecodeRecord(bytes, record)) << bytes.size();
        EXPECT_TRUE(record.days.empty());
    }
}

TEST(ReadMarksRecord, BoundedPerDay) {
    marks::DayMarks day;
    for (uint64_t h = 1; h <= marks::kMaxSeenPerDay + 10; ++h) day.AddSeen(h);
    EXPECT_EQ(day.seen.size(), marks::kMaxSeenPerDay);
    EXPECT_FALSE(day.Saw(10));   // the oldest went
    EXPECT_TRUE(day.Saw(11));
    EXPECT_TRUE(day.Saw(marks::kMaxSeenPerDay + 10));
    marks::Record record;
    record.days.push_back(day);
    // A few KB a day: 8 bytes a headline and a handful for the day.
    EXPECT_LE(marks::EncodeRecord(record).size(), marks::kMaxSeenPerDay * 8 + 32);
}

TEST(ReadMarksRecord, MergeIsTheUnionAndPruneKeepsTheKeptDays) {
    marks::Record mine = TwoDays();
    marks::Record theirs;
    marks::DayMarks& day = theirs.AddDay("12/21/2026");
    day.sections = 0x10;
    day.AddSeen(22);
    day.AddSeen(44);
    theirs.AddDay("12/19/2026").opened = true;
    marks::MergeRecord(theirs, mine);
    const marks::DayMarks* today = theirs.Day("12/21/2026");
    ASSERT_NE(today, nullptr);
    EXPECT_TRUE(today->opened);
    EXPECT_EQ(today->sections, 0x15);
    EXPECT_EQ(today->seen, (std::vector<uint64_t>{22, 44, 11}));
    marks::PruneRecord(theirs, {"12/21/2026", "12/22/2026"});
    ASSERT_EQ(theirs.days.size(), 1u);
    EXPECT_EQ(theirs.days[0].date, "12/21/2026");
}

// --- Who the caller is ---------------------------------------------------

TEST(ReadMarksIdentity, ANameNeverNamesAPath) {
    const std::vector<std::string> names = {
        "../../etc/passwd",    "/tmp/x", "a/b\\c", std::string("ctl\x01\x1b[2J\r\n\0z", 12), "", ".", "..",
        std::string(200, 'z'),
    };
    std::vector<std::string> files;
    for (const std::string& name : names) {
        const std::string file = marks::RecordFileName({.local = false, .userRecord = 7, .name = name});
        ASSERT_EQ(file.size(), 20u) << file;
        EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), 16u) << file;
        EXPECT_EQ(file.substr(16), ".krm");
        files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());
}

TEST(ReadMarksIdentity, StableAndDistinct) {
    const marks::Identity tester{.local = false, .userRecord = 12, .name = "Tester"};
    EXPECT_EQ(marks::RecordFileName(tester), marks::RecordFileName({false, 12, " TESTER "}));
    EXPECT_NE(marks::RecordFileName(tester), marks::RecordFileName({false, 13, "Tester"}));
    EXPECT_NE(marks::RecordFileName(tester), marks::RecordFileName({false, 12, "Other"}));
    EXPECT_NE(marks::RecordFileName(tester), marks::RecordFileName({true, 0, ""}));
    EXPECT_EQ(marks::RecordFileName({true, 0, ""}), marks::RecordFileName({true, 5, "whoever"}));
    // The same on every host and every run.
    EXPECT_EQ(marks::Hash64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(marks::Hash64("a"), 0xaf63dc4c8601ec8cULL);
}

// The whole name is hashed: two callers alike in their first 63 bytes
// (the kit's field) are two records. A name of 63 bytes or fewer keeps the
// record name it always had; a longer one knows the name it had while names
// were cut, to be read when its own is not there yet.
TEST(ReadMarksIdentity, TheWholeNameCountsAndShortNamesKeepTheirRecord) {
    EXPECT_EQ(marks::RecordFileName({false, 12, "Tester"}), "3a5e0acd91b8c092.krm");
    const std::string stem(63, 'n');
    struct NameCase {
        std::string name;
        bool hasOldName;
    };
    for (const NameCase& c :
         {NameCase{"", false}, NameCase{"Tester", false}, NameCase{stem, false}, NameCase{stem + "   ", false},
          NameCase{stem + "a", true}, NameCase{stem + " Junior", true}, NameCase{std::string(300, 'x'), true}}) {
        const marks::Identity who{.local = false, .userRecord = 0, .name = c.name};
        const std::string old = marks::OldRecordFileName(who);
        EXPECT_EQ(!old.empty(), c.hasOldName) << c.name.size();
        if (c.hasOldName) {
            EXPECT_EQ(old, marks::RecordFileName({false, 0, c.name.substr(0, 63)}));
            EXPECT_NE(old, marks::RecordFileName(who));
        }
    }
    EXPECT_NE(marks::RecordFileName({false, 0, stem + "a"}), marks::RecordFileName({false, 0, stem + "b"}));
    EXPECT_EQ(marks::OldRecordFileName({true, 0, std::string(80, 'x')}), "");
}

}   // namespace
}   // namespace reading_test
