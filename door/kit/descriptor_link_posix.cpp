// The descriptor I/O the socket, standard I/O and serial links share.
#include "door/kit/descriptor_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/osdep.h"
#include "door/kit/poll_set.h"

namespace kit {

namespace {

constexpr int kWaitSliceMs = 200;

// Waits until fd takes more output. False when it never will, or when the
// check says the session is over.
bool WaitWritable(int fd) {
    bool (*const hangUpCheck)() = LinkHangUpCheck();
    for (;;) {
        if (hangUpCheck != nullptr && hangUpCheck()) {
            return false;
        }
        PollSet set;
        const int out = set.Add(fd, POLLOUT);
        if (hangUpCheck != nullptr) {
            set.Add(LinkWakeFd());
        }
        const int r = set.Wait(kWaitSliceMs);
        if (r > 0) {
            if (set.Events(out) & POLLOUT) {
                return true;
            }
            if (set.Events(out) & (POLLERR | POLLHUP | POLLNVAL)) {
                return false;
            }
        } else if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

// One write that never blocks: a pipe or terminal handed over in blocking
// mode is non-blocking for just this call.
ssize_t WriteNow(int fd, const uint8_t* data, std::size_t n) {
    const int flags = fcntl(fd, F_GETFL);
    const bool toggle = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (toggle) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    const ssize_t r = write(fd, data, n);
    const int saved = errno;
    if (toggle) {
        fcntl(fd, F_SETFL, flags);
    }
    errno = saved;
    return r;
}

}   // namespace

bool WriteAll(int fd, const uint8_t* data, std::size_t n, bool asSocket) {
    bool (*const hangUpCheck)() = LinkHangUpCheck();
    while (n > 0) {
        ssize_t r;
        if (asSocket) {
            r = osdep::SendNoSignal(fd, data, n);
        } else {
            r = WriteNow(fd, data, n);
        }
        if (r > 0) {
            data += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) {
            if (hangUpCheck != nullptr && hangUpCheck()) {
                return false;
            }
            continue;
        }
        if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitWritable(fd)) {
                return false;
            }
            continue;
        }
        return false;   // EPIPE, ECONNRESET, EIO and the like: the caller is gone
    }
    return true;
}

bool ReadableNow(int fd) {
    PollSet set;
    const int slot = set.Add(fd);
    return set.Wait(0) > 0 && set.Events(slot) != 0;
}

namespace {
// A read of a descriptor poll() has seen ready: it does not block.
long ReadReady(int fd, uint8_t* buffer, std::size_t capacity) {
    const ssize_t r = read(fd, buffer, capacity);
    if (r > 0) {
        return static_cast<long>(r);
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    return -1;
}
}   // namespace

long ReadAvailable(int fd, uint8_t* buffer, std::size_t capacity) {
    // Only read what poll() says is there, so that the read never blocks.
    if (capacity == 0 || !ReadableNow(fd)) {
        return 0;
    }
    return ReadReady(fd, buffer, capacity);
}

DescriptorLink::DescriptorLink(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {
    struct stat st {};
    outputIsSocket_ = fstat(outFd, &st) == 0 && S_ISSOCK(st.st_mode);
}

long DescriptorLink::Read(uint8_t* buffer, std::size_t capacity) {
    if (gone_) {
        return -1;
    }
    // The descriptor may be a blocking pipe or terminal; only what is there
    // is read. End of file or EIO (a hang-up) is the carrier gone.
    const bool seen = inputSeen_;
    inputSeen_ = false;
    const long r = seen && capacity > 0 ? ReadReady(inFd_, buffer, capacity) : ReadAvailable(inFd_, buffer, capacity);
    gone_ = r < 0;
    return r;
}

bool DescriptorLink::Write(const uint8_t* data, std::size_t n) {
    if (gone_) {
        return false;
    }
    gone_ = !WriteAll(outFd_, data, n, outputIsSocket_);
    return !gone_;
}

bool DescriptorLink::MakeRaw(bool modemLine) {
    if (tcgetattr(inFd_, &savedTermios_) != 0) {
        return false;
    }
    termiosSaved_ = true;
    termios raw = savedTermios_;
    cfmakeraw(&raw);
    if (modemLine) {
        raw.c_cflag &= ~CLOCAL;
        raw.c_cflag |= CREAD;
    }
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(inFd_, TCSANOW, &raw) == 0;
}

void DescriptorLink::Restore() {
    if (termiosSaved_) {
        tcsetattr(inFd_, TCSANOW, &savedTermios_);
        termiosSaved_ = false;
    }
}

}   // namespace kit
