// The terminal screen alone: decoding, colours, cursor, bells, replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using harness::Decoding;
using harness::TerminalScreen;

// Bytes go in as CP437 and come back as UTF-8, so expected text can be written as it looks. Rows
// and columns count from 1. Contains searches the converted text, which is why a raw CP437 needle
// goes through Cp437ToUtf8 first.
TEST(TerminalScreen, Cp437BoxReadsBackAsUnicode) {
    TerminalScreen screen(Decoding::cp437);
    screen.Feed("\xDA\xC4\xBF\r\n\xB3 \xB3\r\n\xC0\xC4\xD9");
    EXPECT_EQ(screen.Text(1), "┌─┐");
    EXPECT_EQ(screen.Text(2), "│ │");
    EXPECT_EQ(screen.Text(3), "└─┘");
    EXPECT_EQ(screen.Cell(1, 2), "─");
    EXPECT_TRUE(screen.Contains(harness::Cp437ToUtf8("\xB3 \xB3")));
}

// 0x80-0x9F are glyphs to a caller, not C1 controls: 0x9B is not a CSI.
TEST(TerminalScreen, Cp437HighBytesAreGlyphsAndEscapesStillWork) {
    TerminalScreen screen(Decoding::cp437);
    // The escape puts the cursor at row 2, column 3, and the five bytes after it must take one
    // cell each. The closing bar in column 7 shows that none was swallowed as a control. 0xFF
    // reads back as a no-break space, not a plain one.
    screen.Feed("\x1b[2;3H\xDB\x9B\x80\xFF|");
    EXPECT_EQ(screen.Cell(2, 3), "█");
    EXPECT_EQ(screen.Cell(2, 4), "¢");
    EXPECT_EQ(screen.Cell(2, 5), "Ç");
    EXPECT_EQ(screen.Cell(2, 6), "\u00A0");
    EXPECT_EQ(screen.Cell(2, 7), "|");
}

// A BBS terminal takes ESC [ ! as the whole query, however it is split.
TEST(TerminalScreen, RipQueryIsCompleteAndCounted) {
    // The query comes whole, cut after ESC and cut after the bracket. Feed must carry its state
    // from call to call, and the "abc" behind the query must survive.
    for (const std::vector<std::string>& feeds :
         {std::vector<std::string>{"\x1b[!abc"}, std::vector<std::string>{"\x1b", "[!a", "bc"},
          std::vector<std::string>{"\x1b[", "!abc"}}) {
        TerminalScreen screen(Decoding::cp437);
        for (const auto& feed : feeds) screen.Feed(feed);
        EXPECT_EQ(screen.Text(1), "abc");
        EXPECT_EQ(screen.RipQueries(), 1);
    }
    // The opposite case: an ESC held back at the end of a feed turns out to start a colour
    // sequence. It must still take effect, giving red 4 + bright 8 = 0x0C, and not count as a
    // query.
    TerminalScreen screen(Decoding::cp437);
    screen.Feed("\x1b");
    screen.Feed("[1;31mX");
    EXPECT_EQ(screen.Text(1), "X");
    EXPECT_EQ(screen.Attribute(1, 1), 0x0C);
    EXPECT_EQ(screen.RipQueries(), 0);
}

TEST(TerminalScreen, Utf8ConsolePassesUnicode) {
    TerminalScreen screen(Decoding::utf8);
    screen.Feed("\xE2\x95\x94\xE2\x95\x90 ok");
    EXPECT_EQ(screen.Text(1), "╔═ ok");
}

// The expected attribute is a PC text byte: foreground in the low four bits, with 8 for bright,
// and background in the high four. 0x1E is yellow 14 on blue 1.
struct AttributeCase {
    const char* bytes;
    uint8_t attribute;
};

class AttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeTest, CellOfTheTextHasThePcAttribute) {
    for (Decoding decoding : {Decoding::cp437, Decoding::utf8}) {
        TerminalScreen screen(decoding);
        // The text comes in a feed of its own, so the colours must last from one call to the next.
        screen.Feed(GetParam().bytes);
        screen.Feed("X");
        // The int conversions make a failure print numbers; gtest would show a uint8_t as a
        // character.
        EXPECT_EQ(int{screen.Attribute(1, 1)}, int{GetParam().attribute}) << screen.Dump();
    }
}

// SGR and the PC number colours with the red and blue bits swapped. In "1;33;44" yellow 3 becomes
// 6, bold adds 8 and blue 4 becomes 1: 0x1E. Reverse swaps the colours but leaves bold on the new
// foreground, hence 0x78.
INSTANTIATE_TEST_SUITE_P(Sgr, AttributeTest,
                         ::testing::Values(AttributeCase{"", 0x07},                // defaults
                                           AttributeCase{"\x1b[1;33;44m", 0x1E},   // yellow on blue
                                           AttributeCase{"\x1b[0;1;47m", 0x7F},    // bright white on grey
                                           AttributeCase{"\x1b[1;37;44m", 0x1F}, AttributeCase{"\x1b[1;37;41m", 0x4F},
                                           AttributeCase{"\x1b[31m", 0x04},             // red is PC 4
                                           AttributeCase{"\x1b[36m", 0x03},             // cyan is PC 3
                                           AttributeCase{"\x1b[1;36m\x1b[22m", 0x03},   // bold off
                                           AttributeCase{"\x1b[7m", 0x70},              // reverse
                                           AttributeCase{"\x1b[1;7m", 0x78},
                                           AttributeCase{"\x1b[94m", 0x09},                // aixterm bright
                                           AttributeCase{"\x1b[38;5;14;48;5;4m", 0x1B},    // 256-colour 0-15
                                           AttributeCase{"\x1b[38;2;250;250;70m", 0x0E},   // RGB: nearest
                                           AttributeCase{"\x1b[33;44m\x1b[0m", 0x07}));

// The helper takes SGR colour numbers, so cyan is passed as 6 and comes out as PC 3.
TEST(TerminalScreen, PcAttributeHelperMatchesTheScreen) {
    EXPECT_EQ(harness::PcAttribute(3, 4, true), 0x1E);
    EXPECT_EQ(harness::PcAttribute(7, 7, true), 0x7F);
    EXPECT_EQ(harness::PcAttribute(6, 0, false), 0x03);
}

TEST(TerminalScreen, TextTrimsTrailingBlanksUnlessAsked) {
    TerminalScreen screen(Decoding::cp437);
    screen.Feed("  ab  ");
    EXPECT_EQ(screen.Text(1), "  ab");
    // Four characters fed and 76 blanks make up the full 80 columns.
    EXPECT_EQ(screen.Text(1, true), "  ab" + std::string(76, ' '));
    EXPECT_EQ(screen.Text(2), "");
    EXPECT_EQ(screen.Cell(1, 80), " ");
}

TEST(TerminalScreen, CursorCountsFromOne) {
    TerminalScreen screen(Decoding::cp437);
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorColumn(), 1);
    screen.Feed("\x1b[5;10Hab");
    EXPECT_EQ(screen.CursorRow(), 5);
    EXPECT_EQ(screen.CursorColumn(), 12);
    EXPECT_EQ(screen.Cell(5, 10), "a");
}

// A BBS terminal wraps as soon as the last column is written; xterm waits.
TEST(TerminalScreen, Cp437WrapsAtOnceUtf8Defers) {
    const std::string full(80, 'A');
    TerminalScreen caller(Decoding::cp437);
    caller.Feed("\x1b[1;31m" + full);
    EXPECT_EQ(caller.CursorRow(), 2);
    EXPECT_EQ(caller.CursorColumn(), 1);
    // The cursor is already on row 2 after the wrap, so this line end moves it to row 3 and leaves
    // row 2 blank.
    caller.Feed("\r\nC");
    EXPECT_EQ(caller.Text(2), "");
    EXPECT_EQ(caller.Cell(3, 1), "C");

    TerminalScreen console(Decoding::utf8);
    console.Feed(full);
    EXPECT_EQ(console.CursorRow(), 1);
    EXPECT_EQ(console.CursorColumn(), 80);
    // Here the cursor still waits in column 80 of row 1. The carriage return cancels the pending
    // wrap and "C" lands on row 2.
    console.Feed("\r\nC");
    EXPECT_EQ(console.Cell(2, 1), "C");
}

TEST(TerminalScreen, Cp437BottomRightCellScrolls) {
    TerminalScreen screen(Decoding::cp437);
    // Ten digits from column 71 end in column 80 of the last row. The immediate wrap then scrolls
    // by one: "top" is lost and the digits move up to row 24.
    screen.Feed("top\x1b[25;71H0123456789");
    EXPECT_EQ(screen.Text(1), "");
    EXPECT_EQ(screen.Text(24), std::string(70, ' ') + "0123456789");
    EXPECT_EQ(screen.CursorRow(), 25);
    EXPECT_EQ(screen.CursorColumn(), 1);
    // With the wrap deferred, the same corner can be filled without a scroll.
    screen.SetWrap(harness::Wrap::deferred);
    screen.Feed("\x1b[H\x1b[2J\x1b[25;80HZ");
    EXPECT_EQ(screen.Cell(25, 80), "Z");
}

TEST(TerminalScreen, CountsBellsAndHiddenCursor) {
    TerminalScreen screen(Decoding::cp437);
    screen.Feed("\a.\a\x1b[?25l");
    EXPECT_EQ(screen.Bells(), 2);
    EXPECT_FALSE(screen.CursorVisible());
}

TEST(TerminalScreen, AnswersCursorPositionQueries) {
    TerminalScreen screen(Decoding::utf8);
    screen.Feed("\x1b[3;7H\x1b[6n");
    EXPECT_EQ(screen.TakeReplies(), "\x1b[3;7R");
    // Taking the replies empties the queue, so no answer is passed on twice.
    EXPECT_EQ(screen.TakeReplies(), "");
}

TEST(TerminalScreen, DumpShowsRowsAndCursor) {
    TerminalScreen screen(Decoding::cp437, 3, 20);
    screen.Feed("one\r\ntwo");
    const std::string dump = screen.Dump();
    EXPECT_NE(dump.find(" 1|one\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" 2|two\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("row 2 column 4"), std::string::npos) << dump;
    EXPECT_EQ(screen.FindRow("two"), 2);
    // 0 can mean "not found" because rows count from 1.
    EXPECT_EQ(screen.FindRow("three"), 0);
}

}   // namespace
