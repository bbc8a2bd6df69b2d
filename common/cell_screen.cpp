/*
 * Keeps a grid of characters and attributes with a cursor that writes, wraps and scrolls within
 * the usable rows. Row and column arguments from callers count from 1, while the stored cursor and
 * Blank count from 0. Text reaches the grid through PutCell or PutGlyphs, which wrap by the chosen
 * policy and leave scrolling to LineFeed. A second layer, glyphs_, stays empty until a local glyph
 * is needed and from then on must be written, scrolled and blanked in step with the cells.
 */
#include "common/cell_screen.h"

#include <algorithm>

#include "common/cp437.h"

CellScreen::CellScreen(WrapPolicy wrap) : wrap_(wrap) {}

std::string CellScreen::RowText(int row) const {
    std::string text;
    if (row < 1 || row > kRows) {
        return text;
    }
    for (const Cell& cell : cells_[row - 1]) {
        text.push_back(static_cast<char>(cell.character));
    }
    return text;
}

void CellScreen::Write(std::string_view text, unsigned acting) {
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (!Control(byte, acting)) {
            PutGlyph(byte);
        }
    }
}

bool CellScreen::Control(uint8_t byte, unsigned acting) {
    struct Entry {
        uint8_t byte;
        unsigned flag;
        void (CellScreen::*act)();
    };
    static constexpr Entry kControls[] = {
        {'\r', controls::kReturn, &CellScreen::CarriageReturn}, {'\n', controls::kLineFeed, &CellScreen::LineFeed},
        {'\b', controls::kBackspace, &CellScreen::Backspace},   {'\a', controls::kBell, &CellScreen::RingBell},
        {'\f', controls::kFormFeed, &CellScreen::Clear},        {'\t', controls::kTab, &CellScreen::Tab},
    };
    for (const Entry& entry : kControls) {
        if (entry.byte == byte) {
            // A known control whose flag is not in acting is refused, and Write then draws it as a
            // glyph.
            if ((acting & entry.flag) == 0) {
                return false;
            }
            (this->*entry.act)();
            return true;
        }
    }
    return false;
}

void CellScreen::SetCursor(int row, int column) {
    // Clamping also ends a pending wrap, as column_ can be at most kColumns - 1 afterwards.
    row_ = std::clamp(row, 1, usableRows_) - 1;
    column_ = std::clamp(column, 1, kColumns) - 1;
    dirty = true;
}

void CellScreen::Clear() {
    // Rows below the usable ones keep their content.
    for (int r = 0; r < usableRows_; ++r) {
        Blank(r, 0, kColumns);
    }
    row_ = 0;
    column_ = 0;
    dirty = true;
}

void CellScreen::ClearToEndOfRow() {
    // With a deferred wrap pending, column_ equals kColumns and the range is empty: nothing is
    // erased.
    Blank(row_, std::min(column_, kColumns), kColumns);
    dirty = true;
}

void CellScreen::SetUsableRows(int rows) {
    usableRows_ = std::clamp(rows, 1, kRows);
    // Both the cursor and the saved row are pulled inside the new limit, because cells are indexed
    // by row_ without a further check.
    row_ = std::min(row_, usableRows_ - 1);
    savedRow_ = std::min(savedRow_, usableRows_ - 1);
    dirty = true;
}

void CellScreen::PutGlyph(uint8_t character) { PutCell(ScreenCell{character, attribute_}); }

// PutGlyph for each byte, a row's stretch at a time.
void CellScreen::PutGlyphs(std::string_view characters) {
    while (!characters.empty()) {
        // Settling the pending wrap first leaves at least one free column, so n below is never 0
        // and the loop advances. With 5 columns left, 12 characters go as 5 and then up to 7 on
        // the next row.
        if (wrap_ == WrapPolicy::deferred && column_ == kColumns) {
            column_ = 0;
            LineFeed();
        }
        const std::size_t n = std::min(characters.size(), static_cast<std::size_t>(kColumns - column_));
        Cell* cell = &cells_[row_][column_];
        for (std::size_t k = 0; k < n; ++k) {
            cell[k] = Cell{static_cast<uint8_t>(characters[k]), attribute_};
        }
        if (!glyphs_.empty()) {
            // Zeroes the local glyphs under the run, or old ones would remain over the new
            // characters.
            std::fill_n(glyphs_.begin() + row_ * kColumns + column_, n, 0);
        }
        column_ += static_cast<int>(n);
        dirty = true;
        if (column_ == kColumns && wrap_ == WrapPolicy::immediate) {
            column_ = 0;
            LineFeed();
        }
        characters.remove_prefix(n);
    }
}

void CellScreen::PutLocalGlyph(char32_t glyph) {
    // The layer must exist before PutCell runs, which stores a glyph only when glyphs_ is not
    // empty. A zero glyph does not cause the allocation.
    if (glyphs_.empty() && glyph != 0) {
        glyphs_.assign(static_cast<std::size_t>(kRows) * kColumns, 0);
    }
    const int shown = UnicodeToCp437(glyph);
    PutCell(ScreenCell{static_cast<uint8_t>(shown >= 0 ? shown : '?'), attribute_, glyph});
}

void CellScreen::PutCell(ScreenCell cell) {
    // Under the deferred policy a character in the last column leaves column_ at kColumns, and the
    // line feed waits for the next character. A full bottom row therefore does not scroll until
    // more text comes.
    if (wrap_ == WrapPolicy::deferred && column_ == kColumns) {
        column_ = 0;
        LineFeed();
    }
    cells_[row_][column_] = Cell{cell.character, cell.attribute};
    if (!glyphs_.empty()) {
        glyphs_[row_ * kColumns + column_] = cell.glyph;
    }
    dirty = true;
    if (++column_ == kColumns && wrap_ == WrapPolicy::immediate) {
        column_ = 0;
        LineFeed();
    }
}

void CellScreen::LineFeed() {
    // The column is kept; callers that wrap set it to 0 themselves.
    if (row_ + 1 < usableRows_) {
        ++row_;
    } else {
        ScrollUp();
    }
    dirty = true;
}

void CellScreen::CarriageReturn() {
    column_ = 0;
    dirty = true;
}

void CellScreen::MoveCursor(int rowDelta, int columnDelta) {
    // Movement stops at the edges and never scrolls or wraps.
    row_ = std::clamp(row_ + rowDelta, 0, usableRows_ - 1);
    column_ = std::clamp(column_ + columnDelta, 0, kColumns - 1);
    dirty = true;
}

void CellScreen::Backspace() { MoveCursor(0, -1); }

// Goes to the next multiple of 8: column_ 10 moves 6 to 16, and 16 moves 8 to 24. MoveCursor holds
// it at the last column.
void CellScreen::Tab() { MoveCursor(0, 8 - (column_ % 8)); }

void CellScreen::RingBell() {
    ++bells;
    dirty = true;
}

void CellScreen::SaveCursor() {
    savedRow_ = row_;
    savedColumn_ = column_;
}

void CellScreen::RestoreCursor() {
    // column_ comes back as saved, including a deferred wrap that was pending.
    row_ = std::min(savedRow_, usableRows_ - 1);
    column_ = savedColumn_;
    dirty = true;
}

void CellScreen::EraseCells(int row, int fromColumn, int toColumn) {
    if (row < 1 || row > kRows) {
        return;
    }
    fromColumn = std::clamp(fromColumn, 1, kColumns);
    toColumn = std::clamp(toColumn, 1, kColumns);
    if (fromColumn <= toColumn) {
        // One-based inclusive columns become a zero-based half-open range: 3 to 5 blanks indexes
        // 2, 3 and 4.
        Blank(row - 1, fromColumn - 1, toColumn);
    }
    dirty = true;
}

void CellScreen::ScrollUp() {
    // Moving towards the front is sound for these overlapping ranges. With one usable row nothing
    // moves and only the blanking below happens.
    std::move(cells_.begin() + 1, cells_.begin() + usableRows_, cells_.begin());
    if (!glyphs_.empty()) {
        std::move(glyphs_.begin() + kColumns, glyphs_.begin() + usableRows_ * kColumns, glyphs_.begin());
    }
    Blank(usableRows_ - 1, 0, kColumns);
}

// Does no range check, so callers clamp first. Blanks take the current attribute, so erased and
// scrolled-in cells show the current background.
void CellScreen::Blank(int row, int from, int to) {
    std::fill(cells_[row].begin() + from, cells_[row].begin() + to, Cell{' ', attribute_});
    if (!glyphs_.empty()) {
        std::fill(glyphs_.begin() + row * kColumns + from, glyphs_.begin() + row * kColumns + to, 0);
    }
}
