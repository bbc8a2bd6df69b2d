// Whole reads and writes on a blocking descriptor (a file): the loops that
// go on after a short count or EINTR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads until n bytes or the end of the file; returns the count, which is
// short only at the end of the file or on a read error.
std::size_t ReadFully(int fd, uint8_t* buffer, std::size_t n);
// Writes all n bytes; false (errno set, ENOSPC for a write that took
// nothing) when they could not all go.
bool WriteFully(int fd, const uint8_t* buffer, std::size_t n);
inline bool WriteFully(int fd, std::string_view text) {
    return WriteFully(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
