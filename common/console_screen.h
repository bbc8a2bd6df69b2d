// SETUP's console: an 80 x 25 text screen of CP437 characters and PC
// attribute bytes, and the keyboard as a DOS console delivers it.
//
// The screens write into a ScreenModel through Console; a real console
// (TerminalConsole, ncurses) draws the model in one update whenever a key
// is awaited, a virtual one (tests) just keeps it. Keys come as 1..255, or
// 0 followed by the PC scan code for a key without a character.
#pragma once

#include "common/pc_keys.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct ScreenCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    // A character of the terminal's own encoding (a path as the filesystem
    // has it), drawn instead of `character`; 0 for none. `character` then
    // holds its CP437 byte, or '?' when CP437 has none.
    char32_t glyph = 0;
};

// The first character of text in the terminal's encoding (the locale's):
// its length in bytes and the character. A byte that starts no character
// counts as one character of its own with glyph 0; length 0 when text ends
// inside a character.
struct LocalCharacter {
    std::size_t length = 0;
    char32_t glyph = 0;
};
LocalCharacter FirstLocalCharacter(std::string_view text);

class ScreenModel {
public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    ScreenModel();

    // Rows and columns count from 1.
    const ScreenCell& At(int row, int column) const;
    // The row's characters, trailing blanks kept.
    std::string RowText(int row) const;
    int CursorRow() const { return row_ + 1; }
    int CursorColumn() const { return (column_ < kColumns ? column_ : kColumns - 1) + 1; }
    uint8_t Attribute() const { return attribute_; }

    void SetTextColour(uint8_t colour) { attribute_ = (attribute_ & 0xF0) | (colour & 0x0F); }
    void SetBackground(uint8_t colour) { attribute_ = ((colour & 0x0F) << 4) | (attribute_ & 0x0F); }
    void SetCursor(int row, int column);  // clamped to the screen
    void Clear();                         // whole screen in the current colours, cursor home
    void ClearToEndOfRow();               // cursor stays
    // CR, LF and BS move the cursor; every other byte is drawn as its glyph
    // (the bell is the Console's business). Writing past column 80 wraps,
    // a line feed on row 25 scrolls.
    void Write(std::string_view text);
    // One cell showing a character of the terminal's encoding.
    void WriteGlyph(char32_t glyph);

    // Bumped by every change, so a console can tell whether to draw.
    uint64_t Generation() const { return generation_; }

private:
    void LineFeed();
    std::array<std::array<ScreenCell, kColumns>, kRows> cells_;
    int row_ = 0;
    int column_ = 0;
    uint8_t attribute_ = 0x07;
    uint64_t generation_ = 1;
};

// PC console colour numbers.
namespace pc {
inline constexpr uint8_t kBlack = 0;
inline constexpr uint8_t kBlue = 1;
inline constexpr uint8_t kLightGrey = 7;
inline constexpr uint8_t kLightBlue = 9;
inline constexpr uint8_t kLightCyan = 11;
inline constexpr uint8_t kYellow = 14;
inline constexpr uint8_t kWhite = 15;
}  // namespace pc


class Console {
public:
    virtual ~Console() = default;

    void SetTextColour(uint8_t colour) { screen_.SetTextColour(colour); }
    void SetBackground(uint8_t colour) { screen_.SetBackground(colour); }
    void SetCursor(int row, int column) { screen_.SetCursor(row, column); }
    void ClearScreen() { screen_.Clear(); }
    void ClearToEndOfRow() { screen_.ClearToEndOfRow(); }
    // As ScreenModel::Write, and a BEL byte rings the bell.
    void Write(std::string_view text);
    // Bytes as the filesystem has them (a path), shown as the terminal's
    // encoding reads them: one cell for each character, a byte that is no
    // character as its CP437 glyph, a character wider or narrower than one
    // column as '?'.
    void WritePath(std::string_view bytes);
    // While on, keys typed as characters outside ASCII come as the bytes of
    // the terminal's encoding, one key each, instead of their CP437 bytes:
    // what is typed for a path is then the filesystem's bytes.
    void SetPathEntry(bool on) { pathEntry_ = on; }
    // The next key, waiting as long as needed; what was written before is
    // on the screen first.
    int ReadKey() {
        Present();
        return NextKey();
    }
    virtual void Bell() = 0;

    const ScreenModel& Screen() const { return screen_; }

protected:
    virtual void Present() = 0;
    virtual int NextKey() = 0;
    ScreenModel screen_;
    bool pathEntry_ = false;
};

// The sysop's terminal through ncurses. Only one may exist at a time: it
// owns the terminal's modes and the handlers that restore them.
class TerminalConsole final : public Console {
public:
    // nullptr when standard input and output are not a usable terminal.
    static std::unique_ptr<TerminalConsole> Open();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void Bell() override;
    // Draws the screen a last time and gives the terminal back as it was;
    // after this the console must not be used. The destructor does it too.
    void Close();

protected:
    void Present() override;
    int NextKey() override;

private:
    TerminalConsole() = default;
    int pendingScanCode_ = -1;
    std::string pendingBytes_;  // the rest of a character typed for a path
    uint64_t drawnGeneration_ = 0;
    bool open_ = false;
};

