// The standard I/O link.
#include "door/kit/stdio_link.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "door/kit/socket_link.h"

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
    if (capacity == 0 || !ReadableNow(inFd_)) {
        return 0;
    }
    ssize_t r = read(inFd_, buffer, capacity);
    if (r > 0) {
        return static_cast<long>(r);
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    gone_ = true;  // end of file, EIO after a hang-up, or another error
    return -1;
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
