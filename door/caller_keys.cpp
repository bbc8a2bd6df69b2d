// The one key reader of every screen: ANSI cursor keys from the caller and
// the kit's two-key local keys both become single negative codes.
#include <time.h>

#include <ctime>

#include "common/osdep.h"
#include "door/kit/door_kit.h"
#include "door/screens.h"

namespace {

constexpr int16_t kEscape = 27;
// ZMODEM's data link escape, which is also CAN: no key of any screen.
constexpr int16_t kZdle = 0x18;
constexpr int16_t kBackspace = 8;
constexpr int16_t kXon = 0x11;
// A hex header after ZDLE 'B': type, four data bytes and a CRC-16, as hex.
constexpr int kHexHeaderDigits = 14;

// The keys' PC scan codes with the sign turned.
constexpr int16_t kScanUp = -72;
constexpr int16_t kScanDown = -80;
constexpr int16_t kScanRight = -77;
constexpr int16_t kScanLeft = -75;
constexpr int16_t kScanPageUp = -73;
constexpr int16_t kScanPageDown = -81;

// A control sequence longer than this is no key; it is read to its end and
// ignored.
constexpr int kMaxSequenceBytes = 32;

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
// moved on by two since the start; 0 when nothing came. What came with the
// key before it is taken straight from the queue.
int16_t TimedRead() {
    if (const int16_t queued = DoorGetQueuedKey(); queued != 0) return queued;
    const std::time_t start = WallClock().tv_sec;
    for (;;) {
        int16_t key = DoorGetKey(false);
        if (key != 0) return key;
        const timespec now = WallClock();
        if (now.tv_sec - start >= 2) return 0;
        PauseBetweenPolls(now);
    }
}

bool IsParameterByte(int16_t key) { return key >= 0x30 && key <= 0x3F; }   // digits ; < = > ?
bool IsIntermediateByte(int16_t key) { return key >= 0x20 && key <= 0x2F; }
bool IsFinalByte(int16_t key) { return key >= 0x40 && key <= 0x7E; }

// The first number of the parameters ("12;5" gives 12), 0 when none.
int FirstNumber(const char* parameters) {
    int number = 0;
    for (const char* p = parameters; IsDigit(*p); ++p) {
        number = number * 10 + (*p - '0');
        if (number > 9999) break;
    }
    return number;
}

// What a whole sequence ESC [ parameters final means: a cursor key (with
// or without modifiers: ESC [ 1 ; 5 A is still Up), Page Up or Down;
// anything else (Home, End, function keys, a late cursor report, a mouse
// or device answer) means nothing here and is 0.
int16_t SequenceKey(const char* parameters, bool intermediates, int16_t final) {
    if (intermediates) return 0;
    const bool bare = parameters[0] == '\0';
    switch (final) {
        case 'A':
            return kScanUp;
        case 'B':
            return kScanDown;
        case 'C':
            return kScanRight;
        case 'D':
            return kScanLeft;
        case 'a':
            return bare ? kScanUp : 0;
        case 'b':
            return bare ? kScanDown : 0;
        case 'c':
            return bare ? kScanRight : 0;
        case 'd':
            return bare ? kScanLeft : 0;
        // Page Up and Page Down as BBS terminals send them.
        case 'V':
            return bare ? kScanPageUp : 0;
        case 'U':
            return bare ? kScanPageDown : 0;
        case '~':
            switch (FirstNumber(parameters)) {
                case 5:
                    return kScanPageUp;
                case 6:
                    return kScanPageDown;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

// The rest of a control sequence after ESC [, read whole: parameter bytes,
// intermediate bytes, one final byte. A byte that cannot be in a sequence
// breaks it off and is returned as the key it is; nothing in time gives 0.
int16_t ReadControlSequence() {
    char parameters[kMaxSequenceBytes + 1] = {};
    int kept = 0;
    bool intermediates = false;
    for (int read = 0;; ++read) {
        const int16_t key = TimedRead();
        if (key == 0) return 0;
        if (IsFinalByte(key)) {
            return read > kMaxSequenceBytes ? int16_t{0} : SequenceKey(parameters, intermediates, key);
        }
        if (IsIntermediateByte(key)) {
            intermediates = true;
        } else if (IsParameterByte(key)) {
            // (After an intermediate byte the sequence means nothing anyway.)
            if (!intermediates && kept < kMaxSequenceBytes) parameters[kept++] = static_cast<char>(key);
        } else {
            return key;
        }
    }
}

bool IsHexDigit(int16_t key) { return IsDigit(key) || (key >= 'a' && key <= 'f'); }

bool IsCr(int16_t key) { return key == '\r' || key == 0x8D; }
bool IsLf(int16_t key) { return key == '\n' || key == 0x8A; }

// The rest of what a ZDLE starts: a ZMODEM hex header (the only kind a
// receiver sends; one still running on the caller's side after the
// transfer answers the menu's bytes with its end-of-session frame again),
// or a cancel string of CANs and backspaces. None of it is a key; the first
// byte after it is returned (0: none in time).
int16_t SkipAfterZdle() {
    int16_t key = TimedRead();
    while (key == kZdle || key == kBackspace) key = TimedRead();
    if (key == 'B') {
        key = TimedRead();
        for (int digits = 0; digits < kHexHeaderDigits && IsHexDigit(key); ++digits) key = TimedRead();
        // The line end: CR, LF (either with the high bit set), and an XON.
        if (IsCr(key)) key = TimedRead();
        if (IsLf(key)) key = TimedRead();
        if (key == kXon) key = TimedRead();
        return key;
    }
    return key;
}

}   // namespace

int16_t ReadCallerKey() {
    int16_t key = DoorGetKey(true);
    // The frame's padding ('*') has gone out as keys that mean nothing.
    if (key == kZdle) {
        while (key == kZdle) key = SkipAfterZdle();
        if (key == 0) return 0;
    }
    if (key == 0) {
        // A local key without a character: its scan code follows.
        int16_t scan = TimedRead();
        return static_cast<int16_t>(scan != 0 ? -scan : 0);
    }
    if (key != kEscape) return key;

    key = TimedRead();
    if (key != '[') return key;

    return ReadControlSequence();
}
