// SETUP's console: an 80 x 25 text screen of CP437 characters and PC
// attribute bytes, and the keyboard as a DOS console delivers it.
//
// The screens write into a cell screen (the PC console's wrap: pending at
// column 80) through Console; a real console (TerminalConsole, on the
// common curses console) draws it in one update whenever a key is awaited,
// a virtual one (tests) just keeps it. Keys come as 1..255, or 0 followed
// by the PC scan code for a key without a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/cell_screen.h"
#include "common/pc_keys.h"

// PC console colour numbers.
namespace pc {
inline constexpr uint8_t kBlack = 0;
inline constexpr uint8_t kBlue = 1;
inline constexpr uint8_t kLightGrey = 7;
inline constexpr uint8_t kLightBlue = 9;
inline constexpr uint8_t kLightCyan = 11;
inline constexpr uint8_t kYellow = 14;
inline constexpr uint8_t kWhite = 15;
}   // namespace pc

// The first character of text in the terminal's encoding (the locale's):
// its length in bytes and the character. A byte that starts no character
// counts as one character of its own with glyph 0; length 0 when text ends
// inside a character.
struct LocalCharacter {
    std::size_t length = 0;
    char32_t glyph = 0;
};
LocalCharacter FirstLocalCharacter(std::string_view text);

class CursesConsole;

class Console {
public:
    // What ReadKey says once the terminal has hung up or reached its end:
    // no key will ever come.
    static constexpr int kTerminalGone = -1;

    virtual ~Console() = default;

    void SetTextColour(uint8_t colour) {
        screen_.SetAttribute(static_cast<uint8_t>((screen_.Attribute() & 0xF0) | (colour & 0x0F)));
    }
    void SetBackground(uint8_t colour) {
        screen_.SetAttribute(static_cast<uint8_t>(((colour & 0x0F) << 4) | (screen_.Attribute() & 0x0F)));
    }
    void SetCursor(int row, int column) { screen_.SetCursor(row, column); }
    void ClearScreen() { screen_.Clear(); }
    void ClearToEndOfRow() { screen_.ClearToEndOfRow(); }
    // CR, LF and BS move the cursor, a BEL byte rings the bell, every other
    // byte is drawn as its glyph. Writing past column 80 wraps, a line feed
    // on row 25 scrolls.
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
    // on the screen first. kTerminalGone when the terminal is gone.
    int ReadKey() {
        Present();
        return NextKey();
    }
    virtual void Bell() = 0;

    const CellScreen& Screen() const { return screen_; }

protected:
    virtual void Present() = 0;
    virtual int NextKey() = 0;
    CellScreen screen_{WrapPolicy::deferred};
    bool pathEntry_ = false;

private:
    int bellsRung_ = 0;
};

// The sysop's terminal through the common curses console. Only one may
// exist at a time: it owns the terminal's modes and the handlers that
// restore them.
class TerminalConsole final : public Console {
public:
    // nullptr when the descriptors are not a usable terminal.
    static std::unique_ptr<TerminalConsole> Open(int inFd = STDIN_FILENO, int outFd = STDOUT_FILENO);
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
    // Smaller than the screen: a note of the size needed is shown instead,
    // and keys are refused with the bell until the terminal grows.
    bool TooSmall() const;
    std::unique_ptr<CursesConsole> curses_;
    bool tooSmallShown_ = false;
    int pendingScanCode_ = -1;
    std::string pendingBytes_;   // the rest of a character typed for a path
};
