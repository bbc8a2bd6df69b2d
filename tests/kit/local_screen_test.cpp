// The local screen model: the ANSI interpreter's functions, the literal
// writer, wrapping and scrolling.
#include <gtest/gtest.h>

#include <string>

#include "door/kit/local_screen.h"

namespace {

using kit::LocalScreen;

// Feeds text to a LocalScreen and checks where the cursor stands, which attribute is current and
// what the cells hold. The table of cases goes through WriteEmulated, which carries out escape
// sequences; the wrapping and scrolling tests use WriteLiteral, which shows an escape as a
// character. Each test builds its own screen, so nothing passes from one to the next, but writes
// within a test build on one another. Rows and columns count from 1, while the strings RowText
// returns are indexed from 0.
struct AnsiCase {
    const char* name;
    std::string text;
    int row;   // cursor afterwards
    int column;
    // PC text attribute: low three bits foreground, 0x08 bold, the next three background, 0x80
    // blink. ANSI and PC number the colours differently: 1;33;44 is bold (8) with yellow (PC 6) on
    // blue (PC 1), so 0x1E.
    uint8_t attribute;   // current attribute afterwards
    // Compared only over its own length, so a case with an empty string here checks just the
    // cursor and the attribute.
    std::string row1;    // the start of row 1 afterwards
};

class AnsiFunctions : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiFunctions, MoveTheCursorAndSetTheAttribute) {
    const AnsiCase& c = GetParam();
    LocalScreen screen;
    screen.WriteEmulated(c.text);
    EXPECT_EQ(screen.CursorRow(), c.row) << c.name;
    EXPECT_EQ(screen.CursorColumn(), c.column) << c.name;
    EXPECT_EQ(screen.Attribute(), c.attribute) << c.name;
    EXPECT_EQ(screen.RowText(1).substr(0, c.row1.size()), c.row1) << c.name;
}

// Two cases to trace: in "AB ESC [ CR 2 C" the carriage return takes the cursor from column 3 to 1
// at once and the count 2 then brings it to 3; the tab goes from column 2 to 9, so B ends at
// column 10. Some literals are split after \x1b because a hex digit behind it would be read as
// part of the escape. The tests are named by index, as gtest does not allow the spaces in these
// names.
INSTANTIATE_TEST_SUITE_P(Table, AnsiFunctions,
                         ::testing::Values(AnsiCase{"CUP H", "\x1b[5;10H", 5, 10, 0x07, "  "},
                                           AnsiCase{"HVP f", "\x1b[5;10f", 5, 10, 0x07, "  "},
                                           AnsiCase{"CUP home", "ab\x1b[H", 1, 1, 0x07, "ab"},
                                           AnsiCase{"CUP missing row", "\x1b[;5H", 1, 5, 0x07, ""},
                                           AnsiCase{"CUP clamped", "\x1b[99;99H", 25, 80, 0x07, ""},
                                           AnsiCase{"CUU", "\x1b[10;10H\x1b[3A", 7, 10, 0x07, ""},
                                           AnsiCase{"CUU stops at the top", "\x1b[2;1H\x1b[5A", 1, 1, 0x07, ""},
                                           AnsiCase{"CUD", "\x1b[10;10H\x1b[3B", 13, 10, 0x07, ""},
                                           AnsiCase{"CUF", "\x1b[10;10H\x1b[3C", 10, 13, 0x07, ""},
                                           AnsiCase{"CUF without a count", "\x1b[C", 1, 2, 0x07, ""},
                                           AnsiCase{"CUF stops at column 80", "\x1b[99C", 1, 80, 0x07, ""},
                                           AnsiCase{"CUB", "\x1b[10;10H\x1b[3D", 10, 7, 0x07, ""},
                                           AnsiCase{"save and restore", "\x1b[4;4H\x1b[s\x1b[9;9H\x1b[u", 4, 4, 0x07,
                                                    ""},
                                           AnsiCase{"DEC save and restore",
                                                    "\x1b[4;4H\x1b"
                                                    "7\x1b[9;9H\x1b"
                                                    "8",
                                                    4, 4, 0x07, ""},
                                           AnsiCase{"SGR bold colours", "\x1b[1;33;44m", 1, 1, 0x1E, ""},
                                           AnsiCase{"SGR reset", "\x1b[1;33;44m\x1b[0m", 1, 1, 0x07, ""},
                                           AnsiCase{"SGR empty is reset", "\x1b[1;31m\x1b[m", 1, 1, 0x07, ""},
                                           AnsiCase{"SGR blink", "\x1b[5m", 1, 1, 0x87, ""},
                                           AnsiCase{"SGR reverse", "\x1b[0;7m", 1, 1, 0x70, ""},
                                           AnsiCase{"SGR colour keeps bold", "\x1b[1m\x1b[32m", 1, 1, 0x0A, ""},
                                           AnsiCase{"SGR title box start", "\x1b[0;1;47m", 1, 1, 0x7F, ""},
                                           AnsiCase{"private sequence swallowed", "A\x1b[?25lB", 1, 3, 0x07, "AB"},
                                           AnsiCase{"RIP query swallowed", "A\x1b[!B", 1, 3, 0x07, "AB"},
                                           AnsiCase{"unknown final swallowed", "A\x1b[6nB", 1, 3, 0x07, "AB"},
                                           AnsiCase{"ESC and another byte swallowed", "A\x1bXB", 1, 3, 0x07, "AB"},
                                           AnsiCase{"controls act inside a sequence", "AB\x1b[\r2C", 1, 3, 0x07, "AB"},
                                           AnsiCase{"tab", "A\tB", 1, 10, 0x07, "A       B"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Erased cells take the background current at the time of the erase: blue is set after xyz is
// written, yet the cell at 3,3 ends as a space in 0x17.
TEST(LocalScreen, EraseInDisplayClearsAndHomes) {
    LocalScreen screen;
    screen.WriteEmulated("\x1b[3;3Hxyz\x1b[44m\x1b[2J");
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorColumn(), 1);
    EXPECT_EQ(screen.At(3, 3).character, ' ');
    EXPECT_EQ(screen.At(3, 3).attribute, 0x17);
}

// Both partial erases include the cursor's own cell: with the cursor on column 3, K leaves "ab"
// and 1K blanks columns 1 to 3, leaving "def".
TEST(LocalScreen, EraseInLineFromTheCursor) {
    LocalScreen screen;
    screen.WriteEmulated("abcdef\x1b[1;3H\x1b[K");
    EXPECT_EQ(screen.RowText(1).substr(0, 6), "ab    ");
    screen.WriteEmulated("\x1b[2;1Habcdef\x1b[2;3H\x1b[1K");
    EXPECT_EQ(screen.RowText(2).substr(0, 6), "   def");
    // Needs no new position: the erase before it left the cursor on row 2.
    screen.WriteEmulated("\x1b[2K");
    EXPECT_EQ(screen.RowText(2).substr(0, 6), "      ");
}

// ESC takes one cell like a letter, so the text fills six cells, and the unchanged attribute shows
// that the bold sequence was not carried out.
TEST(LocalScreen, LiteralTextShowsEscapeAsAGlyph) {
    LocalScreen screen;
    screen.WriteLiteral("a\x1b[1mb");
    EXPECT_EQ(screen.RowText(1).substr(0, 6), "a\x1b[1mb");
    EXPECT_EQ(screen.Attribute(), 0x07);
}

// Backspace moves without erasing: after "abc" it puts the cursor on column 3, where X replaces
// the c. The bell is counted and takes no cell, and a form feed clears the screen and homes the
// cursor.
TEST(LocalScreen, LiteralControlsAct) {
    LocalScreen screen;
    screen.WriteLiteral("abc\bX\r\nd\a");
    EXPECT_EQ(screen.RowText(1).substr(0, 3), "abX");
    EXPECT_EQ(screen.RowText(2).substr(0, 1), "d");
    EXPECT_EQ(screen.bells, 1);
    screen.WriteLiteral("\f");
    EXPECT_EQ(screen.RowText(1).substr(0, 3), "   ");
    EXPECT_EQ(screen.CursorRow(), 1);
}

TEST(LocalScreen, WritingColumn80WrapsAtOnce) {
    LocalScreen screen;
    screen.WriteLiteral(std::string(80, 'a') + "b");
    EXPECT_EQ(screen.At(1, 80).character, 'a');
    EXPECT_EQ(screen.At(2, 1).character, 'b');
    EXPECT_EQ(screen.CursorRow(), 2);
    EXPECT_EQ(screen.CursorColumn(), 2);
}

// Filling the last cell scrolls without waiting for another character: X moves up to row 24, "top"
// leaves row 1 and the cursor goes to the start of the fresh row 25.
TEST(LocalScreen, WritingTheBottomRightCellScrolls) {
    LocalScreen screen;
    screen.WriteLiteral("top");
    screen.SetCursor(25, 80);
    screen.WriteLiteral("X");
    EXPECT_EQ(screen.At(24, 80).character, 'X');
    EXPECT_EQ(screen.RowText(1).substr(0, 3), "   ");
    EXPECT_EQ(screen.CursorRow(), 25);
    EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(LocalScreen, LineFeedOnTheLastUsableRowScrollsThoseRowsOnly) {
    LocalScreen screen;
    screen.SetUsableRows(23);
    screen.WriteLiteral("first");
    // The first 22 line feeds take the cursor from row 1 to row 23; the last one finds it on the
    // bottom usable row and scrolls "first" away.
    for (int i = 0; i < 23; ++i) {
        screen.WriteLiteral("\r\n");
    }
    screen.WriteLiteral("last");
    EXPECT_EQ(screen.CursorRow(), 23);
    EXPECT_EQ(screen.RowText(23).substr(0, 4), "last");
    EXPECT_EQ(screen.RowText(1).substr(0, 5), "     ");
}

// The seven-row title box every menu screen starts with, as the door
// writes it: rows of exactly 80 columns, no line ends but the last.
std::string TitleBox() {
    const std::string blue = "\x1b[44m";
    // 78 line characters and two corners make 80 columns. The rows between have 74 cells inside a
    // bar and two spaces on either side, again 80.
    const std::string line(78, '\xC4');
    const std::string title = "Kestrel News Reader v1.00";
    const std::string credit = "by the Kestrel team";
    auto centred = [](const std::string& text, std::string_view colour) {
        // The 25-character title gets 24 spaces on the left and 25 on the right; the field starts
        // at column 4, so the title starts at column 28. The text must not exceed 74 characters,
        // as the subtraction is unsigned.
        const std::size_t left = (74 - text.size()) / 2;
        return std::string(left, ' ') + std::string(colour) + text + std::string(74 - text.size() - left, ' ');
    };
    // The bold set here lasts through the whole box, so later sequences change colours only: 0x7F
    // on the grey frame, 0x1F on blue.
    std::string box = "\x1b[0;1;47m\xDA" + line + "\xBF";
    box += "\xB3  " + blue + std::string(74, ' ') + "\x1b[47m  \xB3";
    // The yellow runs on through the padding behind the title, so 37 has to bring back the white
    // foreground along with the grey background.
    box += "\xB3  " + blue + centred(title, "\x1b[33m") + "\x1b[37;47m  \xB3";
    box += "\xB3  " + blue + centred(credit, "") + "\x1b[37;47m  \xB3";
    box += "\xB3  " + blue + centred(credit, "") + "\x1b[37;47m  \xB3";
    box += "\xB3  " + blue + std::string(74, ' ') + "\x1b[47m  \xB3";
    box += "\xC0" + line + "\xD9\r\n";
    return box;
}

TEST(LocalScreen, TitleBoxLandsWithItsCharactersAndColours) {
    LocalScreen screen;
    screen.WriteEmulated("\x1b[2J");
    screen.WriteEmulated(TitleBox());
    struct Expect {
        int row, column;
        uint8_t character, attribute;
    };
    // Picked where colours change: column 3 of row 2 is still grey and column 4 blue, and column
    // 53 of row 3 is padding that keeps the title's yellow. The cell at 8,1 shows that nothing
    // spilled below the box.
    const Expect cells[] = {
        {1, 1, 0xDA, 0x7F}, {1, 2, 0xC4, 0x7F}, {1, 79, 0xC4, 0x7F}, {1, 80, 0xBF, 0x7F}, {2, 1, 0xB3, 0x7F},
        {2, 3, ' ', 0x7F},  {2, 4, ' ', 0x1F},  {2, 77, ' ', 0x1F},  {2, 78, ' ', 0x7F},  {2, 80, 0xB3, 0x7F},
        {3, 27, ' ', 0x1F}, {3, 28, 'K', 0x1E}, {3, 52, '0', 0x1E},  {3, 53, ' ', 0x1E},  {3, 80, 0xB3, 0x7F},
        {4, 31, 'b', 0x1F}, {7, 1, 0xC0, 0x7F}, {7, 80, 0xD9, 0x7F}, {8, 1, ' ', 0x07},
    };
    for (const Expect& e : cells) {
        EXPECT_EQ(screen.At(e.row, e.column).character, e.character) << e.row << "," << e.column;
        EXPECT_EQ(screen.At(e.row, e.column).attribute, e.attribute) << e.row << "," << e.column;
    }
    EXPECT_EQ(screen.RowText(3).substr(27, 25), "Kestrel News Reader v1.00");
    // Column 80 of row 7 wrapped, then CR LF: the cursor is on row 9.
    EXPECT_EQ(screen.CursorRow(), 9);
    EXPECT_EQ(screen.CursorColumn(), 1);
}

}   // namespace
