// The standard I/O link.
#include "door/kit/stdio_link.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace kit {

// Carries the caller over two descriptors, with the sending left to the base class; what is added
// here is raw mode for a terminal input and the doubling of 0xFF.
StdioLink::StdioLink(int inFd, int outFd, StdioHostPath path) : DescriptorLink(inFd, outFd), path_(path) {
    std::signal(SIGPIPE, SIG_IGN);
    if (isatty(inFd_)) {
        MakeRaw(false);
    }
}

StdioLink::~StdioLink() { Restore(); }

bool StdioLink::Write(const uint8_t* data, std::size_t n) {
    // Data without 0xFF goes out uncopied; otherwise 41 FF 42 is sent as 41 FF FF 42.
    if (!path_.copiedRaw || std::memchr(data, 0xFF, n) == nullptr) {
        return DescriptorLink::Write(data, n);
    }
    doubled_.clear();
    doubled_.reserve(n + n / 8);
    for (std::size_t i = 0; i < n; ++i) {
        doubled_ += static_cast<char>(data[i]);
        if (data[i] == 0xFF) {
            doubled_ += static_cast<char>(0xFF);
        }
    }
    return DescriptorLink::Write(reinterpret_cast<const uint8_t*>(doubled_.data()), doubled_.size());
}

}   // namespace kit
