// The sysop's local screen: the common cell screen with the caller's wrap
// (at once, as the caller's terminal does) and the ANSI parser that feeds
// it. It knows nothing of bytes on a wire or of ncurses; the console draws
// it.
#pragma once

#include <string_view>

#include "common/ansi_parser.h"
#include "common/cell_screen.h"

namespace kit {

using Cell = ScreenCell;

class LocalScreen : public CellScreen {
public:
    LocalScreen() : CellScreen(WrapPolicy::immediate) {}

    // Text put in literally: CR, LF, BS, BEL and FF act, every other byte
    // (ESC included) is shown as its glyph.
    void WriteLiteral(std::string_view text) { Write(text, controls::kLineControls | controls::kFormFeed); }
    // Text run through the ANSI parser.
    void WriteEmulated(std::string_view text);
    void ClearToEndOfLine() { ClearToEndOfRow(); }
    // Inside a sequence an earlier write left unfinished.
    bool InSequence() const { return parser_.InSequence(); }

private:
    AnsiParser parser_;
};

}   // namespace kit
