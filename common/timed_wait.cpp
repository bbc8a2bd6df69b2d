// The timed wait's tick arithmetic on 55 ms ticks of the monotonic clock;
// the wait itself, and what cuts it short, is the system's file's
// (timed_wait_posix.cpp, timed_wait_windows.cpp).
#include "common/timed_wait.h"

#include "common/osdep.h"

#include <algorithm>

uint16_t idleFlags = 0;

namespace {

constexpr uint32_t kLimitMs = 30000;
constexpr uint32_t kShortestMs = 10;
constexpr uint32_t kTickMs = 55;
constexpr int64_t kTickNs = int64_t{kTickMs} * 1000000;
// A jump this large means the clock is not to be trusted (the process was
// stopped, say); the wait ends rather than run on.
constexpr uint32_t kJumpTicks = 127;

}   // namespace

uint32_t TimedWaitTarget(uint16_t milliseconds) {
    const uint32_t limited = std::min<uint32_t>(milliseconds, kLimitMs);
    if (limited <= kShortestMs) {
        return 0;
    }
    return (limited - kShortestMs) / kTickMs;
}

TickWait::TickWait(uint16_t milliseconds, uint32_t startTick)
    : target_(TimedWaitTarget(milliseconds)), base_(startTick) {}

bool TickWait::Pass(uint32_t tick) {
    if (tick == base_) {
        return false;
    }
    if (tick < base_) {
        // The counter wrapped: start again from here, counting nothing.
        base_ = tick;
        return false;
    }
    const uint32_t difference = tick - base_;
    if (difference >= kJumpTicks) {
        return true;
    }
    elapsed_ += difference;
    base_ = tick;
    return elapsed_ > target_;
}

uint32_t CurrentTick() { return static_cast<uint32_t>(osdep::MonotonicNs() / kTickNs); }

void SleepToNextTick() {
    const int64_t boundary = (osdep::MonotonicNs() / kTickNs + 1) * kTickNs;
    osdep::SleepUntil(boundary);
}
