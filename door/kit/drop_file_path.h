// The parts of the drop file's path, as the system writes paths: '/' on
// Unix; '\' or '/' (and a drive's colon) on Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// Where the directory part of path ends (the separator's index), or npos
// when path has none.
std::size_t LastPathSeparator(std::string_view path);
// directory and name, with a separator between them where directory does
// not end in one; name alone for an empty directory.
std::string JoinPath(const std::string& directory, const std::string& name);

}   // namespace kit
