// UTF-8 text as the CP437 bytes a caller's terminal shows.
#pragma once

#include <string>
#include <string_view>

namespace kstpack {

// Every character becomes the CP437 glyph when CP437 has it (accented
// letters, box drawing, a few Greek letters and symbols), else a readable
// ASCII stand-in (quotes, dashes, ellipsis, accented letters without a
// CP437 form, the euro sign ...), else '?'. Invalid UTF-8 gives one '?' per
// bad sequence. Control characters give '?' too, so that no byte below
// 0x20 (Ctrl-Z ends a section file, ESC would reach the caller) gets into a
// packet. Only characters that show nothing are left out: zero-width
// spaces and joiners, the byte order mark, soft hyphens and combining
// accents (the letter before them stays).
std::string Utf8ToCp437(std::string_view utf8);

// ASCII letters in capitals, and the CP437 lower-case accented letters that
// have a capital form in CP437 (e with acute, umlauts, ring, cedilla, ae,
// n with tilde); the others stay as they are.
std::string Cp437Upper(std::string_view cp437);

}   // namespace kstpack
