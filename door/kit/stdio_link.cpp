// The standard I/O link.
#include "door/kit/stdio_link.h"

#include <unistd.h>

#include <csignal>

namespace kit {

// Ignores SIGPIPE for the whole process, and asks for raw mode only when the input is a terminal.
StdioLink::StdioLink(int inFd, int outFd) : DescriptorLink(inFd, outFd) {
    std::signal(SIGPIPE, SIG_IGN);
    if (isatty(inFd_)) {
        MakeRaw(false);
    }
}

StdioLink::~StdioLink() { Restore(); }

}  // namespace kit
