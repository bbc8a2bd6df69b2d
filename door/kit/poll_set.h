// The descriptors one wait listens to. Every wait in the kit builds its set
// here: a descriptor below 0 is left out (no slot), and a slot's events are
// read back by the number Add gave.
//
// On Windows a "descriptor" is a wait-source number (wait_sources.h): the
// wait sleeps in WaitForMultipleObjects on the sources' handles and asks
// each source's check what is ready, as poll() would tell it.
#pragma once

#include <array>
#include <cstddef>

#include "door/kit/poll_bits.h"

namespace kit {

// poll() over slots (poll_set_posix.cpp, poll_set_windows.cpp): the count
// of slots with events, 0 when timeoutMs passed first (-1 waits for ever),
// -1 with errno set when the wait failed or was interrupted (EINTR).
int WaitOnSlots(PollSlot* slots, std::size_t count, int timeoutMs);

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
    int Wait(int timeoutMs) { return WaitOnSlots(fds_.data(), count_, timeoutMs); }
    // What came for a slot after Wait; 0 for kNone.
    short Events(int slot) const { return slot == kNone ? 0 : fds_[static_cast<std::size_t>(slot)].revents; }
    bool Has(int slot) const { return slot != kNone; }

private:
    std::array<PollSlot, 4> fds_{};
    std::size_t count_ = 0;
};

}   // namespace kit
