// The one key decoder: what the keyboard hands over (ncurses' key codes on
// Unix, the Win32 console's key events in common/win32_console.h), as a PC
// key, scan code * 256 + character (a key with a character has scan code
// 0 here; one without has character 0).
#pragma once

#include <cstdint>
#include <optional>

#include "common/pc_keys.h"

namespace keys {

inline constexpr uint16_t kBackspace = 8;
inline constexpr uint16_t kEnter = 13;
inline constexpr uint16_t kEscape = 27;

// The key of a scan code without a character.
constexpr uint16_t WithScan(uint8_t code) { return static_cast<uint16_t>(code << 8); }

// A function-key code (KEY_UP, KEY_F(1), KEY_BACKSPACE, KEY_ENTER, ...);
// nothing for a code no PC key stands for (KEY_RESIZE among them). Unix
// only.
std::optional<uint16_t> OfCursesCode(int code);
// A character the terminal sent: its CP437 byte, DEL as the PC's
// Backspace; nothing for NUL or a character CP437 has no glyph for.
std::optional<uint16_t> OfCharacter(char32_t character);
// Alt with a letter or digit (terminals send ESC and the character);
// nothing for other characters.
std::optional<uint16_t> AltWith(char32_t character);

}   // namespace keys
