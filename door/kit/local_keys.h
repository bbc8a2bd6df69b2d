// Local keys: PC scan codes, and the decoding of what the console's
// keyboard sends into scan code * 256 + character.
#pragma once

#include <cstdint>
#include <optional>

#include "common/key_decoder.h"

namespace kit {

// The sysop keys.
inline constexpr uint8_t kScanAltC = 0x2E;
inline constexpr uint8_t kScanAltD = 0x20;
inline constexpr uint8_t kScanAltH = 0x23;
inline constexpr uint8_t kScanAltJ = 0x24;
inline constexpr uint8_t kScanAltK = 0x25;

// The key an ncurses function-key code stands for, as scan * 256.
std::optional<uint16_t> KeyFromCurses(int code);
// Alt with a letter or digit (terminals send ESC and the character), as
// scan * 256; nothing for other characters.
std::optional<uint16_t> AltKey(uint32_t character);

}  // namespace kit
