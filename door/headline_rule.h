// What counts as a headline line of a news section: the one rule both the
// viewer's colours and the read marks follow.
//
// A headline line has no lower-case letter and follows either a blank line
// or another headline line; the first line after it with a lower-case
// letter is story again.
#pragma once

#include <string_view>

// No byte of the line in 0x21..0x7F.
bool IsBlankLine(std::string_view line);
// No byte a..z in the line.
bool HasNoLowercase(std::string_view line);

// Line is a headline line, coming after the line before (a headline line
// itself or not).
inline bool HeadlineLineAfter(bool beforeIsHeadline, std::string_view before, std::string_view line) {
    return HasNoLowercase(line) && (beforeIsHeadline || IsBlankLine(before));
}
