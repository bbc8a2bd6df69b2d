// An 80 x 25 text screen of CP437 characters and PC attribute bytes, a
// cursor and the current attribute: the one model both programs draw.
//
// It knows nothing of escape sequences or of ncurses. Writers put text in
// through Write (glyphs and the C0 controls the writer lets act); the ANSI
// parser's dispatcher reaches it through the named functions below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ScreenCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    // A character of the terminal's own encoding (a path as the filesystem
    // has it), drawn instead of `character`; 0 for none. `character` then
    // holds its CP437 byte, or '?' when CP437 has none.
    char32_t glyph = 0;
};

// What writing the last column does. A caller's terminal wraps at once (the
// bottom-right cell scrolls); a PC console leaves the wrap pending until
// the next glyph, so a full row followed by CR LF takes one row.
enum class WrapPolicy { immediate, deferred };

// The C0 controls a writer lets act; any other byte below 32 is drawn as
// its glyph.
namespace controls {
inline constexpr unsigned kReturn = 1u << 0;      // CR: column 1
inline constexpr unsigned kLineFeed = 1u << 1;    // LF: next row, scrolling
inline constexpr unsigned kBackspace = 1u << 2;   // BS: one column left
inline constexpr unsigned kBell = 1u << 3;        // BEL: counted in bells
inline constexpr unsigned kFormFeed = 1u << 4;    // FF: clear, home
inline constexpr unsigned kTab = 1u << 5;         // HT: next multiple of 8
inline constexpr unsigned kLineControls = kReturn | kLineFeed | kBackspace | kBell;
inline constexpr unsigned kAll = kLineControls | kFormFeed | kTab;
}   // namespace controls

class CellScreen {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    explicit CellScreen(WrapPolicy wrap);

    // Rows and columns count from 1; outside the screen a blank cell, an
    // empty row.
    ScreenCell At(int row, int column) const;
    // The row's characters (CP437 bytes), trailing blanks kept.
    std::string RowText(int row) const;
    int CursorRow() const { return row_ + 1; }
    // A pending wrap shows the cursor on column 80.
    int CursorColumn() const { return (column_ < kColumns ? column_ : kColumns - 1) + 1; }
    uint8_t Attribute() const { return attribute_; }
    WrapPolicy Wrap() const { return wrap_; }

    // Bytes drawn as glyphs, but for the controls in `acting`.
    void Write(std::string_view text, unsigned acting);
    // One C0 control; false when it is not in `acting` (or not a control
    // this screen knows) and so is a glyph.
    bool Control(uint8_t byte, unsigned acting);

    void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
    void SetCursor(int row, int column);   // clamped to the usable rows
    void Clear();                          // the usable rows, cursor home
    void ClearToEndOfRow();                // cursor stays
    // Rows the program may use (25, or 23 under a two-row status line);
    // the rows below are left alone.
    void SetUsableRows(int rows);
    int UsableRows() const { return usableRows_; }

    void PutGlyph(uint8_t character);
    // Each byte drawn as its glyph, controls too.
    void PutGlyphs(std::string_view characters);
    // One cell showing a character of the terminal's encoding.
    void PutLocalGlyph(char32_t glyph);
    void LineFeed();
    void CarriageReturn();
    void MoveCursor(int rowDelta, int columnDelta);   // clamped
    void Backspace();
    void Tab();
    void RingBell();
    void SaveCursor();
    void RestoreCursor();
    // Blanks columns from..to (1-based, inclusive) of a row in the current
    // attribute.
    void EraseCells(int row, int fromColumn, int toColumn);

    // Set by every change; a console clears it when it has drawn.
    bool dirty = true;
    // Rings of the bell written so far.
    int bells = 0;

private:
    // Two bytes a cell: a door's screens are touched on every key, and a
    // node runs thousands of them. The rare cell showing a character of the
    // terminal's own encoding keeps it in glyphs_, made on first use.
    struct Cell {
        uint8_t character = ' ';
        uint8_t attribute = 0x07;
    };
    void ScrollUp();
    void PutCell(ScreenCell cell);
    // Blanks columns from..to (0-based, exclusive end) of a row (0-based).
    void Blank(int row, int from, int to);
    std::array<std::array<Cell, kColumns>, kRows> cells_{};
    std::vector<char32_t> glyphs_;   // kRows * kColumns once any is shown
    WrapPolicy wrap_;
    int row_ = 0;
    int column_ = 0;   // kColumns while a deferred wrap is pending
    int savedRow_ = 0;
    int savedColumn_ = 0;
    uint8_t attribute_ = 0x07;
    int usableRows_ = kRows;
};

// Inline: a console frame reads every cell.
inline ScreenCell CellScreen::At(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        return ScreenCell{};
    }
    const Cell cell = cells_[row - 1][column - 1];
    const char32_t glyph = glyphs_.empty() ? 0 : glyphs_[(row - 1) * kColumns + column - 1];
    return ScreenCell{cell.character, cell.attribute, glyph};
}
