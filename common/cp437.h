// Code page 437 and Unicode: screens and callers speak CP437, today's
// terminals and feeds UTF-8.
#pragma once

#include <cstdint>

// The glyph of a CP437 byte, the control bytes as their PC glyphs (0 as a
// blank).
char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte for a character typed on a terminal: ASCII as itself, the
// rest by its glyph; -1 when CP437 has none.
int UnicodeToCp437(char32_t character);
