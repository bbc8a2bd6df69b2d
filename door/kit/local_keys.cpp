// The kit's names for the common key decoder.
#include "door/kit/local_keys.h"

namespace kit {

std::optional<uint16_t> KeyFromCurses(int code) {
    if (const uint8_t scanCode = ScanCodeOfCursesKey(code); scanCode != 0) {
        return static_cast<uint16_t>(scanCode << 8);
    }
    return std::nullopt;
}

std::optional<uint16_t> AltKey(uint32_t character) { return keys::AltWith(character); }

}  // namespace kit
