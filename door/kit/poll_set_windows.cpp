// The kit's wait on Windows: the slots' numbers are wait sources. Each
// source's check is asked first (so a timeout of 0 is a look, as poll()
// does it); only when none has anything does the wait sleep on the
// sources' handles, and every wake-up is checked again, a wake-up with
// nothing behind it going back to sleep until the time is up.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "door/kit/poll_set.h"
#include "door/kit/wait_sources.h"

namespace kit {

namespace {

// poll() tells these whatever was asked for.
constexpr short kAlwaysTold = POLLHUP | POLLERR | POLLNVAL;

// Wake-ups in a row that found nothing before the wait stops trusting the
// handles and sleeps a little between looks: a source whose handle stays
// signalled with nothing ready must not make the door spin.
constexpr int kSpuriousBeforeNap = 16;
constexpr DWORD kNapMs = 10;

// Asks each slot's check; the count of slots with events.
int AskChecks(PollSlot* slots, std::size_t count, const WaitSource* sources, const bool* known) {
    int withEvents = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!known[i]) {
            slots[i].revents = POLLNVAL;
        } else if (sources[i].ready == nullptr) {
            slots[i].revents = 0;
        } else {
            const short ready = sources[i].ready(sources[i].context, slots[i].events);
            slots[i].revents = static_cast<short>(ready & (slots[i].events | kAlwaysTold));
        }
        if (slots[i].revents != 0) {
            ++withEvents;
        }
    }
    return withEvents;
}

}   // namespace

int WaitOnSlots(PollSlot* slots, std::size_t count, int timeoutMs) {
    constexpr std::size_t kMost = MAXIMUM_WAIT_OBJECTS;
    if (count > kMost) {
        errno = EINVAL;
        return -1;
    }
    WaitSource sources[kMost];
    bool known[kMost] = {};
    HANDLE handles[kMost];
    DWORD handleCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        known[i] = FindWaitSource(slots[i].fd, sources[i]);
        if (known[i] && sources[i].handle != nullptr) {
            handles[handleCount++] = sources[i].handle;
        }
    }
    const uint64_t start = GetTickCount64();
    int spurious = 0;
    for (;;) {
        const int withEvents = AskChecks(slots, count, sources, known);
        if (withEvents > 0) {
            return withEvents;
        }
        DWORD sleepMs = INFINITE;
        if (timeoutMs >= 0) {
            const uint64_t passed = GetTickCount64() - start;
            if (passed >= static_cast<uint64_t>(timeoutMs)) {
                return 0;
            }
            sleepMs = static_cast<DWORD>(static_cast<uint64_t>(timeoutMs) - passed);
        }
        if (spurious >= kSpuriousBeforeNap) {
            if (sleepMs > kNapMs) {
                sleepMs = kNapMs;
            }
            if (SleepEx(sleepMs, TRUE) == WAIT_IO_COMPLETION) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        DWORD woke;
        if (handleCount == 0) {
            woke = SleepEx(sleepMs, TRUE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : WAIT_TIMEOUT;
        } else {
            woke = WaitForMultipleObjectsEx(handleCount, handles, FALSE, sleepMs, TRUE);
        }
        if (woke == WAIT_IO_COMPLETION) {
            errno = EINTR;   // an APC, Windows' stand-in for a signal
            return -1;
        }
        if (woke == WAIT_FAILED) {
            errno = EINVAL;
            return -1;
        }
        if (woke == WAIT_TIMEOUT) {
            spurious = 0;
        } else {
            ++spurious;   // counted as spurious until a check finds something
        }
    }
}

}   // namespace kit
