/*
 * Splits and joins paths at a backslash, a slash or a leading drive's colon.
 */
#include "door/kit/drop_file_path.h"

namespace kit {

std::size_t LastPathSeparator(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    // "C:DOOR32.SYS": the drive's own directory.
    if (slash == std::string_view::npos && path.size() >= 2 && path[1] == ':') {
        return 1;
    }
    return slash;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    const char last = directory.back();
    // Nothing is added after "C:", since "C:\DOOR.SYS" would mean the drive's root, not its
    // current directory.
    return last == '\\' || last == '/' || last == ':' ? directory + name : directory + "\\" + name;
}

}   // namespace kit
