// The caller's user record number, which only the read marks use: read
// where the format has one, 0 otherwise, and never a reason to refuse a file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "door/kit/drop_file.h"

namespace kit {
namespace {

// Line numbers are 1-based. A line missing from the map still gets its CR LF, so count alone sets
// the length: {{2, "x"}} with count 3 gives an empty line, "x" and another empty line. A key above
// count is dropped.
std::string Lines(const std::map<int, std::string>& lines, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        const auto it = lines.find(i);
        if (it != lines.end()) text += it->second;
        text += "\r\n";
    }
    return text;
}

std::string Door32(const std::string& record) {
    return Lines({{1, "2"}, {2, "5"}, {3, "38400"}, {4, "BBS"}, {5, record}, {6, "John Smith"}, {9, "45"}}, 11);
}

std::string DoorSys(const std::string& record) {
    return Lines({{1, "COM1:"}, {2, "19200"}, {10, "Jane Doe"}, {18, "3600"}, {26, record}}, 52);
}

struct RecordCase {
    const char* field;
    int32_t expected;
};

class UserRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(UserRecordTest, BothFormats) {
    for (const bool doorSys : {false, true}) {
        DropFileInfo info;
        std::string error;
        const std::string text = doorSys ? DoorSys(GetParam().field) : Door32(GetParam().field);
        // Parsing must succeed even for a field like "seven"; only then is the number worth
        // comparing.
        ASSERT_TRUE(doorSys ? ParseDoorSys(text, info, error) : ParseDoor32(text, info, error)) << error;
        EXPECT_EQ(info.userRecord, GetParam().expected) << GetParam().field << (doorSys ? " DOOR.SYS" : " DOOR32.SYS");
    }
}

// Blanks around the number are accepted, but "12x" gives 0 rather than 12. 2147483647 is the
// largest int32_t, and the longer number beyond it gives 0 instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Fields, UserRecordTest,
                         ::testing::Values(RecordCase{"7", 7}, RecordCase{" 1234 ", 1234}, RecordCase{"", 0},
                                           RecordCase{"seven", 0}, RecordCase{"-3", 0}, RecordCase{"12x", 0},
                                           RecordCase{"2147483647", 2147483647}, RecordCase{"99999999999999", 0}));

TEST(UserRecord, DorinfoHasNone) {
    DropFileInfo info;
    std::string error;
    const std::string text = Lines({{4, "COM1"}, {5, "2400 BAUD,N,8,1"}, {7, "JOHN"}, {8, "SMITH"}, {12, "30"}}, 13);
    ASSERT_TRUE(ParseDorinfo(text, 1, info, error)) << error;
    EXPECT_EQ(info.userRecord, 0);
}

}   // namespace
}   // namespace kit
