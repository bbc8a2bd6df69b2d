/*
 * Hands the wait straight to poll(), whose result and errno stand.
 */
#include "door/kit/poll_set.h"

namespace kit {

int WaitOnSlots(PollSlot* slots, std::size_t count, int timeoutMs) {
    return poll(slots, static_cast<nfds_t>(count), timeoutMs);
}

}   // namespace kit
