#include "common/key_decoder.h"

#include <array>

#include "common/cp437.h"

namespace {

// Scan codes of the letter keys a..z, and of 1..9, 0 with Alt.
constexpr std::array<uint8_t, 26> kAltLetters = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
constexpr uint8_t kAltOne = 0x78;   // Alt-1 .. Alt-9, Alt-0: 0x78 .. 0x81

}   // namespace

namespace keys {

std::optional<uint16_t> OfCharacter(char32_t character) {
    if (character == 0x7F) {
        return kBackspace;   // the Backspace key of most terminals
    }
    const int byte = UnicodeToCp437(character);
    if (byte > 0) {
        return static_cast<uint16_t>(byte);
    }
    return std::nullopt;
}

std::optional<uint16_t> AltWith(char32_t character) {
    if (character >= 'A' && character <= 'Z') {
        character += 'a' - 'A';
    }
    if (character >= 'a' && character <= 'z') {
        return WithScan(kAltLetters[character - 'a']);
    }
    if (character >= '1' && character <= '9') {
        return WithScan(static_cast<uint8_t>(kAltOne + (character - '1')));
    }
    if (character == '0') {
        return WithScan(kAltOne + 9);
    }
    return std::nullopt;
}

}   // namespace keys
