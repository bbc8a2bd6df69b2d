// The Win32 console's pieces that need no console, for
// curses_console_windows.cpp and its tests: a key event as the PC key both
// programs take, and a screen cell as the console's character cell.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "common/cell_screen.h"

namespace keys {

// What one key event brings, as the ncurses face reads the same key: a PC
// key (scan code * 256 + character; a key with a character has scan code 0,
// one without character 0) and the character typed, if any. A character
// CP437 has no glyph for comes without a key, a UTF-16 surrogate (half of
// a character) as U+FFFD; an event that is neither (a key let go, Shift on
// its own) brings nothing.
struct ConsoleKey {
    std::optional<uint16_t> key;
    char32_t character = 0;
};

// The PC keys of a Win32 key event. Alt with a letter or digit is the PC's
// Alt key by the letter (as keys::AltWith, whatever the keyboard's layout
// puts there); the arrows, Home, End, PgUp, PgDn, Ins, Del and F1..F10
// give their scan codes when no Shift, Ctrl or Alt is held (the ncurses
// face has none for those combinations either); AltGr (right Alt with
// Ctrl) with a character is that character. A character keyed in with Alt
// and the number pad comes as Alt is let go.
ConsoleKey OfKeyEvent(const KEY_EVENT_RECORD& event);

}   // namespace keys

// The console's cell for a screen cell: its glyph (or its CP437 byte's) as
// one UTF-16 character, '?' for one outside the Basic Multilingual Plane,
// and the PC attribute byte as the console's attributes (foreground in the
// low four bits, background in the next three, as the PC has them). The
// blink bit is left out: the console would show it as a bright background.
CHAR_INFO ConsoleCellOf(ScreenCell cell);
