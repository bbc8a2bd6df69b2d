// The ANSI interpreter: a parser that only recognises escape sequences and a
// table that maps each final byte to one small function over the screen
// model. Unknown sequences are swallowed, never shown.
#include <algorithm>
#include <array>
#include <charconv>

#include "door/kit/local_screen.h"

namespace kit {

namespace {
constexpr uint8_t kEscape = 27;
// A sequence longer than this is noise; it is dropped, not shown.
constexpr std::size_t kMaxSequence = 40;
// PC colour number for an ANSI colour number, and back (the map is its own
// inverse).
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

class AnsiInterpreter {
public:
    using Params = std::array<int, 16>;
    using Function = void (*)(LocalScreen&, const Params&, int count);

    static void Feed(LocalScreen& s, uint8_t byte);

private:
    static void Dispatch(LocalScreen& s, uint8_t final, std::string_view params);
    static void Control(LocalScreen& s, uint8_t byte);

    static int Arg(const Params& p, int count, int i, int missing) {
        return i < count && p[i] > 0 ? p[i] : missing;
    }

    // CUP, HVP: cursor position.
    static void CursorPosition(LocalScreen& s, const Params& p, int n) {
        s.SetCursor(Arg(p, n, 0, 1), Arg(p, n, 1, 1));
    }
    // CUU: cursor up.
    static void CursorUp(LocalScreen& s, const Params& p, int n) { s.MoveCursor(-Arg(p, n, 0, 1), 0); }
    // CUD: cursor down.
    static void CursorDown(LocalScreen& s, const Params& p, int n) { s.MoveCursor(Arg(p, n, 0, 1), 0); }
    // CUF: cursor forward.
    static void CursorForward(LocalScreen& s, const Params& p, int n) { s.MoveCursor(0, Arg(p, n, 0, 1)); }
    // CUB: cursor backward.
    static void CursorBackward(LocalScreen& s, const Params& p, int n) { s.MoveCursor(0, -Arg(p, n, 0, 1)); }

    // ED: erase in display. 2 clears and homes, as ANSI.SYS and BBS
    // terminals do.
    static void EraseInDisplay(LocalScreen& s, const Params& p, int n) {
        const int mode = n > 0 ? p[0] : 0;
        const int row = s.CursorRow();
        if (mode == 2) {
            s.Clear();
        } else if (mode == 0) {
            s.EraseCells(row, s.CursorColumn(), LocalScreen::kColumns);
            for (int r = row + 1; r <= s.UsableRows(); ++r) {
                s.EraseCells(r, 1, LocalScreen::kColumns);
            }
        } else if (mode == 1) {
            for (int r = 1; r < row; ++r) {
                s.EraseCells(r, 1, LocalScreen::kColumns);
            }
            s.EraseCells(row, 1, s.CursorColumn());
        }
    }

    // EL: erase in line.
    static void EraseInLine(LocalScreen& s, const Params& p, int n) {
        const int mode = n > 0 ? p[0] : 0;
        const int row = s.CursorRow();
        if (mode == 0) {
            s.EraseCells(row, s.CursorColumn(), LocalScreen::kColumns);
        } else if (mode == 1) {
            s.EraseCells(row, 1, s.CursorColumn());
        } else if (mode == 2) {
            s.EraseCells(row, 1, LocalScreen::kColumns);
        }
    }

    // SGR: select graphic rendition, into the PC attribute byte.
    static void SelectGraphicRendition(LocalScreen& s, const Params& p, int n) {
        uint8_t a = s.attribute_;
        for (int i = 0; i < std::max(n, 1); ++i) {
            const int v = i < n ? p[i] : 0;
            if (v == 0) {
                a = 0x07;
            } else if (v == 1) {
                a |= 0x08;
            } else if (v == 5) {
                a |= 0x80;
            } else if (v == 7) {
                a = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
            } else if (v >= 30 && v <= 37) {
                a = static_cast<uint8_t>((a & 0xF8) | kAnsiToPc[v - 30]);
            } else if (v >= 40 && v <= 47) {
                a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToPc[v - 40] << 4));
            }
        }
        s.attribute_ = a;
    }

    // SCOSC / SCORC: save and restore the cursor.
    static void SaveCursor(LocalScreen& s, const Params&, int) { s.SaveCursor(); }
    static void RestoreCursor(LocalScreen& s, const Params&, int) { s.RestoreCursor(); }

    struct Entry {
        uint8_t final;
        Function function;
    };
    static constexpr std::array<Entry, 12> kTable = {{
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
        {0, nullptr},
    }};
};

void AnsiInterpreter::Dispatch(LocalScreen& s, uint8_t final, std::string_view text) {
    // Private sequences (ESC [ ? ..., ESC [ ! ...) and intermediates mean
    // something this model does not keep.
    if (!text.empty() && (text[0] < '0' || text[0] > ';')) {
        return;
    }
    Params params{};
    int count = 0;
    std::size_t pos = 0;
    while (pos <= text.size() && count < static_cast<int>(params.size())) {
        const std::size_t end = std::min(text.find(';', pos), text.size());
        int value = 0;
        const auto field = text.substr(pos, end - pos);
        auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (ec != std::errc{} || ptr != field.data() + field.size()) {
            if (!field.empty()) {
                return;   // not a number: not a sequence we know
            }
            value = 0;
        }
        params[count++] = std::min(value, 9999);
        pos = end + 1;
    }
    if (text.empty()) {
        count = 0;
    }
    for (const Entry& entry : kTable) {
        if (entry.final == final && entry.function != nullptr) {
            entry.function(s, params, count);
            s.dirty = true;
            return;
        }
    }
}

void AnsiInterpreter::Control(LocalScreen& s, uint8_t byte) {
    switch (byte) {
    case 13: s.CarriageReturn(); break;
    case 10: s.LineFeed(); break;
    case 8: s.MoveCursor(0, -1); break;
    case 7: ++s.bells; s.dirty = true; break;
    case 12: s.Clear(); break;
    case 9: s.MoveCursor(0, 8 - (s.column_ % 8)); break;
    default: s.PutGlyph(byte); break;
    }
}

void AnsiInterpreter::Feed(LocalScreen& s, uint8_t byte) {
    std::string& seq = s.escape_;
    if (seq.empty()) {
        if (byte == kEscape) {
            seq.push_back(static_cast<char>(byte));
        } else {
            Control(s, byte);
        }
        return;
    }
    if (seq.size() == 1) {
        if (byte == '[') {
            seq.push_back('[');
            return;
        }
        // ESC 7 / ESC 8: the DEC forms of save and restore.
        if (byte == '7') {
            s.SaveCursor();
        } else if (byte == '8') {
            s.RestoreCursor();
        }
        seq.clear();
        return;
    }
    if (byte == kEscape) {
        seq.assign(1, static_cast<char>(byte));   // a new sequence starts
        return;
    }
    if (byte < 0x20) {
        Control(s, byte);   // controls act even inside a sequence
        return;
    }
    // ESC [ ! is the RIPscrip query, complete as it stands.
    if (byte == '!' && seq.size() == 2) {
        seq.clear();
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        const std::string params = seq.substr(2);
        seq.clear();
        Dispatch(s, byte, params);
        return;
    }
    if (byte > 0x3F || seq.size() >= kMaxSequence) {
        seq.clear();   // broken sequence: dropped
        return;
    }
    seq.push_back(static_cast<char>(byte));
}

void LocalScreen::WriteEmulated(std::string_view text) {
    for (char c : text) {
        AnsiInterpreter::Feed(*this, static_cast<uint8_t>(c));
    }
}

}  // namespace kit
