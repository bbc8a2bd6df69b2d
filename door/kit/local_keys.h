// The sysop keys' scan codes, as the console's key decoder hands them on
// (scan code * 256, no character).
#pragma once

#include <cstdint>

namespace kit {

// The sysop keys.
inline constexpr uint8_t kScanAltC = 0x2E;
inline constexpr uint8_t kScanAltD = 0x20;
inline constexpr uint8_t kScanAltH = 0x23;
inline constexpr uint8_t kScanAltJ = 0x24;
inline constexpr uint8_t kScanAltK = 0x25;

}   // namespace kit
