// The one key reader of every screen: ANSI cursor keys from the caller and
// the kit's two-key local keys both become single negative codes.
#include <time.h>

#include <ctime>

#include "common/osdep.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr int16_t kEscape = 27;

// The keys' PC scan codes with the sign turned.
constexpr int16_t kScanUp = -72;
constexpr int16_t kScanDown = -80;
constexpr int16_t kScanRight = -77;
constexpr int16_t kScanLeft = -75;
constexpr int16_t kScanPageUp = -73;
constexpr int16_t kScanPageDown = -81;

// Keys sent as ESC [ number ~ are no longer than this many digits.
constexpr int kMaxKeyNumberDigits = 2;

bool IsDigit(int16_t key) { return key >= '0' && key <= '9'; }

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

// The rest of ESC [ number ~, from its first digit on: Page Up (5) and
// Page Down (6); other numbered keys (Home, End, Insert ...) are 0, ignored.
// Whatever breaks the sequence off is returned as the key it is.
int16_t ReadNumberedKey(int16_t firstDigit) {
    int number = firstDigit - '0';
    for (int digits = 1;; ++digits) {
        const int16_t key = TimedRead();
        if (key == '~') {
            switch (number) {
            case 5: return kScanPageUp;
            case 6: return kScanPageDown;
            default: return 0;
            }
        }
        if (!IsDigit(key) || digits == kMaxKeyNumberDigits) return key;
        number = number * 10 + (key - '0');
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
    case 'A': case 'a': return kScanUp;
    case 'B': case 'b': return kScanDown;
    case 'C': case 'c': return kScanRight;
    case 'D': case 'd': return kScanLeft;
    // Page Up and Page Down as BBS terminals send them.
    case 'V': return kScanPageUp;
    case 'U': return kScanPageDown;
    // Home and End (ESC [ H, ESC [ F, and ESC [ K from BBS terminals) mean
    // nothing here; as letters they would pick menu items.
    case 'H': case 'F': case 'K': return 0;
    default: break;
    }
    if (!IsDigit(key)) return key;
    return ReadNumberedKey(key);
}
