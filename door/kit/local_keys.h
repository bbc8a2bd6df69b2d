// Local keys: PC scan codes, and the decoding of what the console's
// keyboard sends into scan code * 256 + character.
#pragma once

#include <cstdint>
#include <optional>

namespace kit {

inline constexpr uint8_t kScanUp = 72;
inline constexpr uint8_t kScanDown = 80;
inline constexpr uint8_t kScanLeft = 75;
inline constexpr uint8_t kScanRight = 77;
inline constexpr uint8_t kScanPageUp = 73;
inline constexpr uint8_t kScanPageDown = 81;
inline constexpr uint8_t kScanHome = 71;
inline constexpr uint8_t kScanEnd = 79;
inline constexpr uint8_t kScanInsert = 82;
inline constexpr uint8_t kScanDelete = 83;
inline constexpr uint8_t kScanF1 = 59;   // F1..F10: 59..68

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
