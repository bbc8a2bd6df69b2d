// The key decoder: ncurses key codes and characters to PC keys.
#include <gtest/gtest.h>

// Has to come before curses.h, which looks at it to decide whether to declare the wide-character
// interface.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <optional>
#include <string>

#include "common/key_decoder.h"

namespace {

struct CodeCase {
    int code;
    // A key without a character has its scan code in the high byte and zero in the low one: KEY_UP
    // is 72 << 8, or 0x4800. An empty value means the code is no PC key.
    std::optional<uint16_t> key;
};

class CursesCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CursesCodes, AreThePcKeys) { EXPECT_EQ(keys::OfCursesCode(GetParam().code), GetParam().key) << GetParam().code; }

// F1 to F10 run from 59 to 68 and F11 has no key. Backspace and Enter come out as the plain
// characters 8 and 13, and a resize or mouse event as no key.
INSTANTIATE_TEST_SUITE_P(
    Table, CursesCodes,
    ::testing::Values(CodeCase{KEY_UP, 72 << 8}, CodeCase{KEY_DOWN, 80 << 8}, CodeCase{KEY_LEFT, 75 << 8},
                      CodeCase{KEY_RIGHT, 77 << 8}, CodeCase{KEY_PPAGE, 73 << 8}, CodeCase{KEY_NPAGE, 81 << 8},
                      CodeCase{KEY_HOME, 71 << 8}, CodeCase{KEY_END, 79 << 8}, CodeCase{KEY_IC, 82 << 8},
                      CodeCase{KEY_DC, 83 << 8}, CodeCase{KEY_F(1), 59 << 8}, CodeCase{KEY_F(10), 68 << 8},
                      CodeCase{KEY_F(11), std::nullopt}, CodeCase{KEY_BACKSPACE, 8}, CodeCase{KEY_ENTER, 13},
                      CodeCase{KEY_RESIZE, std::nullopt}, CodeCase{KEY_MOUSE, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

using Decoder = std::optional<uint16_t> (*)(char32_t);

// Both decoders have the same signature, so one table can serve them through a pointer.
struct CharacterCase {
    Decoder decoder;   // the plain character, or Alt with it
    char32_t character;
    std::optional<uint16_t> key;
};

class Characters : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(Characters, AreTheirPcKeys) {
    EXPECT_EQ(GetParam().decoder(GetParam().character), GetParam().key) << uint32_t(GetParam().character);
}

constexpr Decoder kPlain = keys::OfCharacter;
constexpr Decoder kAlt = keys::AltWith;

// A plain character becomes its CP437 byte, as U+00E9 becomes 0x82, and DEL becomes 8. Alt ignores
// the case of a letter and gives a scan code in the high byte. The digits follow the keyboard row,
// with 0 after 9: 0x78 for 1, 0x80 for 9, 0x81 for 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Characters,
    ::testing::Values(CharacterCase{kPlain, U'a', 'a'}, CharacterCase{kPlain, U'\r', 13}, CharacterCase{kPlain, 27, 27},
                      CharacterCase{kPlain, 0x7F, 8}, CharacterCase{kPlain, U'\u00E9', 0x82},
                      CharacterCase{kPlain, U'\u2500', 0xC4}, CharacterCase{kPlain, 0, std::nullopt},
                      CharacterCase{kPlain, U'\u4E2D', std::nullopt}, CharacterCase{kAlt, U'a', 0x1E << 8},
                      CharacterCase{kAlt, U'C', 0x2E << 8}, CharacterCase{kAlt, U'd', 0x20 << 8},
                      CharacterCase{kAlt, U'h', 0x23 << 8}, CharacterCase{kAlt, U'j', 0x24 << 8},
                      CharacterCase{kAlt, U'k', 0x25 << 8}, CharacterCase{kAlt, U'x', 0x2D << 8},
                      CharacterCase{kAlt, U'z', 0x2C << 8}, CharacterCase{kAlt, U'1', 0x78 << 8},
                      CharacterCase{kAlt, U'9', 0x80 << 8}, CharacterCase{kAlt, U'0', 0x81 << 8},
                      CharacterCase{kAlt, U'-', std::nullopt}, CharacterCase{kAlt, U'\r', std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}   // namespace
