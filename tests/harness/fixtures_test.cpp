// The files tests set up: they must be what the door and SETUP read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/reader_config.h"
#include "tests/support/harness.h"

namespace {

// Splits text at each terminator and keeps an unterminated tail as the last line. A terminator at
// the very end adds no empty line, but two in a row do: "a\r\n\r\nb" gives "a", "" and "b", and
// empty text gives no lines. The terminator must not be empty, or the search would never move on.
std::vector<std::string> Lines(const std::string& text, const std::string& end = "\r\n") {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size()) {
        lines.push_back(text.substr(from, at - from));
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

TEST(TempDir, RemovedWithEverythingInIt) {
    std::string path;
    {
        // The inner scope runs the destructor before the last check; path is a copy that outlives
        // the directory.
        harness::TempDir dir;
        path = dir.Path();
        ASSERT_TRUE(harness::MakeDirectories(dir.File("a/b")));
        ASSERT_TRUE(harness::WriteFile(dir.File("a/b/c"), "x"));
        EXPECT_EQ(harness::ReadFile(dir.File("a/b/c")), "x");
        EXPECT_EQ(dir.File("KSTREAD.CFG"), path + "/KSTREAD.CFG");
    }
    EXPECT_FALSE(harness::FileExists(path));
}

TEST(MakePacket, FiveSectionsWithTheDateOnTheThirdLine) {
    harness::TempDir dir;
    // "p" has not been created yet, so MakePacket must make the directory as well as the files.
    ASSERT_TRUE(harness::MakePacket(dir.File("p"), "DEC 21, 2026"));
    for (int section = 0; section < 5; ++section) {
        const auto lines = Lines(harness::ReadFile(dir.File("p/") + harness::kSectionFiles[section]));
        // ASSERT, not EXPECT: the indexes below need all seven lines. They count from 0, so
        // lines[2] is the third line.
        ASSERT_EQ(lines.size(), 7u) << harness::kSectionFiles[section];
        EXPECT_EQ(lines[2], "DEC 21, 2026");
        EXPECT_EQ(lines[4], "");
        EXPECT_EQ(lines[5], harness::SectionHeadline(section));
        EXPECT_EQ(lines[6], harness::SectionStory(section));
    }
    EXPECT_EQ(harness::SectionHeadline(2), "SPORTSLINE HEADLINE");
    EXPECT_FALSE(harness::FileExists(dir.File("p/MOVIES")));
    EXPECT_FALSE(harness::FileExists(dir.File("p/BOXOFF")));
    EXPECT_FALSE(harness::FileExists(dir.File("p/KESTREL.ZIP")));
}

// The maps and the missing list are keyed by section number from 0: 1 is MONYLINE, 3 LIFELINE, 4
// WTHRLINE. Section 0 is left alone and must still get its default text.
TEST(MakePacket, OptionalFilesBodiesAndGaps) {
    harness::TempDir dir;
    ASSERT_TRUE(harness::MakePacket(dir.Path(), "JAN 5, 1995",
                                    {.movies = "film\r\n",
                                     .boxoff = "",
                                     .zip = "PK\x03\x04",
                                     .bodies = {{1, "\r\nONLY THIS\r\n"}},
                                     .wholeFiles = {{3, "two\r\nlines\r\n"}},
                                     .missing = {4},
                                     .lineEnd = "\n"}));
    EXPECT_EQ(harness::ReadFile(dir.File("MOVIES")), "film\r\n");
    // An empty string asks for an empty file, which differs from leaving the option out and
    // getting no file.
    EXPECT_TRUE(harness::FileExists(dir.File("BOXOFF")));
    EXPECT_EQ(harness::ReadFile(dir.File("KESTREL.ZIP")), "PK\x03\x04");
    // lineEnd shapes the four generated header lines only. The body follows them byte for byte, so
    // its own CR LF pairs stay.
    EXPECT_EQ(harness::ReadFile(dir.File("MONYLINE.KST")),
              "KESTREL NEWS SERVICE\nMONEYLINE\nJAN 5, 1995\n--------\n\r\nONLY THIS\r\n");
    EXPECT_EQ(harness::ReadFile(dir.File("LIFELINE.KST")), "two\r\nlines\r\n");
    EXPECT_FALSE(harness::FileExists(dir.File("WTHRLINE.KST")));
    EXPECT_EQ(Lines(harness::ReadFile(dir.File("NEWSLINE.KST")), "\n").size(), 7u);
}

// A slot is 66 bytes, 65 characters and a NUL: slot 0 starts at 8 and slot 1 at 8 + 66 = 74. Five
// slots end at 8 + 5 * 66 = 338, where the transfer command starts.
TEST(WriteConfig, SlotsAndFieldsAtTheirOffsets) {
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteConfig(dir.Path(), {"/tmp/a", "/tmp/b/"},
                                     {.downloadEnabled = 0, .transferCommand = "/usr/bin/kstdsz"}));
    const std::string bytes = harness::ReadFile(dir.File("KSTREAD.CFG"));
    ASSERT_EQ(bytes.size(), kReaderConfigSize);
    // The explicit length is needed because a string built from the bare literal would stop at the
    // first NUL.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\0\0", 2));   // download off
    EXPECT_EQ(bytes.substr(6, 2), std::string("\2\0", 2));   // two packets kept
    // WriteConfig adds the closing slash to "/tmp/a" but does not double the one in "/tmp/b/".
    // Both come to seven characters and a NUL.
    EXPECT_EQ(bytes.substr(8, 8), std::string("/tmp/a/\0", 8));
    EXPECT_EQ(bytes.substr(74, 8), std::string("/tmp/b/\0", 8));
    EXPECT_EQ(bytes.substr(338, 16), std::string("/usr/bin/kstdsz\0", 16));
}

TEST(WriteConfig, EditHasTheLastWord) {
    harness::TempDir dir;
    // issuesKept = 9 replaces the count otherwise taken from the directory list, and the
    // callback's change must reach the written bytes.
    ASSERT_TRUE(
        harness::WriteConfig(dir.Path(), {""}, {.issuesKept = 9, .edit = [](ReaderConfig& c) { c.swapEnabled = 0; }}));
    const std::string bytes = harness::ReadFile(dir.File("KSTREAD.CFG"));
    ASSERT_EQ(bytes.size(), kReaderConfigSize);
    EXPECT_EQ(bytes.substr(2, 2), std::string("\0\0", 2));
    EXPECT_EQ(bytes.substr(6, 2), std::string("\x09\0", 2));
    EXPECT_EQ(bytes[8], '\0');   // an empty slot stays empty
}

TEST(DropFiles, Door32SysHasElevenLines) {
    harness::TempDir dir;
    // The three values differ from one another, so fields written in the wrong order would show.
    ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), {.handle = 7, .minutesLeft = 42, .emulation = 3}));
    const auto lines = Lines(harness::ReadFile(dir.File("DOOR32.SYS")));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "2");
    EXPECT_EQ(lines[1], "7");
    EXPECT_EQ(lines[2], "38400");
    EXPECT_EQ(lines[8], "42");
    EXPECT_EQ(lines[9], "3");
    EXPECT_EQ(lines[10], "1");
}

TEST(DropFiles, DoorSysHasFiftyTwoLines) {
    harness::TempDir dir;
    ASSERT_TRUE(
        harness::WriteDoorSys(dir.File("DOOR.SYS"), {.realName = "Ann Caller", .alias = "ann", .minutesLeft = 30}));
    const auto lines = Lines(harness::ReadFile(dir.File("DOOR.SYS")));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[0], "COM1:");
    EXPECT_EQ(lines[9], "Ann Caller");
    // The time left is written twice, in seconds and then in minutes: 30 * 60 = 1800.
    EXPECT_EQ(lines[17], "1800");
    EXPECT_EQ(lines[18], "30");
    EXPECT_EQ(lines[19], "GR");
    EXPECT_EQ(lines[20], "24");
    EXPECT_EQ(lines[35], "ann");

    // A baud rate of 0 stands for a local call and turns the port into COM0:, while emulation 0
    // turns GR into NG.
    ASSERT_TRUE(harness::WriteDoorSys(dir.File("LOCAL.SYS"), {.baud = 0, .emulation = 0}));
    const auto local = Lines(harness::ReadFile(dir.File("LOCAL.SYS")));
    EXPECT_EQ(local[0], "COM0:");
    EXPECT_EQ(local[19], "NG");
}

}   // namespace
