// The terminal a test reads: libvterm, fed CP437 (a caller) or UTF-8 (the
// console), read back as UTF-8 text and PC attribute bytes.
#include <vterm.h>

#include <array>
#include <climits>
#include <cstdio>
#include <string>

#include "common/cp437.h"
#include "tests/support/harness.h"

namespace harness {
namespace {

// ANSI colour order (red = 1) to the PC's (blue = 1).
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// Example: U+2588 takes the three-byte branch and gives E2 96 88. A value above 0x10FFFF adds
// nothing.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}   // namespace

// Bytes below 0x80 pass unchanged, so ESC, CR and the other controls still act as controls and are
// not turned into CP437's pictures. Each byte is converted on its own, so the input may be cut
// anywhere.
std::string Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (char ch : cp437) {
        // char may be signed; without the cast the upper half would be negative and pass the test
        // below.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out += ch;
        } else {
            AppendUtf8(out, Cp437ToUnicode(byte));
        }
    }
    return out;
}

// Example: bold ANSI red (1) on ANSI blue (4) gives foreground 4 + 8 = 12 and background 1, so
// 0x1C.
uint8_t PcAttribute(int ansiFg, int ansiBg, bool bold) {
    const int fg = kAnsiToPc[ansiFg & 7] + (bold ? 8 : 0);
    return static_cast<uint8_t>((kAnsiToPc[ansiBg & 7] << 4) | fg);
}

// libvterm's C callbacks, with the screen as their user pointer.
struct ScreenCallbacks {
    static int Bell(void* user) {
        ++static_cast<TerminalScreen*>(user)->bells_;
        return 1;
    }
    static int TermProp(VTermProp prop, VTermValue* value, void* user) {
        // The screen keeps just the cursor's visibility, for Dump; other properties are accepted
        // and dropped.
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            static_cast<TerminalScreen*>(user)->cursorVisible_ = value->boolean != 0;
        }
        return 1;
    }
    // libvterm's answers to queries, such as a cursor position report, gather here until
    // TakeReplies; the session decides whether to send them.
    static void Output(const char* bytes, size_t length, void* user) {
        static_cast<TerminalScreen*>(user)->replies_.append(bytes, length);
    }
    // The entries are positional, so their order must be that of libvterm's struct.
    static constexpr VTermScreenCallbacks kCallbacks = {
        nullptr,    // damage
        nullptr,    // moverect
        nullptr,    // movecursor
        TermProp,   // settermprop
        Bell,       // bell
        nullptr,    // resize
        nullptr,    // sb_pushline
        nullptr,    // sb_popline
    };
};

// A CP437 screen wraps as soon as its last column is filled; a UTF-8 screen leaves wrapping to
// libvterm, which waits for the next character. libvterm keeps this object's address for its
// callbacks, so the object must not move while vt_ lives.
TerminalScreen::TerminalScreen(Decoding decoding, int rows, int columns)
    : decoding_(decoding),
      wrap_(decoding == Decoding::cp437 ? Wrap::immediate : Wrap::deferred),
      rows_(rows),
      columns_(columns) {
    vt_ = vterm_new(rows, columns);
    // Set for both decodings, because CP437 input is converted to UTF-8 before it is written.
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &ScreenCallbacks::Output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &ScreenCallbacks::kCallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(vt_); }

void TerminalScreen::Feed(std::string_view bytes) {
    if (decoding_ == Decoding::cp437) {
        FeedCp437(bytes);
    } else {
        vterm_input_write(vt_, bytes.data(), bytes.size());
    }
    vterm_screen_flush_damage(screen_);
}

// Bytes go to libvterm in runs; the parser state is followed only far
// enough to know which bytes are printed, so that the one written into the
// last column can be wrapped at once.
void TerminalScreen::FeedCp437(std::string_view bytes) {
    constexpr std::string_view kRipQuery = "\x1b[!";
    // Puts the start of a possible RIP query kept from the last feed before the new bytes. If one
    // feed ends in ESC [ and the next starts with !, the query is still counted; if it starts with
    // 6n, the whole sequence goes on to libvterm.
    std::string in = std::exchange(held_, {});
    in.append(bytes);
    std::string run;
    auto flush = [this, &run] {
        const std::string utf8 = Cp437ToUtf8(run);
        vterm_input_write(vt_, utf8.data(), utf8.size());
        run.clear();
    };
    auto printable = [](unsigned char byte) { return byte >= 0x20 && byte != 0x7F; };
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        if (parse_ == Parse::text && byte == 0x1B) {
            const std::string_view rest = std::string_view(in).substr(i, kRipQuery.size());
            // The query is counted and left out of run, so libvterm does not see it.
            if (rest == kRipQuery) {
                ++ripQueries_;
                i += kRipQuery.size() - 1;
                continue;
            }
            // True here only for a rest shorter than the query, at the end of the input. A lone
            // ESC is therefore held back as well until more bytes come.
            if (kRipQuery.starts_with(rest)) {
                held_ = rest;   // the end of this feed: decide with the next
                break;
            }
        }
        switch (parse_) {
            case Parse::text:
                if (byte == 0x1B) {
                    parse_ = Parse::escape;
                } else if (printable(byte) && wrap_ == Wrap::immediate) {
                    // The cursor can be trusted only after the bytes before it have been written,
                    // hence the flush ahead of each look at the column.
                    flush();
                    const int column = CursorColumn();
                    if (column < columns_) {
                        // Up to the column before the last: nothing to decide.
                        std::size_t count = 1;
                        // With 80 columns and the cursor at column 78, at most two bytes are
                        // taken, for columns 78 and 79. The byte for column 80 then comes through
                        // the branch below by itself.
                        while (count < static_cast<std::size_t>(columns_ - column) && i + count < in.size() &&
                               printable(static_cast<unsigned char>(in[i + count]))) {
                            ++count;
                        }
                        run.append(in, i, count);
                        i += count - 1;
                        continue;
                    }
                    run += in[i];
                    flush();
                    // After a byte in the last column libvterm leaves the cursor there with the
                    // wrap pending. The CR LF carries it out now, and scrolls if this was the
                    // bottom row.
                    if (CursorColumn() == columns_) {
                        vterm_input_write(vt_, "\r\n", 2);
                    }
                    // The byte is already written; falling through to the end of the loop would
                    // add it to run again.
                    continue;
                }
                break;
            case Parse::escape:
                if (byte == '[') {
                    // CSI, and below it the sequences that carry a string: OSC, DCS, SOS, PM and
                    // APC. Their contents are not printed, so they must not take part in the wrap
                    // decision.
                    parse_ = Parse::csi;
                } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
                    parse_ = Parse::string;
                } else if (byte >= 0x20 && byte <= 0x2F) {
                    parse_ = Parse::escapeIntermediate;
                } else if (byte != 0x1B) {
                    parse_ = Parse::text;
                }
                break;
            // In ESC ( B the parenthesis is the intermediate byte and B the final one. Without
            // this state B would be taken for printed text.
            case Parse::escapeIntermediate:
                if (byte < 0x20 || byte > 0x2F) parse_ = Parse::text;
                break;
            // Parameters keep the state and a final byte from 0x40 to 0x7E ends it: in ESC [1;31m
            // the digits and the semicolon stay, the m returns to text.
            case Parse::csi:
                if (byte == 0x1B) {
                    parse_ = Parse::escape;
                } else if (byte >= 0x40 && byte <= 0x7E) {
                    parse_ = Parse::text;
                }
                break;
            case Parse::string:
                if (byte == 0x07) {
                    parse_ = Parse::text;
                } else if (byte == 0x1B) {
                    parse_ = Parse::escape;   // ESC \ ends it
                }
                break;
        }
        // Controls, sequence bytes and, with deferred wrapping, plain text just collect here until
        // the next flush.
        run += in[i];
    }
    flush();
}

// rows_ and columns_ bound the cell lookups and the wrap decision, so they must change together
// with libvterm's size.
void TerminalScreen::Resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
}

namespace {

// Rows and columns count from 1 for the tests and from 0 in libvterm. A place outside the screen
// gives false and leaves cell unset.
bool GetCell(VTermScreen* screen, int rows, int columns, int row, int column, VTermScreenCell& cell) {
    if (row < 1 || row > rows || column < 1 || column > columns) {
        return false;
    }
    return vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell) != 0;
}

// An unwritten cell reads as a space. So does a value above the Unicode range, which libvterm uses
// to mark the right half of a wide character. Further entries are combining characters and follow
// their base.
void AppendCell(std::string& out, const VTermScreenCell& cell) {
    if (cell.chars[0] == 0 || cell.chars[0] > 0x10FFFF) {
        out += ' ';
        return;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        AppendUtf8(out, cell.chars[i]);
    }
}

// A colour as a PC colour 0-15 (0-7 for a background).
int PcColour(VTerm* vt, const VTermScreen* screen, VTermColor colour, bool foreground) {
    // Default colours are taken as the PC's light grey on black, attribute 0x07.
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) {
        return 7;
    }
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return 0;
    }
    // The low three bits go through the table and the bright bit is kept: index 9, bright red,
    // becomes 4 + 8 = 12.
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
        const int index = colour.indexed.idx;
        return kAnsiToPc[index & 7] + (index >= 8 ? 8 : 0);
    }
    // RGB, or one of the 240 extended indexes: the nearest of the 16.
    vterm_screen_convert_color_to_rgb(screen, &colour);
    int best = 7;
    long bestDistance = LONG_MAX;
    VTermState* state = vterm_obtain_state(vt);
    for (int index = 0; index < 16; ++index) {
        VTermColor entry;
        vterm_state_get_palette_color(state, index, &entry);
        const long dr = long{entry.rgb.red} - colour.rgb.red;
        const long dg = long{entry.rgb.green} - colour.rgb.green;
        const long db = long{entry.rgb.blue} - colour.rgb.blue;
        const long distance = dr * dr + dg * dg + db * db;
        // The strict comparison gives a tie to the lower index, that is the darker half of the
        // palette before the bright one.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = index;
        }
    }
    return kAnsiToPc[best & 7] + (best >= 8 ? 8 : 0);
}

}   // namespace

// A row outside the screen gives an empty string.
std::string TerminalScreen::Text(int row, bool keepTrailing) const {
    std::string out;
    VTermScreenCell cell;
    for (int column = 1; column <= columns_; ++column) {
        if (!GetCell(screen_, rows_, columns_, row, column, cell)) {
            break;
        }
        AppendCell(out, cell);
        if (cell.width == 2) {
            ++column;   // the right half of a wide character
        }
    }
    if (!keepTrailing) {
        // On a blank row the search gives npos, and npos + 1 is 0, so the whole string goes.
        out.erase(out.find_last_not_of(' ') + 1);
    }
    return out;
}

// A blank cell gives a space and a place outside the screen an empty string, so the two can be
// told apart.
std::string TerminalScreen::Cell(int row, int column) const {
    VTermScreenCell cell;
    std::string out;
    if (GetCell(screen_, rows_, columns_, row, column, cell)) {
        AppendCell(out, cell);
    }
    return out;
}

// Gives the attribute as seen: bold brightens the foreground, and a bright background loses its
// bright bit because three bits are kept for it. A place outside the screen gives 0, which is also
// black on black.
uint8_t TerminalScreen::Attribute(int row, int column) const {
    VTermScreenCell cell;
    if (!GetCell(screen_, rows_, columns_, row, column, cell)) {
        return 0;
    }
    int fg = PcColour(vt_, screen_, cell.fg, true);
    int bg = PcColour(vt_, screen_, cell.bg, false);
    // The swap comes before bold, so bold brightens the colour that ends up in front. Bold red on
    // blue is 0x1C; with reverse it is blue on red, brightened to 0x49.
    if (cell.attrs.reverse) {
        std::swap(fg, bg);
    }
    if (cell.attrs.bold && fg < 8) {
        fg += 8;
    }
    return static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15));
}

// Like Attribute but without the bold step, so a test can tell a bright colour from a bold one:
// bold red on black gives 0x04 here and 0x0C there.
uint8_t TerminalScreen::AttributeWithoutBoldBright(int row, int column) const {
    VTermScreenCell cell;
    if (!GetCell(screen_, rows_, columns_, row, column, cell)) {
        return 0;
    }
    int fg = PcColour(vt_, screen_, cell.fg, true);
    int bg = PcColour(vt_, screen_, cell.bg, false);
    if (cell.attrs.reverse) {
        std::swap(fg, bg);
    }
    return static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15));
}

int TerminalScreen::CursorRow() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

// Counts from 1. A wrap still pending reads as the last column, which FeedCp437 relies on.
int TerminalScreen::CursorColumn() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

bool TerminalScreen::Contains(std::string_view utf8) const { return FindRow(utf8) != 0; }

// Gives the topmost row that holds the text, or 0 for none. Trailing blanks are kept so that a
// search text ending in spaces can match.
int TerminalScreen::FindRow(std::string_view utf8) const {
    for (int row = 1; row <= rows_; ++row) {
        if (Text(row, true).find(utf8) != std::string::npos) {
            return row;
        }
    }
    return 0;
}

std::string TerminalScreen::Dump() const {
    char head[96];
    std::snprintf(head, sizeof head, "screen %dx%d, cursor at row %d column %d%s\n", rows_, columns_, CursorRow(),
                  CursorColumn(), cursorVisible_ ? "" : " (hidden)");
    std::string out = head;
    for (int row = 1; row <= rows_; ++row) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d|", row);
        out += number;
        out += Text(row);
        out += '\n';
    }
    return out;
}

// Taking empties the store. Otherwise the session would send the same answer again after each
// read.
std::string TerminalScreen::TakeReplies() { return std::exchange(replies_, {}); }

}   // namespace harness
