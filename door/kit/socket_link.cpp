// The inherited socket link and the shared descriptor I/O.
#include "door/kit/socket_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/osdep.h"

namespace kit {

namespace {

// Shared by WaitWritable and WriteAll. While it is null, a wait ends only on what poll reports for
// the descriptors.
bool (*hangUpCheck)() = nullptr;
int wakeFd = -1;
// Upper bound for one poll, so the check is asked again about five times a second even when no
// descriptor stirs.
constexpr int kWaitSliceMs = 200;

// Waits until fd takes more output. False when it never will, or when the
// check says the session is over.
bool WaitWritable(int fd) {
    for (;;) {
        if (hangUpCheck != nullptr && hangUpCheck()) {
            return false;
        }
        pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        // The second entry counts only when there is a check to ask. Input on it ends the poll
        // early with p[0].revents at 0, so the loop comes round to the check at once.
        int r = poll(p, wakeFd >= 0 && hangUpCheck != nullptr ? 2 : 1, kWaitSliceMs);
        if (r > 0) {
            // Tested before the error bits: if both are set, the next write is tried and reports
            // the error itself.
            if (p[0].revents & POLLOUT) {
                return true;
            }
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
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
    // If F_GETFL failed, flags is -1 and the mode is left alone, since there would be nothing
    // valid to put back.
    const bool toggle = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (toggle) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    const ssize_t r = write(fd, data, n);
    // The fcntl below may overwrite errno, which WriteAll reads to choose between retrying,
    // waiting and giving up.
    const int saved = errno;
    if (toggle) {
        fcntl(fd, F_SETFL, flags);
    }
    errno = saved;
    return r;
}

}  // namespace

bool IsCallerSocket(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return false;
    }
    int listening = 0;
    // getsockopt stores the size it used in length, so it is set afresh for the second call.
    length = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening;
}

void SetLinkHangUpCheck(bool (*hungUp)()) { hangUpCheck = hungUp; }

void SetLinkWakeFd(int fd) { wakeFd = fd; }

// Loops over partial writes: with n = 10 and 4 bytes taken, data moves on 4 and 6 remain. False
// can come after part of the data has gone out; n = 0 gives true without touching fd.
bool WriteAll(int fd, const uint8_t* data, std::size_t n, bool asSocket) {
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
        // A write of 0 bytes counts as a full buffer, and errno is not consulted for it.
        if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitWritable(fd)) {
                return false;
            }
            continue;
        }
        return false;  // EPIPE, ECONNRESET, EIO and the like: the caller is gone
    }
    return true;
}

bool ReadableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Any event counts, so true can also mean a hang-up or error that the next read will report.
    return poll(&p, 1, 0) > 0 && p.revents != 0;
}

SocketLink::SocketLink(int fd, bool telnet)
    : fd_(fd), telnet_(telnet), originalFlags_(fcntl(fd, F_GETFL)) {}

SocketLink::~SocketLink() { Restore(); }

long SocketLink::Read(uint8_t* buffer, std::size_t capacity) {
    if (gone_) {
        return -1;
    }
    for (;;) {
        ssize_t r = recv(fd_, buffer, capacity, MSG_DONTWAIT);
        if (r > 0) {
            return telnet_ ? static_cast<long>(filter_.Decode(buffer, static_cast<std::size_t>(r)))
                           : static_cast<long>(r);
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        // recv into an empty buffer returns 0 too, which must not be taken for end of stream.
        if (r == 0 && capacity == 0) {
            return 0;
        }
        gone_ = true;  // end of stream, reset or another error
        return -1;
    }
}

bool SocketLink::Write(const uint8_t* data, std::size_t n) {
    if (gone_) {
        return false;
    }
    bool sent;
    if (telnet_) {
        encoded_.clear();
        TelnetFilter::Encode(data, n, encoded_);
        sent = WriteAll(fd_, reinterpret_cast<const uint8_t*>(encoded_.data()), encoded_.size(),
                        true);
    } else {
        sent = WriteAll(fd_, data, n, true);
    }
    // One failed write ends the link for good: later reads return -1 and later writes false.
    gone_ = !sent;
    return sent;
}

bool SocketLink::CarrierPresent() {
    if (!gone_) {
        // No events are asked for because poll reports hang-up, error and invalid descriptor
        // regardless; waiting input stays untouched.
        pollfd p{fd_, 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            gone_ = true;
        }
    }
    return !gone_;
}

void SocketLink::Restore() {
    // A negative value means the constructor could not read the flags. Repeated calls are
    // harmless, as matching flags are not set again.
    if (originalFlags_ >= 0 && fcntl(fd_, F_GETFL) != originalFlags_) {
        fcntl(fd_, F_SETFL, originalFlags_);
    }
}

}  // namespace kit
