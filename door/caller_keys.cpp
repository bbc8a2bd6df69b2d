// The one key reader of every screen: ANSI cursor keys from the caller and
// the kit's two-key local keys both become single negative codes.
#include <time.h>

#include <ctime>

#include "common/osdep.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr int16_t kEscape = 27;

// The time of day, and the whole seconds of it the timed read counts. One
// clock for both: time() may run a tick behind CLOCK_REALTIME.
timespec WallClock() { return osdep::WallClock(); }

// Between two polls of the kit: wait for input, but never past the next
// whole second, so the end of a timed read is seen on time without spinning.
void PauseBetweenPolls(const timespec& now) {
    const long toNextSecondMs = (1'000'000'000L - now.tv_nsec + 999'999) / 1'000'000;
    DoorWaitForKey(static_cast<int32_t>(toNextSecondMs));
}

// Polls the kit until a key comes or the wall clock, in whole seconds, has
// moved on by two since the start; 0 when nothing came.
int16_t TimedRead() {
    const std::time_t start = WallClock().tv_sec;
    for (;;) {
        int16_t key = DoorGetKey(false);
        if (key != 0) return key;
        const timespec now = WallClock();
        if (now.tv_sec - start >= 2) return 0;
        PauseBetweenPolls(now);
    }
}

}  // namespace

int16_t ReadCallerKey() {
    int16_t key = DoorGetKey(true);
    if (key == 0) {
        // A local key without a character: its scan code follows.
        int16_t scan = TimedRead();
        return static_cast<int16_t>(scan != 0 ? -scan : 0);
    }
    if (key != kEscape) return key;

    key = TimedRead();
    if (key != '[') return key;

    key = TimedRead();
    switch (key) {
    case 'A': case 'a': return -72;
    case 'B': case 'b': return -80;
    case 'C': case 'c': return -77;
    case 'D': case 'd': return -75;
    default: return key;
    }
}
