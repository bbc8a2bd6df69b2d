// The local screen's ANSI interpreter (and its literal writer) over any
// bytes, fed in pieces: the cursor never leaves the screen.
#include <string_view>

#include "door/kit/local_screen.h"
#include "fuzz/fuzz_support.h"

namespace {

void CheckScreen(const kit::LocalScreen& screen) {
    FUZZ_CHECK(screen.CursorRow() >= 1 && screen.CursorRow() <= screen.UsableRows());
    FUZZ_CHECK(screen.CursorColumn() >= 1 && screen.CursorColumn() <= kit::LocalScreen::kColumns);
    FUZZ_CHECK(screen.UsableRows() >= 1 && screen.UsableRows() <= kit::LocalScreen::kRows);
}

}   // namespace

// Byte 0: bit 0 a two-row status line, bits 1-7 the length of the pieces
// (0: all at once); byte 1: every how many pieces one goes in literally
// (0: never). The rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    kit::LocalScreen screen;
    if (data[0] & 1) {
        screen.SetUsableRows(23);
    }
    const std::size_t piece = data[0] >> 1;
    const unsigned literalEvery = data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    unsigned count = 0;
    while (!text.empty()) {
        const std::size_t n = piece == 0 ? text.size() : std::min(piece, text.size());
        ++count;
        if (literalEvery != 0 && count % literalEvery == 0) {
            screen.WriteLiteral(text.substr(0, n));
        } else {
            screen.WriteEmulated(text.substr(0, n));
        }
        CheckScreen(screen);
        text.remove_prefix(n);
    }
    for (int row = 1; row <= kit::LocalScreen::kRows; ++row) {
        FUZZ_CHECK(screen.RowText(row).size() == static_cast<std::size_t>(kit::LocalScreen::kColumns));
    }
    return 0;
}
