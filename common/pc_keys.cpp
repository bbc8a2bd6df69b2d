/*
 * Translates ncurses key codes to PC scan codes, by table for the cursor and editing keys and by
 * offset for F1 to F10; 0 means no match.
 */
#include "common/pc_keys.h"

#include <curses.h>

#include <array>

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

}  // namespace

uint8_t ScanCodeOfCursesKey(int code) {
    for (const CursesKey& key : kCursesKeys) {
        if (key.code == code) {
            return key.scan;
        }
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        // Both numberings are consecutive here, so the offset carries over: KEY_F(3) gives 59 + 2
        // = 61.
        return static_cast<uint8_t>(scan::kF1 + (code - KEY_F(1)));
    }
    return 0;
}
