// The PC keyboard's scan codes for the keys without a character, as both
// programs hand them on (0, then the scan code). Where ncurses names them
// is the key decoder's business (common/key_decoder.h).
#pragma once

#include <cstdint>

namespace scan {
inline constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77;
inline constexpr uint8_t kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
inline constexpr uint8_t kF1 = 59, kF10 = 68;
}   // namespace scan
