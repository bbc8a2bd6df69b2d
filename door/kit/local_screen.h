// The sysop's local screen as a model: 80 x 25 cells of a CP437 character
// and a PC attribute byte, a cursor and the current attribute. It knows
// nothing of bytes on a wire or of ncurses; the ANSI interpreter and the
// literal writer both edit it, the console draws it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

class LocalScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    LocalScreen();

    // Rows and columns are 1-based, as the door counts them.
    Cell At(int row, int column) const;
    // The row's characters (CP437 bytes), trailing blanks kept.
    std::string RowText(int row) const;
    int CursorRow() const { return row_ + 1; }
    int CursorColumn() const { return column_ + 1; }
    uint8_t Attribute() const { return attribute_; }

    // Text put in literally: CR, LF, BS, BEL and FF act, every other byte
    // (ESC included) is shown as its glyph.
    void WriteLiteral(std::string_view text);
    // Text run through the ANSI interpreter.
    void WriteEmulated(std::string_view text);

    void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
    void SetCursor(int row, int column);   // 1-based, clamped
    void Clear();                          // whole screen, cursor home
    void ClearToEndOfLine();
    // Rows the door may use (25, or 23 with a two-row status line).
    void SetUsableRows(int rows);
    int UsableRows() const { return usableRows_; }

    // Set by every change; the console clears it when it has drawn.
    bool dirty = true;
    // Rings of the bell since the console last looked.
    int bells = 0;

    // The ANSI interpreter reaches the model through these.
    void PutGlyph(uint8_t character);
    void LineFeed();
    void CarriageReturn();
    void MoveCursor(int rowDelta, int columnDelta);
    void SaveCursor();
    void RestoreCursor();
    // Blanks columns from..to (1-based, inclusive) of a row in the current
    // attribute.
    void EraseCells(int row, int fromColumn, int toColumn);

private:
    void ScrollUp();
    std::array<std::array<Cell, kColumns>, kRows> cells_;
    int row_ = 0;
    int column_ = 0;
    int savedRow_ = 0;
    int savedColumn_ = 0;
    uint8_t attribute_ = 0x07;
    int usableRows_ = kRows;
    // ANSI parser state lives beside the model it feeds.
    std::string escape_;
    friend class AnsiInterpreter;
};

}  // namespace kit
