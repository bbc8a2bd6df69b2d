/*
 * Turns parser actions into changes of a cell screen. The parser calls Execute, Escape or
 * ControlSequence; a control sequence's final byte is looked up in a table of small functions,
 * each handed the screen and the parameters. The dispatcher holds nothing but a reference to the
 * screen, so cursor, attribute and saved position live there, and a half-received sequence lives
 * in the parser.
 */
#include "common/ansi_screen.h"

#include <algorithm>
#include <array>

namespace {

// PC colour number for an ANSI colour number, and back (the map is its own
// inverse).
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

using Function = void (*)(CellScreen&, const CsiParameters&);

// CUP, HVP: cursor position.
void CursorPosition(CellScreen& s, const CsiParameters& p) { s.SetCursor(p.Arg(0, 1), p.Arg(1, 1)); }
// CUU, CUD, CUF, CUB: cursor up, down, forward, backward.
void CursorUp(CellScreen& s, const CsiParameters& p) { s.MoveCursor(-p.Arg(0, 1), 0); }
// Arg turns an absent or zero count into 1, so ESC [ B and ESC [ 0 B both move one row.
void CursorDown(CellScreen& s, const CsiParameters& p) { s.MoveCursor(p.Arg(0, 1), 0); }
void CursorForward(CellScreen& s, const CsiParameters& p) { s.MoveCursor(0, p.Arg(0, 1)); }
void CursorBackward(CellScreen& s, const CsiParameters& p) { s.MoveCursor(0, -p.Arg(0, 1)); }

// ED: erase in display. 2 clears and homes, as ANSI.SYS and BBS terminals
// do.
void EraseInDisplay(CellScreen& s, const CsiParameters& p) {
    const int mode = p.Mode(0);
    const int row = s.CursorRow();
    if (mode == 2) {
        s.Clear();
    } else if (mode == 0) {
        // EraseCells takes both ends inclusive, so the cell under the cursor goes too. Unlike mode
        // 2, modes 0 and 1 leave the cursor where it is.
        s.EraseCells(row, s.CursorColumn(), CellScreen::kColumns);
        for (int r = row + 1; r <= s.UsableRows(); ++r) {
            s.EraseCells(r, 1, CellScreen::kColumns);
        }
    } else if (mode == 1) {
        for (int r = 1; r < row; ++r) {
            s.EraseCells(r, 1, CellScreen::kColumns);
        }
        s.EraseCells(row, 1, s.CursorColumn());
    }
}

// EL: erase in line.
void EraseInLine(CellScreen& s, const CsiParameters& p) {
    const int mode = p.Mode(0);
    const int row = s.CursorRow();
    if (mode == 0) {
        s.EraseCells(row, s.CursorColumn(), CellScreen::kColumns);
    } else if (mode == 1) {
        s.EraseCells(row, 1, s.CursorColumn());
    } else if (mode == 2) {
        s.EraseCells(row, 1, CellScreen::kColumns);
    }
}

// SGR: select graphic rendition, into the PC attribute byte.
void SelectGraphicRendition(CellScreen& s, const CsiParameters& p) {
    uint8_t a = s.Attribute();
    // ESC [ m arrives with count 0; the one forced pass reads Mode(0) as 0 and resets. Parameters
    // apply left to right on a local copy: from 0x07, "1;33" gives 0x0F, then 0x0E.
    for (int i = 0; i < std::max(p.count, 1); ++i) {
        const int v = p.Mode(i);
        if (v == 0) {
            a = 0x07;
        } else if (v == 1) {
            a |= 0x08;
        } else if (v == 5) {
            a |= 0x80;
        } else if (v == 7) {
            // Swaps the two three-bit colours while 0x88 keeps intensity and blink in place: 0x1E
            // becomes 0x69.
            a = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
        } else if (v >= 30 && v <= 37) {
            a = static_cast<uint8_t>((a & 0xF8) | kAnsiToPc[v - 30]);
        } else if (v >= 40 && v <= 47) {
            a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToPc[v - 40] << 4));
        }
    }
    s.SetAttribute(a);
}

// SCOSC / SCORC: save and restore the cursor.
void SaveCursor(CellScreen& s, const CsiParameters&) { s.SaveCursor(); }
void RestoreCursor(CellScreen& s, const CsiParameters&) { s.RestoreCursor(); }

struct Entry {
    uint8_t final;
    Function function;
};
constexpr std::array<Entry, 11> kFunctions = {{
    {'H', CursorPosition},
    {'f', CursorPosition},
    {'A', CursorUp},
    {'B', CursorDown},
    {'C', CursorForward},
    {'D', CursorBackward},
    {'J', EraseInDisplay},
    {'K', EraseInLine},
    {'m', SelectGraphicRendition},
    {'s', SaveCursor},
    {'u', RestoreCursor},
}};

}   // namespace

void AnsiScreen::Execute(uint8_t control) {
    // A control the screen has no action for is drawn as its character instead.
    if (!screen_.Control(control, controls::kAll)) {
        screen_.PutGlyph(control);
    }
}

void AnsiScreen::Escape(uint8_t final) {
    if (final == '7') {
        screen_.SaveCursor();
    } else if (final == '8') {
        screen_.RestoreCursor();
    }
}

void AnsiScreen::ControlSequence(uint8_t final, const CsiParameters& parameters) {
    for (const Entry& entry : kFunctions) {
        if (entry.final == final) {
            entry.function(screen_, parameters);
            // Set for every final found in the table, even 's', since CellScreen::SaveCursor
            // leaves the flag alone. An unlisted final changes nothing.
            screen_.dirty = true;
            return;
        }
    }
}

// The dispatcher can be made anew for each call, but the parser must be the same one across calls,
// or a sequence split between two texts is lost.
void WriteAnsi(AnsiParser& parser, CellScreen& screen, std::string_view text) {
    AnsiScreen dispatcher(screen);
    parser.Feed(text, dispatcher);
}
