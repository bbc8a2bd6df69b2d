// The standard I/O link.
#include "door/kit/stdio_link.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "door/kit/fd_io.h"

namespace kit {

StdioLink::StdioLink(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {
    std::signal(SIGPIPE, SIG_IGN);
    if (isatty(inFd_) && tcgetattr(inFd_, &savedTermios_) == 0) {
        termiosSaved_ = true;
        termios raw = savedTermios_;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(inFd_, TCSANOW, &raw);
    }
}

StdioLink::~StdioLink() { Restore(); }

long StdioLink::Read(uint8_t* buffer, std::size_t capacity) {
    if (gone_) {
        return -1;
    }
    // Standard input may be a blocking pipe; only read what poll() says is
    // there, so that Read never blocks.
    const long r = ReadAvailable(inFd_, buffer, capacity);
    gone_ = r < 0;  // end of file, EIO after a hang-up, or another error
    return r;
}

bool StdioLink::Write(const uint8_t* data, std::size_t n) {
    if (gone_) {
        return false;
    }
    gone_ = !WriteAll(outFd_, data, n, false);
    return !gone_;
}

void StdioLink::Restore() {
    if (termiosSaved_) {
        tcsetattr(inFd_, TCSANOW, &savedTermios_);
        termiosSaved_ = false;
    }
}

}  // namespace kit
