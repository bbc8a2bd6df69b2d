#include "common/win32_console.h"

#include <array>

#include "common/cp437.h"
#include "common/key_decoder.h"

namespace {

struct NamedKey {
    WORD virtualKey;
    uint8_t scan;
};

constexpr std::array<NamedKey, 10> kNamedKeys = {{
    {VK_UP, scan::kUp},
    {VK_DOWN, scan::kDown},
    {VK_LEFT, scan::kLeft},
    {VK_RIGHT, scan::kRight},
    {VK_PRIOR, scan::kPageUp},
    {VK_NEXT, scan::kPageDown},
    {VK_HOME, scan::kHome},
    {VK_END, scan::kEnd},
    {VK_INSERT, scan::kInsert},
    {VK_DELETE, scan::kDelete},
}};

constexpr DWORD kAlt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr DWORD kCtrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;

// The scan code of a key without a character, 0 for none of pc_keys.h's.
uint8_t ScanOfVirtualKey(WORD virtualKey) {
    for (const NamedKey& named : kNamedKeys) {
        if (named.virtualKey == virtualKey) {
            return named.scan;
        }
    }
    if (virtualKey >= VK_F1 && virtualKey <= VK_F10) {
        return static_cast<uint8_t>(scan::kF1 + (virtualKey - VK_F1));
    }
    return 0;
}

bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

keys::ConsoleKey OfTyped(char32_t character) {
    if (IsSurrogate(character)) {
        return {std::nullopt, U'\uFFFD'};
    }
    return {keys::OfCharacter(character), character};
}

}   // namespace

namespace keys {

ConsoleKey OfKeyEvent(const KEY_EVENT_RECORD& event) {
    const char32_t character = event.uChar.UnicodeChar;
    if (!event.bKeyDown) {
        // Alt and digits on the number pad: the character comes with Alt's
        // release.
        if (event.wVirtualKeyCode == VK_MENU && character != 0) {
            return OfTyped(character);
        }
        return {};
    }
    const DWORD state = event.dwControlKeyState;
    const bool alt = (state & kAlt) != 0;
    const bool ctrl = (state & kCtrl) != 0;
    if (alt && ctrl && character != 0) {
        return OfTyped(character);   // AltGr
    }
    if (alt) {
        // The letter of the key: the character when there is one, else
        // the key's own (A..Z and 0..9 are their letters).
        char32_t letter = character;
        if (letter == 0 && ((event.wVirtualKeyCode >= 'A' && event.wVirtualKeyCode <= 'Z') ||
                            (event.wVirtualKeyCode >= '0' && event.wVirtualKeyCode <= '9'))) {
            letter = event.wVirtualKeyCode;
        }
        if (ctrl) {
            return {};
        }
        return {AltWith(letter), 0};
    }
    if (const uint8_t scanCode = ScanOfVirtualKey(event.wVirtualKeyCode); scanCode != 0) {
        if ((state & (kCtrl | SHIFT_PRESSED)) != 0) {
            return {};
        }
        return {WithScan(scanCode), 0};
    }
    // Keys known by themselves: the number pad's Enter is Enter too, and
    // wine's console sends Esc without its character.
    switch (event.wVirtualKeyCode) {
        case VK_RETURN:
            return {kEnter, U'\r'};
        case VK_ESCAPE:
            return {kEscape, U'\x1b'};
        case VK_BACK:
            if (character == 0) {
                return {kBackspace, U'\b'};
            }
            break;
        default:
            break;
    }
    if (character == 0) {
        return {};
    }
    return OfTyped(character);
}

}   // namespace keys

CHAR_INFO ConsoleCellOf(ScreenCell cell) {
    const char32_t glyph = cell.glyph != 0 ? cell.glyph : Cp437ToUnicode(cell.character);
    CHAR_INFO out{};
    out.Char.UnicodeChar = glyph > 0xFFFF || IsSurrogate(glyph) ? L'?' : static_cast<WCHAR>(glyph);
    out.Attributes = static_cast<WORD>(cell.attribute & 0x7F);
    return out;
}
