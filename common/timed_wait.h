// Waiting in 55 ms timer ticks without using the processor.
#pragma once

#include <cstdint>

// Idle flags of the wait; only the low byte is read. Bit value 1 and 2 ask
// for the processor to be given up on every pass; on POSIX every pass sleeps
// to the next tick whatever they hold. The door sets 6 at start-up.
extern uint16_t idleFlags;

// Waits until the (T + 1)-th tick after the start, T = (min(ms, 30000) - 10)
// / 55 (0 for 10 ms or less). SIGINT (Ctrl-C or Ctrl-Break on Windows) ends
// the wait at the next pass and the disposition installed before still runs.
void TimedWait(uint16_t milliseconds);

// Target tick count T for a wait of the given length.
uint32_t TimedWaitTarget(uint16_t milliseconds);

// The tick arithmetic of one wait, kept apart from the clock so any sequence
// of tick readings (a midnight wrap, a jump) can be fed to it.
class TickWait {
public:
    TickWait(uint16_t milliseconds, uint32_t startTick);
    // Feeds one reading of the tick counter; true when the wait is over.
    bool Pass(uint32_t tick);
    uint32_t Target() const { return target_; }
    uint32_t Elapsed() const { return elapsed_; }

private:
    uint32_t target_;
    uint32_t base_;
    uint32_t elapsed_ = 0;
};

// The tick counter: n x 55 ms of the monotonic clock.
uint32_t CurrentTick();

// Gives up the processor until the next tick starts. A signal (an APC on
// Windows) wakes it early; the caller's loop looks at its flags and the
// clock again.
void SleepToNextTick();
