// The inherited socket link.
#include "door/kit/socket_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "door/kit/descriptor_link.h"
#include "door/kit/poll_set.h"

namespace kit {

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
    length = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening;
}

SocketLink::SocketLink(int fd, bool telnet) : fd_(fd), telnet_(telnet), originalFlags_(fcntl(fd, F_GETFL)) {}

SocketLink::~SocketLink() { Restore(); }

long SocketLink::Read(uint8_t* buffer, std::size_t capacity) {
    if (gone_) {
        return -1;
    }
    quiet_ = false;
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
            quiet_ = true;
            return 0;
        }
        if (r == 0 && capacity == 0) {
            return 0;
        }
        gone_ = true;   // end of stream, reset or another error
        return -1;
    }
}

bool SocketLink::Write(const uint8_t* data, std::size_t n) {
    if (gone_) {
        return false;
    }
    bool sent;
    // Text without an IAC byte (255) is its own telnet form: sent as it is.
    if (telnet_ && std::memchr(data, 0xFF, n) != nullptr) {
        encoded_.clear();
        TelnetFilter::Encode(data, n, encoded_);
        sent = WriteAll(fd_, reinterpret_cast<const uint8_t*>(encoded_.data()), encoded_.size(), true);
    } else {
        sent = WriteAll(fd_, data, n, true);
    }
    gone_ = !sent;
    return sent;
}

bool SocketLink::CarrierPresent() {
    // A socket that just said "nothing yet" has neither an end of stream
    // nor an error waiting: recv would have returned those first.
    if (!gone_ && !quiet_) {
        PollSet set;
        const int slot = set.Add(fd_, 0);
        if (set.Wait(0) > 0 && (set.Events(slot) & (POLLHUP | POLLERR | POLLNVAL))) {
            gone_ = true;
        }
    }
    return !gone_;
}

void SocketLink::Restore() {
    if (originalFlags_ >= 0 && fcntl(fd_, F_GETFL) != originalFlags_) {
        fcntl(fd_, F_SETFL, originalFlags_);
    }
}

}   // namespace kit
