// The cell screen both programs draw: the two wrap policies, scrolling in
// the usable rows, and the C0 controls each writer lets act.
#include <gtest/gtest.h>

#include <string>

#include "common/cell_screen.h"

namespace {

// Row 1 holds "top" before each case runs, so row1 also tells whether the screen scrolled: "top"
// means nothing moved, three blanks mean the old first row went off the top. The checked glyph has
// its own position because the cursor may stand elsewhere by then.
struct WrapCase {
    const char* name;
    WrapPolicy wrap;
    int startRow, startColumn;
    std::string text;
    int row, column;   // cursor afterwards
    int glyphRow, glyphColumn;
    char glyph;         // found there afterwards
    std::string row1;   // the start of row 1 afterwards
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, FollowsThePolicy) {
    const WrapCase& c = GetParam();
    // A new screen for each case, so no pending wrap, scroll or cursor position carries over from
    // the case before.
    CellScreen screen(c.wrap);
    screen.Write("top", controls::kAll);
    screen.SetCursor(c.startRow, c.startColumn);
    screen.Write(c.text, controls::kAll);
    EXPECT_EQ(screen.CursorRow(), c.row) << c.name;
    EXPECT_EQ(screen.CursorColumn(), c.column) << c.name;
    // The cast matters where char is signed: a case with a byte above 127 would otherwise be
    // compared as a negative number.
    EXPECT_EQ(screen.At(c.glyphRow, c.glyphColumn).character, uint8_t(c.glyph)) << c.name;
    EXPECT_EQ(screen.RowText(1).substr(0, c.row1.size()), c.row1) << c.name;
}

// The policies part when column 80 is filled. With 80 x's and CR LF from row 2, immediate goes to
// row 3 at once and the LF on to row 4, so y lands at 4,1; deferred stays at 2,80, CR drops the
// pending wrap and y lands at 3,1. BS on a pending wrap moves no column: in "a\bb" the b replaces
// the a in column 80.
INSTANTIATE_TEST_SUITE_P(
    Table, Wrapping,
    ::testing::Values(
        WrapCase{"immediate: column 80 wraps at once", WrapPolicy::immediate, 2, 80, "a", 3, 1, 2, 80, 'a', "top"},
        WrapCase{"deferred: column 80 waits", WrapPolicy::deferred, 2, 80, "a", 2, 80, 2, 80, 'a', "top"},
        WrapCase{"deferred: the next glyph wraps", WrapPolicy::deferred, 2, 80, "ab", 3, 2, 3, 1, 'b', "top"},
        WrapCase{"immediate: full row and CR LF take two rows", WrapPolicy::immediate, 2, 1,
                 std::string(80, 'x') + "\r\ny", 4, 2, 4, 1, 'y', "top"},
        WrapCase{"deferred: full row and CR LF take one row", WrapPolicy::deferred, 2, 1,
                 std::string(80, 'x') + "\r\ny", 3, 2, 3, 1, 'y', "top"},
        WrapCase{"immediate: the bottom-right cell scrolls", WrapPolicy::immediate, 25, 80, "X", 25, 1, 24, 80, 'X',
                 "   "},
        WrapCase{"deferred: the bottom-right cell does not scroll", WrapPolicy::deferred, 25, 80, "X", 25, 80, 25, 80,
                 'X', "top"},
        WrapCase{"deferred: a glyph after it scrolls", WrapPolicy::deferred, 25, 80, "XY", 25, 2, 25, 1, 'Y', "   "},
        WrapCase{"deferred: BS from a pending wrap", WrapPolicy::deferred, 2, 80, "a\bb", 2, 80, 2, 80, 'b', "top"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The same text gives different rows under different sets: a control in the acting set does its
// work, while one outside it is drawn and takes a cell.
struct ControlCase {
    const char* name;
    unsigned acting;
    std::string text;
    std::string row1;   // the start of row 1 afterwards
    int column;         // cursor column afterwards
    int bells;
};

class Controls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(Controls, ActOnlyWhereTheWriterLetsThem) {
    const ControlCase& c = GetParam();
    // The texts are far shorter than a row, so the wrap policy has no part in these results.
    CellScreen screen(WrapPolicy::immediate);
    screen.Write(c.text, c.acting);
    EXPECT_EQ(screen.RowText(1).substr(0, c.row1.size()), c.row1) << c.name;
    EXPECT_EQ(screen.CursorColumn(), c.column) << c.name;
    // The screen counts its bells from its construction, so the count is that of this text alone.
    EXPECT_EQ(screen.bells, c.bells) << c.name;
}

// With the full set "a\tb" puts a in column 1, moves from column 2 to the stop at column 9 and
// draws b there, which leaves the cursor in column 10. On the line set the same TAB is one glyph,
// so b is in column 3 and the cursor in 4. With no set the four controls fill four cells and the
// cursor ends in column 5.
INSTANTIATE_TEST_SUITE_P(
    Table, Controls,
    ::testing::Values(ControlCase{"CR", controls::kLineControls, "abc\rX", "Xbc", 2, 0},
                      ControlCase{"BS", controls::kLineControls, "abc\bX", "abX", 4, 0},
                      ControlCase{"BS stops at column 1", controls::kLineControls, "\b\bX", "X", 2, 0},
                      ControlCase{"BEL rings, draws nothing", controls::kLineControls, "a\ab", "ab", 3, 1},
                      ControlCase{"FF is a glyph on the line set", controls::kLineControls, "a\fb", "a\fb", 4, 0},
                      ControlCase{"FF clears with the full set", controls::kAll, "a\fb", "b ", 2, 0},
                      ControlCase{"TAB is a glyph on the line set", controls::kLineControls, "a\tb", "a\tb", 4, 0},
                      ControlCase{"TAB moves to the next stop", controls::kAll, "a\tb", "a       b", 10, 0},
                      ControlCase{"ESC and other controls are glyphs", controls::kAll, "\x1b\x01", "\x1b\x01", 3, 0},
                      ControlCase{"nothing acts with no set", 0, "\r\n\b\a", "\r\n\b\a", 5, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CellScreen, LineFeedScrollsTheUsableRowsOnly) {
    CellScreen screen(WrapPolicy::deferred);
    screen.SetCursor(25, 1);
    // Written while the whole screen is still in use; row 25 lies outside the usable rows set
    // next.
    screen.Write("status", 0);
    screen.SetUsableRows(23);
    screen.SetCursor(1, 1);
    screen.Write("first", 0);
    screen.SetCursor(23, 1);
    // The cursor is on the last usable row, so the LF moves rows 2 to 23 up by one and the cursor
    // stays on row 23, where "last" is drawn.
    screen.Write("\nlast", controls::kAll);
    EXPECT_EQ(screen.CursorRow(), 23);
    EXPECT_EQ(screen.RowText(23).substr(0, 4), "last");
    // The blank old row 2 has taken the place of "first", which proves that a scroll took place.
    EXPECT_EQ(screen.RowText(1).substr(0, 5), "     ");
    EXPECT_EQ(screen.RowText(25).substr(0, 6), "status");
}

TEST(CellScreen, ClearAndEraseUseTheCurrentAttribute) {
    CellScreen screen(WrapPolicy::immediate);
    screen.Write("abcdef", 0);
    screen.SetAttribute(0x1F);
    screen.SetCursor(1, 3);
    // The erase takes in the cursor's own cell: from column 3 on "cdef" goes and "ab" stays.
    screen.ClearToEndOfRow();
    EXPECT_EQ(screen.RowText(1).substr(0, 6), "ab    ");
    // Column 2 was drawn before SetAttribute and keeps the attribute a new screen starts with;
    // setting one recolours no cell already there.
    EXPECT_EQ(screen.At(1, 2).attribute, 0x07);
    EXPECT_EQ(screen.At(1, 80).attribute, 0x1F);
    screen.Clear();
    EXPECT_EQ(screen.At(25, 80).attribute, 0x1F);
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(CellScreen, OutsideTheScreenIsBlankAndEmpty) {
    CellScreen screen(WrapPolicy::immediate);
    screen.Write("x", 0);
    EXPECT_EQ(screen.At(0, 1).character, ' ');
    EXPECT_EQ(screen.At(1, 81).character, ' ');
    EXPECT_EQ(screen.RowText(26), "");
    // Positions are clamped, not refused: row 99 becomes 25 and column -5 becomes 1. Reads outside
    // the screen are not clamped but give a blank or an empty text.
    screen.SetCursor(99, -5);
    EXPECT_EQ(screen.CursorRow(), 25);
    EXPECT_EQ(screen.CursorColumn(), 1);
}

// A character of the terminal's encoding takes one cell, wraps as a glyph
// does, and keeps its CP437 byte (or '?') beside it.
TEST(CellScreen, LocalGlyphsTakeOneCellEach) {
    CellScreen screen(WrapPolicy::deferred);
    // Two cells are left in the row. The first two glyphs fill columns 79 and 80, the second
    // leaves a wrap pending, and the third carries it out and lands at 2,1.
    screen.SetCursor(1, 79);
    screen.SetAttribute(0x1E);
    screen.PutLocalGlyph(U'\u00E9');
    screen.PutLocalGlyph(U'\u4E2D');
    screen.PutLocalGlyph(U'\u20AC');
    const ScreenCell e = screen.At(1, 79);
    EXPECT_EQ(uint32_t(e.glyph), 0xE9u);
    EXPECT_EQ(e.character, 0x82);
    EXPECT_EQ(e.attribute, 0x1E);
    EXPECT_EQ(uint32_t(screen.At(1, 80).glyph), 0x4E2Du);
    EXPECT_EQ(screen.At(1, 80).character, '?');
    EXPECT_EQ(uint32_t(screen.At(2, 1).glyph), 0x20ACu);
    EXPECT_EQ(screen.CursorRow(), 2);
    EXPECT_EQ(screen.CursorColumn(), 2);
    screen.PutGlyph('a');
    // Zero in glyph means the cell has only its CP437 byte, which is how a plain PutGlyph leaves
    // it.
    EXPECT_EQ(screen.At(2, 2).glyph, U'\0');
}

TEST(CellScreen, EveryChangeMarksItDirty) {
    CellScreen screen(WrapPolicy::immediate);
    screen.dirty = false;
    screen.SetAttribute(0x1F);   // not drawn until a cell has it
    EXPECT_FALSE(screen.dirty);
    screen.Write("a", 0);
    EXPECT_TRUE(screen.dirty);
    // Lowered again, so that the next check can pass only through SetCursor. A cursor move counts
    // as a change although no cell differs.
    screen.dirty = false;
    screen.SetCursor(3, 3);
    EXPECT_TRUE(screen.dirty);
}

}   // namespace

namespace {

// A character of the terminal's own encoding stays with its cell: it
// scrolls with its row, and whatever overwrites or blanks the cell
// takes it away.
TEST(CellScreen, LocalGlyphsMoveAndGoWithTheirCells) {
    CellScreen screen(WrapPolicy::deferred);
    screen.SetUsableRows(3);
    screen.SetCursor(2, 5);
    screen.PutLocalGlyph(U'é');
    screen.PutLocalGlyph(U'ж');
    EXPECT_EQ(uint32_t(screen.At(2, 5).glyph), uint32_t(U'é'));
    EXPECT_EQ(screen.At(2, 5).character, 0x82);   // CP437's é
    EXPECT_EQ(screen.At(2, 6).character, '?');    // none in CP437
    screen.SetCursor(3, 1);
    screen.Write("\n", controls::kAll);   // scrolls the three rows
    EXPECT_EQ(uint32_t(screen.At(1, 5).glyph), uint32_t(U'é'));
    // Row 2 now has what was row 3, which held no local glyph; the scroll must move the glyphs
    // along with the bytes.
    EXPECT_EQ(uint32_t(screen.At(2, 5).glyph), 0u);
    screen.SetCursor(1, 5);
    screen.PutGlyph('x');
    EXPECT_EQ(uint32_t(screen.At(1, 5).glyph), 0u);
    EXPECT_EQ(uint32_t(screen.At(1, 6).glyph), uint32_t(U'ж'));
    // Both column bounds are included, so 6 to 6 blanks just one cell.
    screen.EraseCells(1, 6, 6);
    EXPECT_EQ(uint32_t(screen.At(1, 6).glyph), 0u);
    EXPECT_EQ(screen.At(1, 6).character, ' ');
}

}   // namespace

namespace {

// Text put in as one run lands as it does a glyph at a time, across row
// ends and the scroll, on either wrap policy.
TEST(CellScreen, GlyphRunsActAsSingleGlyphs) {
    for (const WrapPolicy wrap : {WrapPolicy::immediate, WrapPolicy::deferred}) {
        // The start of a row, a place inside it, and the last two columns, where a run meets the
        // row end at once and the policies differ.
        for (const int column : {1, 70, 79, 80}) {
            CellScreen one(wrap), run(wrap);
            for (CellScreen* s : {&one, &run}) {
                s->SetUsableRows(4);
                // Put in row 1 before the run, so that a scroll which forgets the local glyphs
                // would show in the comparison below.
                s->PutLocalGlyph(U'é');
                s->SetCursor(3, column);
                s->SetAttribute(0x1F);
            }
            // Long enough to scroll from each start. From column 80 one glyph ends row 3, 80 fill
            // row 4, and the other 89 need two scrolls, for 80 and for 9.
            const std::string text(170, 'x');
            std::string varied = text;
            // 80 is no multiple of 26, so neighbouring rows begin with different letters and a
            // stretch put in the wrong row is noticed.
            for (std::size_t k = 0; k < varied.size(); ++k) varied[k] = char('a' + k % 26);
            for (const char c : varied) one.PutGlyph(uint8_t(c));
            run.PutGlyphs(varied);
            EXPECT_EQ(run.CursorRow(), one.CursorRow());
            EXPECT_EQ(run.CursorColumn(), one.CursorColumn());
            for (int r = 1; r <= 4; ++r) {
                EXPECT_EQ(run.RowText(r), one.RowText(r)) << "row " << r << " column " << column;
                for (int c = 1; c <= CellScreen::kColumns; ++c) {
                    EXPECT_EQ(run.At(r, c).attribute, one.At(r, c).attribute);
                    EXPECT_EQ(uint32_t(run.At(r, c).glyph), uint32_t(one.At(r, c).glyph));
                }
            }
        }
    }
}

}   // namespace
