/*
 * Reads come from a string in memory and writes collect in another, which TakeOutput hands over
 * and leaves empty.
 */
#include <algorithm>
#include <cstring>

#include "door/kit/link.h"

namespace kit {

long MemoryLink::Read(uint8_t* buffer, std::size_t capacity) {
    const std::size_t left = input_.size() - inputPos_;
    if (left == 0) {
        // -1 means hung up, 0 just nothing now; neither comes before the last input byte is read.
        return hangUpWhenDrained_ ? -1 : 0;
    }
    const std::size_t n = std::min(left, capacity);
    std::memcpy(buffer, input_.data() + inputPos_, n);
    inputPos_ += n;
    return static_cast<long>(n);
}

bool MemoryLink::Write(const uint8_t* data, std::size_t n) {
    output_.append(reinterpret_cast<const char*>(data), n);
    ++writes_;
    return true;
}

std::string MemoryLink::TakeOutput() {
    std::string taken;
    taken.swap(output_);
    return taken;
}

}   // namespace kit
