/*
 * Folds only a to z, byte by byte, so bytes above 127 must match exactly. Equality is a prefix
 * match between names of the same length, and the directory search tests its entries with it.
 */
#include "common/no_case.h"

#include <dirent.h>

namespace nocase {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (UpperAscii(text[i]) != UpperAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool Equals(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWith(a, b); }

std::string FindInDirectory(const std::string& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return {};
    }
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        // The name is copied because the next readdir may overwrite the entry. Given door.sys and
        // DOOR.SYS, the latter wins: capitals sort first.
        if (Equals(candidate, name) && (best.empty() || candidate < best)) {
            best.assign(candidate);
        }
    }
    ::closedir(dir);
    return best;
}

}   // namespace nocase
