// Code page 437 and Unicode: the sysop's terminal speaks UTF-8, the screen
// model and the caller CP437.
#pragma once

#include <cstdint>

namespace kit {

// The glyph of a CP437 byte (the control bytes as their PC glyphs; 0 shown
// blank).
char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte for a character typed on the console; -1 when it has none.
int UnicodeToCp437(char32_t character);

}  // namespace kit
