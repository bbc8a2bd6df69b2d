// Comparing names as DOS and the hosts do, ignoring the case of ASCII
// letters (never the locale's idea of case), and finding a file whose name
// differs from the one asked for only in case.
#pragma once

#include <string>
#include <string_view>

namespace nocase {

char UpperAscii(char c);
bool Equals(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);

// The entry of directory ("" is the current one) whose name equals name but
// for case, or "" when there is none. Of several, the smallest, so that the
// choice does not depend on the order the directory lists them in.
std::string FindInDirectory(const std::string& directory, std::string_view name);

}   // namespace nocase
