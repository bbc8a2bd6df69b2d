// What counts as a headline line.
#include "door/headline_rule.h"

#include <algorithm>

bool IsBlankLine(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up count as blank, so a row of 0xC4 is blank; 0x7F is not.
        return byte >= 0x21 && byte <= 0x7F;
    });
}

// An empty line passes too, so a blank line after a headline line keeps the headline going.
bool HasNoLowercase(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
