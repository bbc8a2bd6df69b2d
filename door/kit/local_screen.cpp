// The local screen model and its literal writer. The ANSI interpreter that
// also edits it is in ansi_interpreter.cpp.
#include "door/kit/local_screen.h"

#include <algorithm>

namespace kit {

namespace {
constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kReturn = 13;
}  // namespace

LocalScreen::LocalScreen() {
    for (auto& row : cells_) {
        row.fill(Cell{});
    }
}

Cell LocalScreen::At(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        return Cell{};
    }
    return cells_[row - 1][column - 1];
}

std::string LocalScreen::RowText(int row) const {
    std::string text;
    if (row < 1 || row > kRows) {
        return text;
    }
    for (const Cell& cell : cells_[row - 1]) {
        text.push_back(static_cast<char>(cell.character));
    }
    return text;
}

void LocalScreen::WriteLiteral(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        switch (byte) {
        case kReturn: CarriageReturn(); break;
        case kLineFeed: LineFeed(); break;
        case kBackspace: MoveCursor(0, -1); break;
        case kBell: ++bells; dirty = true; break;
        case kFormFeed: Clear(); break;
        default: PutGlyph(byte); break;
        }
    }
}

void LocalScreen::SetCursor(int row, int column) {
    row_ = std::clamp(row, 1, usableRows_) - 1;
    column_ = std::clamp(column, 1, kColumns) - 1;
    dirty = true;
}

void LocalScreen::Clear() {
    for (int r = 0; r < usableRows_; ++r) {
        cells_[r].fill(Cell{' ', attribute_});
    }
    row_ = 0;
    column_ = 0;
    dirty = true;
}

void LocalScreen::ClearToEndOfLine() {
    std::fill(cells_[row_].begin() + column_, cells_[row_].end(), Cell{' ', attribute_});
    dirty = true;
}

void LocalScreen::SetUsableRows(int rows) {
    usableRows_ = std::clamp(rows, 1, kRows);
    row_ = std::min(row_, usableRows_ - 1);
    savedRow_ = std::min(savedRow_, usableRows_ - 1);
    dirty = true;
}

// The caller's terminal wraps as soon as the last column is written, so
// the model does the same: writing the bottom-right cell scrolls.
void LocalScreen::PutGlyph(uint8_t character) {
    cells_[row_][column_] = Cell{character, attribute_};
    dirty = true;
    if (++column_ == kColumns) {
        column_ = 0;
        LineFeed();
    }
}

void LocalScreen::LineFeed() {
    if (row_ + 1 < usableRows_) {
        ++row_;
    } else {
        ScrollUp();
    }
    dirty = true;
}

void LocalScreen::CarriageReturn() {
    column_ = 0;
    dirty = true;
}

void LocalScreen::MoveCursor(int rowDelta, int columnDelta) {
    row_ = std::clamp(row_ + rowDelta, 0, usableRows_ - 1);
    column_ = std::clamp(column_ + columnDelta, 0, kColumns - 1);
    dirty = true;
}

void LocalScreen::SaveCursor() {
    savedRow_ = row_;
    savedColumn_ = column_;
}

void LocalScreen::RestoreCursor() {
    row_ = std::min(savedRow_, usableRows_ - 1);
    column_ = savedColumn_;
    dirty = true;
}

void LocalScreen::EraseCells(int row, int fromColumn, int toColumn) {
    if (row < 1 || row > kRows) {
        return;
    }
    fromColumn = std::clamp(fromColumn, 1, kColumns);
    toColumn = std::clamp(toColumn, 1, kColumns);
    for (int c = fromColumn; c <= toColumn; ++c) {
        cells_[row - 1][c - 1] = Cell{' ', attribute_};
    }
    dirty = true;
}

void LocalScreen::ScrollUp() {
    std::move(cells_.begin() + 1, cells_.begin() + usableRows_, cells_.begin());
    cells_[usableRows_ - 1].fill(Cell{' ', attribute_});
}

}  // namespace kit
