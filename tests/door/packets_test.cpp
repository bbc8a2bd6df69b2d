/*
 * Checks how a packet's date is read from its news file, how the scan fills the packet table and
 * how two optional files decide the section code. The tests build packet directories under a
 * temporary directory and store their paths in the global readerConfig. The functions under test
 * then read those paths and leave their results in the caller's buffer or in the global packets.
 * Directories and slots must therefore be in place before the call.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/screens.h"
#include "tests/support/fixtures.h"
#include "tests/support/packet_dates.h"

namespace {

class PacketStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both globals outlive a test, so they are cleared here. The zeros also end the paths that
        // SetSlot copies in.
        readerConfig = {};
        packets = {};
    }
    void SetSlot(int slot, const std::string& directory) {
        std::string value = harness::DirSlot(directory);
        // Strictly less keeps one zero byte after the path, since copy adds none.
        ASSERT_LT(value.size(), sizeof readerConfig.packetDirs[slot]);
        value.copy(readerConfig.packetDirs[slot], value.size());
    }
    std::string SlotPath(int slot) { return dir.File("slot" + std::to_string(slot)); }
    // A second call for the same slot adds another file and stores the same path again, which lets
    // a test put two spellings of the name side by side.
    void WriteNewsLine(int slot, const std::string& bytes, const char* name = "NEWSLINE.KST") {
        harness::MakeDirectories(SlotPath(slot));
        ASSERT_TRUE(harness::WriteFile(SlotPath(slot) + "/" + name, bytes));
        SetSlot(slot, SlotPath(slot));
    }
    std::string DateOf(int slot) {
        // The buffer holds ten characters and the zero. It starts with other text so that an empty
        // result proves that ReadPacketDate cleared it.
        char out[11] = "garbage!!";
        ReadPacketDate(static_cast<int16_t>(slot), out);
        return out;
    }

    harness::TempDir dir;
};

class PacketDateTest : public PacketStoreTest, public ::testing::WithParamInterface<harness::PacketDateCase> {};

TEST_P(PacketDateTest, ThirdLineGivesDate) {
    WriteNewsLine(0, GetParam().file);
    EXPECT_EQ(DateOf(0), GetParam().date);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketDateTest, ::testing::ValuesIn(harness::kPacketDateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacketStoreTest, MissingFileGivesNoDate) {
    harness::MakeDirectories(SlotPath(0));
    SetSlot(0, SlotPath(0));
    EXPECT_EQ(DateOf(0), "");
}

TEST_F(PacketStoreTest, LowerCaseFileNameIsFound) {
    WriteNewsLine(0, "h1\r\nh2\r\nJUN 2, 2026\r\n", "newsline.kst");
    EXPECT_EQ(DateOf(0), "06/02/2026");
}

TEST_F(PacketStoreTest, ExactNameWinsOverOtherCase) {
    WriteNewsLine(0, "h1\r\nh2\r\nJUN 2, 2026\r\n", "newsline.kst");
    // The two files carry different months, so the date tells which one was read.
    WriteNewsLine(0, "h1\r\nh2\r\nJUL 3, 2026\r\n");
    EXPECT_EQ(DateOf(0), "07/03/2026");
}

TEST_F(PacketStoreTest, SlotWithoutSeparatorRunsIntoName) {
    harness::MakeDirectories(SlotPath(0));
    ASSERT_TRUE(harness::WriteFile(SlotPath(0) + "/pfxNEWSLINE.KST", "h1\r\nh2\r\nAPR 1, 2026\r\n"));
    std::string slot = SlotPath(0) + "/pfx";
    // The path is copied as it stands, not through DirSlot, so that it ends in "pfx". Joined with
    // the file name it gives "pfxNEWSLINE.KST".
    slot.copy(readerConfig.packetDirs[0], slot.size());
    EXPECT_EQ(DateOf(0), "04/01/2026");
}

TEST_F(PacketStoreTest, ScanStopsAtFirstSlotWithoutDate) {
    WriteNewsLine(0, "h1\r\nh2\r\nJAN 15, 1995\r\n");
    harness::MakeDirectories(SlotPath(1));
    SetSlot(1, SlotPath(1));
    // Slot 2 has a good date, so a count of 1 shows that the scan stops at the gap in slot 1 and
    // does not skip it. The scan also lowers issuesKept from 3 to 1.
    WriteNewsLine(2, "h1\r\nh2\r\nJAN 13, 1995\r\n");
    readerConfig.issuesKept = 3;
    ScanPackets();
    EXPECT_EQ(packets.packetCount, 1);
    EXPECT_EQ(readerConfig.issuesKept, 1);
    EXPECT_STREQ(packets.packetDates[0], "01/15/1995");
    EXPECT_STREQ(packets.packetDates[2], "");   // never read
    EXPECT_EQ(packets.currentPacket, 0);
}

TEST_F(PacketStoreTest, ScanNeverPassesFifthSlot) {
    for (int slot = 0; slot < 5; ++slot) {
        // Slots 0 to 4 get January 10 to 14, so the date in a slot also shows that it came from
        // its own directory.
        WriteNewsLine(slot, "h1\r\nh2\r\nJAN 1" + std::to_string(slot) + ", 1995\r\n");
    }
    readerConfig.issuesKept = 9;
    ScanPackets();
    EXPECT_EQ(packets.packetCount, 5);
    EXPECT_STREQ(packets.packetDates[4], "01/14/1995");
}

TEST_F(PacketStoreTest, ScanHonoursIssuesKept) {
    WriteNewsLine(0, "h1\r\nh2\r\nJAN 10, 1995\r\n");
    WriteNewsLine(1, "h1\r\nh2\r\nJAN 9, 1995\r\n");
    // Slot 1 is readable too, so only this limit can keep it out.
    readerConfig.issuesKept = 1;
    ScanPackets();
    EXPECT_EQ(packets.packetCount, 1);
    EXPECT_STREQ(packets.packetDates[1], "");
}

enum class Entry { none, file, upperDir, lowerFile };

// sectionCount is a code, not a plain count: MOVIES alone gives 6 and BOXOFF alone 8, while both
// together give 7 and neither 5.
struct SectionCase {
    const char* name;
    Entry movies;
    Entry boxoff;
    int16_t sectionCount;
};

const SectionCase kSectionCases[] = {
    {"neither", Entry::none, Entry::none, 5},
    {"movies_only", Entry::file, Entry::none, 6},
    {"both", Entry::file, Entry::file, 7},
    {"boxoff_only", Entry::none, Entry::file, 8},
    {"movies_directory_does_not_count", Entry::upperDir, Entry::file, 8},
    {"both_directories", Entry::upperDir, Entry::upperDir, 5},
    {"lower_case_names_found", Entry::lowerFile, Entry::lowerFile, 7},
};

class SectionProbeTest : public PacketStoreTest, public ::testing::WithParamInterface<SectionCase> {
protected:
    // The packet's directory must exist already, so WriteNewsLine has to run first for the slot.
    void Make(int slot, const char* name, Entry entry) {
        std::string base = SlotPath(slot) + "/";
        switch (entry) {
            case Entry::none:
                break;
            case Entry::file:
                ASSERT_TRUE(harness::WriteFile(base + name, "x\r\n"));
                break;
            case Entry::upperDir:
                ASSERT_EQ(::mkdir((base + name).c_str(), 0755), 0);
                break;
            case Entry::lowerFile: {
                std::string lower(name);
                // This shift is right for A to Z only, which is all that MOVIES and BOXOFF
                // contain.
                for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
                ASSERT_TRUE(harness::WriteFile(base + lower, "x\r\n"));
                break;
            }
        }
    }
};

TEST_P(SectionProbeTest, CodeFromFilesOfCurrentPacket) {
    // Slot 0 holds both files, so only the current packet's can count.
    WriteNewsLine(0, "h1\r\nh2\r\nJAN 15, 1995\r\n");
    Make(0, "MOVIES", Entry::file);
    Make(0, "BOXOFF", Entry::file);
    WriteNewsLine(1, "h1\r\nh2\r\nJAN 14, 1995\r\n");
    Make(1, "MOVIES", GetParam().movies);
    Make(1, "BOXOFF", GetParam().boxoff);
    // With slot 0 as the current packet, every row would give 7.
    packets.currentPacket = 1;
    ProbeSections();
    EXPECT_EQ(packets.sectionCount, GetParam().sectionCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionProbeTest, ::testing::ValuesIn(kSectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}   // namespace
