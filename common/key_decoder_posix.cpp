// The ncurses key codes.
#include <array>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "common/key_decoder.h"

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
        return WithScan(scanCode);
    }
    return std::nullopt;
}

}   // namespace keys
