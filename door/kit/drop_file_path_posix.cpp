/*
 * Splits and joins paths at '/' alone, so a backslash in a name is an ordinary character.
 */
#include "door/kit/drop_file_path.h"

namespace kit {

std::size_t LastPathSeparator(std::string_view path) { return path.rfind('/'); }

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}   // namespace kit
