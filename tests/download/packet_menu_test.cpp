/*
 * Runs the packet menu on typed keys and checks the packet chosen, the section count, the caller's
 * screen and the raw bytes sent, in ANSI (ripMode 0) and in RIP (ripMode 1). Each test sets the
 * session and packet state first, then calls Run, whose keys must end by closing the menu: Enter
 * takes the selection into packets.currentPacket, X leaves that as it was. The tests count on a
 * fixture with two packets; those that need five call SetPacketCount. RIP output is compared with
 * kept scripts, ANSI output by the text and colours it leaves on the screen.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/download/download_session.h"
#include "tests/support/kept_bytes.h"

namespace download_test {
namespace {

class PacketMenuTest : public PacketSession {};

// Packets are numbered from 0 here and from 1 on the screen, so the key "2" leads to
// expectedPacket 1.
struct KeyCase {
    const char* name;
    int16_t ripMode;
    int16_t startPacket;
    std::string keys;
    int16_t expectedPacket;
};

// Page up and page down come in two encodings each, and both must work in ANSI. In RIP the arrows
// and page keys do nothing, so only digits move the selection. The rows ending in X expect the
// starting packet even after a digit has moved the bar.
const KeyCase kKeyCases[] = {
    {"up_on_first_wraps_to_last", 0, 0, std::string(kUp) + "\r", 1},
    {"left_on_first_wraps_to_last", 0, 0, std::string(kLeft) + "\r", 1},
    {"down_on_last_wraps_to_first", 0, 1, std::string(kDown) + "\r", 0},
    {"right_on_last_wraps_to_first", 0, 1, std::string(kRight) + "\r", 0},
    {"page_up_on_first_wraps_to_last", 0, 0, "\x1b[5~\r", 1},
    {"bbs_page_up_on_first_wraps_to_last", 0, 0, "\x1b[V\r", 1},
    {"page_down_on_last_wraps_to_first", 0, 1, "\x1b[6~\r", 0},
    {"bbs_page_down_on_last_wraps_to_first", 0, 1, "\x1b[U\r", 0},
    {"rip_page_keys_ignored", 1, 0, "\x1b[5~\x1b[U\r", 0},
    {"digit_then_enter", 0, 0, "2\r", 1},
    {"enter_at_once_keeps_packet", 0, 1, "\r", 1},
    {"digit_then_x_keeps_packet", 0, 0, "2X", 0},
    {"lower_case_x_closes", 0, 0, "2x", 0},
    {"digits_beyond_count_change_nothing", 0, 0, "345\r", 0},
    {"digits_six_to_nine_ignored", 0, 0, "6789\r", 0},
    {"rip_arrows_ignored", 1, 0, std::string(kUp) + kDown + kRight + "\r", 0},
    {"rip_digit_then_enter", 1, 0, "2\r", 1},
    {"rip_enter_at_once_keeps_packet", 1, 1, "\r", 1},
    {"rip_lower_case_x", 1, 0, "2x", 0},
};

class PacketMenuKeys : public PacketMenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PacketMenuKeys, ChoosesPacket) {
    const KeyCase& c = GetParam();
    session.ripMode = c.ripMode;
    packets.currentPacket = c.startPacket;
    ASSERT_TRUE(Run(c.keys, PacketMenu)) << lastErrorlevel_ << Caller().Dump();
    EXPECT_EQ(packets.currentPacket, c.expectedPacket);
}

INSTANTIATE_TEST_SUITE_P(Keys, PacketMenuKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With two packets, 3, 4 and 5 ring once each, which makes the three bells; 2 is a valid choice
// and stays silent.
TEST_F(PacketMenuTest, DigitsBeyondTwoPacketsRingTheBell) {
    for (int16_t rip : {0, 1}) {
        session.ripMode = rip;
        Sent();
        ASSERT_TRUE(Run("3452X", PacketMenu));
        EXPECT_EQ(Count(Output(), "\x07"), 3u) << "ripMode " << rip;
    }
}

TEST_F(PacketMenuTest, AnsiBodyAndBar) {
    ASSERT_TRUE(Run("2X", PacketMenu));
    EXPECT_EQ(Caller().Text(10), "Today's Date :           " + harness::Cp437ToUtf8("\xC4\xC4\xC4\xC4\xC4\xC4\xC4") +
                                     " Select Packet " + harness::Cp437ToUtf8("\xC4\xC4\xC4\xC4\xC4\xC4\xC4") +
                                     "            Packet Date :");
    EXPECT_EQ(Caller().Text(11).substr(1, 10), session.todayDate);
    // The search starts at offset 60, in the right-hand panel, so today's date at the left of the
    // same row cannot be taken for the packet's date.
    EXPECT_NE(Caller().Text(11).find("12/21/2026", 60), std::string::npos) << Caller().Dump();
    // The digit stands in column 33: 25 blanks before the box, 7 inside it, then the digit. The
    // colour check on column 33 below relies on this.
    EXPECT_EQ(Caller().Text(12), std::string(25, ' ') + "       1 - 12/21/2026");
    EXPECT_EQ(Caller().Text(13), std::string(25, ' ') + "       2 - 12/20/2026");
    EXPECT_EQ(Caller().Text(15), std::string(25, ' ') + harness::Cp437ToUtf8(std::string(29, '\xC4')));
    EXPECT_EQ(Caller().Text(25), std::string(55, ' ') + "X - Exit/CTRL-R - Redraw");
    // "2" moved the bar; "X" left it there.
    EXPECT_EQ(AttributeAt(12, 26), 0x4F);
    // The bar runs from column 26 to 54, which is 29 columns, as wide as the bottom line of the
    // box. 0x1F is white on blue, and 0x4F on the row above is white on red.
    EXPECT_EQ(AttributeAt(13, 26), 0x1F);
    EXPECT_EQ(AttributeAt(13, 54), 0x1F);
    EXPECT_EQ(AttributeAt(13, 33), 0x1E);   // the digit in yellow on blue
    EXPECT_EQ(Local().CursorRow(), 1);
    EXPECT_EQ(Local().CursorColumn(), 80);
}

// The body is drawn under the title box without clearing it.
TEST_F(PacketMenuTest, AnsiOpeningKeepsTheTitleBox) {
    ASSERT_TRUE(Run("X", PacketMenu));
    // A form feed and the ANSI clear sequence would both wipe the title box, so neither may be
    // sent.
    EXPECT_EQ(Output().find("\x0c"), std::string::npos);
    EXPECT_EQ(Output().find("\x1b[2J"), std::string::npos);
}

// Ctrl-R comes between the digit and X: the title has to be drawn again, and the bar has to come
// back on the second row rather than on the current packet's.
TEST_F(PacketMenuTest, AnsiRedrawKeepsTheSelection) {
    ASSERT_TRUE(Run("2\x12X", PacketMenu));
    EXPECT_TRUE(Caller().Contains("Kestrel News Reader v1.00")) << Caller().Dump();
    EXPECT_EQ(AttributeAt(12, 30), 0x4F);
    EXPECT_EQ(AttributeAt(13, 30), 0x1F);
    EXPECT_EQ(packets.currentPacket, 0);
}

// The kit's hooks bring the menu back after a sysop chat or shell.
TEST_F(PacketMenuTest, HooksAreTheMenusRedraw) {
    for (int16_t rip : {0, 1}) {
        session.ripMode = rip;
        ASSERT_TRUE(Run("X", PacketMenu));
        ASSERT_NE(doorControl.afterChatHook, nullptr);
        EXPECT_EQ(doorControl.afterChatHook, doorControl.afterShellHook);
    }
}

// Closing always recounts the optional sections, even when the caller
// leaves with X.
TEST_F(PacketMenuTest, ClosingProbesSections) {
    // The first close leaves by X, so packet 0 is probed although the bar stood on packet 1; its
    // two files take the count from 5 to 7. The second close chooses packet 1, whose one file
    // takes it from 7 to 8: the count carries over between the two runs and does not start again
    // from 5.
    ASSERT_TRUE(harness::WriteFile(Slot(0) + "MOVIES", "m"));
    ASSERT_TRUE(harness::WriteFile(Slot(0) + "BOXOFF", "b"));
    ASSERT_TRUE(harness::WriteFile(Slot(1) + "BOXOFF", "b"));
    packets.sectionCount = 5;
    ASSERT_TRUE(Run("2X", PacketMenu));
    EXPECT_EQ(packets.currentPacket, 0);
    EXPECT_EQ(packets.sectionCount, 7);
    ASSERT_TRUE(Run("2\r", PacketMenu));
    EXPECT_EQ(packets.currentPacket, 1);
    EXPECT_EQ(packets.sectionCount, 8);
}

TEST_F(PacketMenuTest, FivePacketsLastDigitAndWrap) {
    SetPacketCount(5);
    ASSERT_TRUE(Run("5\r", PacketMenu));
    EXPECT_EQ(packets.currentPacket, 4);
    // This run opens on packet 4, chosen by the run before, so one step down wraps to packet 0.
    ASSERT_TRUE(Run(std::string(kDown) + "\r", PacketMenu));
    EXPECT_EQ(packets.currentPacket, 0);
}

// The packet menu's RIP script, kept in menu_bytes/<name>.txt; a Ctrl-R
// sends the same script again.
void ExpectPacketScripts(const char* name, const std::string& sent, int times) {
    // Splits the output into equal parts, so times must be at least 1 and nothing but whole
    // scripts may have been sent. With times 2, the second half must equal the first, and only the
    // first is compared with the kept bytes.
    ASSERT_EQ(sent.size() % static_cast<std::size_t>(times), 0U);
    const std::size_t one = sent.size() / static_cast<std::size_t>(times);
    for (int t = 1; t < times; ++t) EXPECT_EQ(sent.substr(one * static_cast<std::size_t>(t), one), sent.substr(0, one));
    harness::ExpectKeptBytes(name, harness::WithoutToday(harness::Escaped(sent.substr(0, one)), session.todayDate));
}

TEST_F(PacketMenuTest, RipScriptByteForByte) {
    session.ripMode = 1;
    // Opens on the second packet, so that the kept script shows how a current packet other than
    // the first is sent.
    packets.currentPacket = 1;
    ASSERT_TRUE(Run("X", PacketMenu));
    ExpectPacketScripts("packet_rip_script_second_of_two", Output(), 1);
}

TEST_F(PacketMenuTest, RipScriptListsEveryPacket) {
    SetPacketCount(5);
    session.ripMode = 1;
    ASSERT_TRUE(Run("X", PacketMenu));
    ExpectPacketScripts("packet_rip_script_first_of_five", Output(), 1);
}

// Ctrl-R sends the whole script again; the selection made before stays.
TEST_F(PacketMenuTest, RipCtrlRResendsTheWholeScript) {
    session.ripMode = 1;
    // The two copies must match although "2" moved the selection in between, so the script does
    // not follow a selection that Enter has not yet confirmed. The digit itself may send nothing,
    // or the output would not split into two equal halves.
    ASSERT_TRUE(Run("2\x12\r", PacketMenu));
    ExpectPacketScripts("packet_rip_script_first_of_two", Output(), 2);
    EXPECT_EQ(packets.currentPacket, 1);
}

}   // namespace
}   // namespace download_test
