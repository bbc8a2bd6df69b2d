// The descriptors one wait listens to. Every wait in the kit builds its set
// here: a descriptor below 0 is left out (no slot), and a slot's events are
// read back by the number Add gave.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>

namespace kit {

class PollSet {
public:
    static constexpr int kNone = -1;

    // The slot of fd, or kNone when fd is below 0 or the set is full.
    int Add(int fd, short events = POLLIN) {
        if (fd < 0 || count_ == fds_.size()) {
            return kNone;
        }
        fds_[count_] = {fd, events, 0};
        return static_cast<int>(count_++);
    }
    // poll() over the set (an empty set just sleeps for timeoutMs; -1 waits
    // for ever).
    int Wait(int timeoutMs) { return poll(fds_.data(), static_cast<nfds_t>(count_), timeoutMs); }
    // What came for a slot after Wait; 0 for kNone.
    short Events(int slot) const { return slot == kNone ? 0 : fds_[static_cast<std::size_t>(slot)].revents; }
    bool Has(int slot) const { return slot != kNone; }

private:
    std::array<pollfd, 4> fds_{};
    std::size_t count_ = 0;
};

}   // namespace kit
