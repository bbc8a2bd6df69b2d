#include "common/key_decoder.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <array>

#include "common/cp437.h"

namespace {

struct CursesKey {
    int code;
    uint8_t scan;
};

constexpr std::array<CursesKey, 10> kCursesKeys = {{
    {KEY_UP, scan::kUp},
    {KEY_DOWN, scan::kDown},
    {KEY_LEFT, scan::kLeft},
    {KEY_RIGHT, scan::kRight},
    {KEY_PPAGE, scan::kPageUp},
    {KEY_NPAGE, scan::kPageDown},
    {KEY_HOME, scan::kHome},
    {KEY_END, scan::kEnd},
    {KEY_IC, scan::kInsert},
    {KEY_DC, scan::kDelete},
}};

// Scan codes of the letter keys a..z, and of 1..9, 0 with Alt.
constexpr std::array<uint8_t, 26> kAltLetters = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
constexpr uint8_t kAltOne = 0x78;   // Alt-1 .. Alt-9, Alt-0: 0x78 .. 0x81

uint16_t Scan(uint8_t code) { return static_cast<uint16_t>(code << 8); }

// The scan code of an ncurses function-key code (KEY_UP, KEY_F(1), ...), or
// 0 when it is none of the keys in common/pc_keys.h.
uint8_t ScanCodeOfCursesKey(int code) {
    for (const CursesKey& key : kCursesKeys) {
        if (key.code == code) {
            return key.scan;
        }
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        return static_cast<uint8_t>(scan::kF1 + (code - KEY_F(1)));
    }
    return 0;
}

}   // namespace

namespace keys {

std::optional<uint16_t> OfCursesCode(int code) {
    if (code == KEY_BACKSPACE) {
        return kBackspace;
    }
    if (code == KEY_ENTER) {
        return kEnter;
    }
    if (const uint8_t scanCode = ScanCodeOfCursesKey(code); scanCode != 0) {
        return Scan(scanCode);
    }
    return std::nullopt;
}

std::optional<uint16_t> OfCharacter(char32_t character) {
    if (character == 0x7F) {
        return kBackspace;   // the Backspace key of most terminals
    }
    const int byte = UnicodeToCp437(character);
    if (byte > 0) {
        return static_cast<uint16_t>(byte);
    }
    return std::nullopt;
}

std::optional<uint16_t> AltWith(char32_t character) {
    if (character >= 'A' && character <= 'Z') {
        character += 'a' - 'A';
    }
    if (character >= 'a' && character <= 'z') {
        return Scan(kAltLetters[character - 'a']);
    }
    if (character >= '1' && character <= '9') {
        return Scan(static_cast<uint8_t>(kAltOne + (character - '1')));
    }
    if (character == '0') {
        return Scan(kAltOne + 9);
    }
    return std::nullopt;
}

}   // namespace keys
