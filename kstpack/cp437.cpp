/*
 * Turns UTF-8 text into single-byte CP437 text, and puts text already in that form into capitals.
 * Utf8ToCp437 walks its input by byte position: NextCodePoint decodes one character and moves the
 * position on, then AppendChar adds no, one or several output bytes for it. The tables are
 * constant and nothing is kept between calls. Cp437Upper works on CP437 bytes, so the conversion
 * has to come first: run on UTF-8 it would alter continuation bytes such as 0x82.
 */
#include "kstpack/cp437.h"

#include "common/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kstpack {
namespace {

// Base letters of U+00C0..U+00FF and U+0100..U+017F for the accented
// letters CP437 lacks; '*' marks the ones spelt with two letters below.
constexpr std::string_view kLatin1Letters = "AAAAAA*CEEEEIIIIDNOOOOOxOUUUUY**aaaaaa*ceeeeiiiidnooooo/ouuuuy*y";
// Indexed by code point minus 0x0100: U+0141 gives index 65, an L. A letter too many or too few
// would shift the entries after it, which the length checks below turn into a build error.
constexpr std::string_view kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKkkLlLlLlLlLl"
    "NnNnNnnNnOoOoOo**RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(kLatin1Letters.size() == 64);
static_assert(kLatinExtendedA.size() == 128);

struct StandIn {
    char32_t code;
    std::string_view ascii;
};

// Sorted by code.
constexpr StandIn kStandIns[] = {
    {0x00A0, " "},  {0x00A6, "|"},  {0x00A8, "\""}, {0x00A9, "(C)"},  {0x00AE, "(R)"}, {0x00AF, "-"},    {0x00B3, "3"},
    {0x00B4, "'"},  {0x00B8, ","},  {0x00B9, "1"},  {0x00BE, "3/4"},  {0x00DE, "Th"},  {0x00FE, "th"},   {0x0132, "IJ"},
    {0x0133, "ij"}, {0x0152, "OE"}, {0x0153, "oe"}, {0x02BC, "'"},    {0x02C6, "^"},   {0x02DC, "~"},    {0x2010, "-"},
    {0x2011, "-"},  {0x2012, "-"},  {0x2013, "-"},  {0x2014, "--"},   {0x2015, "--"},  {0x2016, "||"},   {0x2018, "'"},
    {0x2019, "'"},  {0x201A, ","},  {0x201B, "'"},  {0x201C, "\""},   {0x201D, "\""},  {0x201E, "\""},   {0x201F, "\""},
    {0x2020, "+"},  {0x2021, "+"},  {0x2022, "*"},  {0x2024, "."},    {0x2025, ".."},  {0x2026, "..."},  {0x2027, "-"},
    {0x2028, " "},  {0x2029, " "},  {0x202F, " "},  {0x2030, "0/00"}, {0x2032, "'"},   {0x2033, "\""},   {0x2039, "<"},
    {0x203A, ">"},  {0x2044, "/"},  {0x205F, " "},  {0x20AC, "EUR"},  {0x2116, "No."}, {0x2122, "(TM)"}, {0x2190, "<-"},
    {0x2192, "->"}, {0x2212, "-"},  {0x2215, "/"},  {0x2217, "*"},    {0x2223, "|"},   {0x3000, " "},
};

// AppendChar finds its entry by binary search, which can miss entries in an unsorted table; a row
// added out of order stops the build here.
static_assert(std::is_sorted(std::begin(kStandIns), std::end(kStandIns),
                             [](const StandIn& a, const StandIn& b) { return a.code < b.code; }));

bool ShowsNothing(char32_t c) {
    return c == 0x00AD || (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
}

void AppendChar(char32_t c, std::string& out) {
    if (c >= 0x20 && c < 0x7F) {
        out.push_back(static_cast<char>(c));
        return;
    }
    if (c == '\t') {
        out.push_back(' ');
        return;
    }
    if (ShowsNothing(c)) {
        return;
    }
    const auto stand = std::lower_bound(std::begin(kStandIns), std::end(kStandIns), c,
                                        [](const StandIn& s, char32_t v) { return s.code < v; });
    if (stand != std::end(kStandIns) && stand->code == c) {
        out += stand->ascii;
        return;
    }
    // A result below 0x80 is not taken, since as a byte it would be ASCII or a control code; the
    // character goes on to the rules below.
    if (const int glyph = UnicodeToCp437(c); glyph >= 0x80) {
        out.push_back(static_cast<char>(glyph));
        return;
    }
    if (c >= 0x2000 && c <= 0x200A) {   // the typographic spaces
        out.push_back(' ');
        return;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) {   // full-width ASCII
        // U+FF21 less 0xFEE0 is 0x41, a plain A.
        out.push_back(static_cast<char>(c - 0xFEE0));
        return;
    }
    char base = 0;
    if (c >= 0x00C0 && c <= 0x00FF) {
        base = kLatin1Letters[c - 0x00C0];
    } else if (c >= 0x0100 && c <= 0x017F) {
        base = kLatinExtendedA[c - 0x0100];
    }
    // base is still 0 for a character outside both letter tables, so control characters such as a
    // line feed end as '?' here.
    out.push_back(base != 0 && base != '*' ? base : '?');
}

// The next code point of text at pos, or nullopt-like -1 for a bad
// sequence; pos moves past what was taken (at least one byte).
long NextCodePoint(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 could only begin over-long forms, and 0xF5 upwards would lie past U+10FFFF;
    // they and stray continuation bytes reach the last branch, which skips one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return -1;
    }
    std::size_t i = pos + 1;
    for (; i < pos + length; ++i) {
        // With E2 82 41 the third byte fails this test, so the two bytes before it give one '?'
        // and the A is then read as itself.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
            pos = i;   // the bad byte starts the next sequence
            return -1;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    // The whole sequence is already consumed here, so the over-long E0 80 80 (value 0, minimum
    // 0x800) costs one '?' and not three.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return -1;
    }
    return static_cast<long>(value);
}

}   // namespace

std::string Utf8ToCp437(std::string_view utf8) {
    std::string out;
    // Only a first guess: U+2030 is three bytes of UTF-8 but four of output, and the string then
    // grows.
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const long c = NextCodePoint(utf8, pos);
        if (c < 0) {
            out.push_back('?');
        } else {
            AppendChar(static_cast<char32_t>(c), out);
        }
    }
    return out;
}

std::string Cp437Upper(std::string_view cp437) {
    // Lower-case CP437 letters with a capital in CP437.
    constexpr std::array<std::pair<uint8_t, uint8_t>, 8> kPairs = {{
        {0x81, 0x9A},
        {0x82, 0x90},
        {0x84, 0x8E},
        {0x86, 0x8F},
        {0x87, 0x80},
        {0x91, 0x92},
        {0x94, 0x99},
        {0xA4, 0xA5},
    }};
    std::string out(cp437);
    for (char& ch : out) {
        const auto b = static_cast<uint8_t>(ch);
        if (b >= 'a' && b <= 'z') {
            ch = static_cast<char>(b - 'a' + 'A');
            continue;
        }
        for (const auto& [lower, upper] : kPairs) {
            if (b == lower) {
                ch = static_cast<char>(upper);
            }
        }
    }
    return out;
}

}   // namespace kstpack
