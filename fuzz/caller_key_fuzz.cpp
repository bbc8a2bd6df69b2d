// ReadCallerKey over any keys from the caller or the local keyboard,
// checked against the key rules written out over a queue that holds every
// byte at once.
//
// Byte 0 bit 0: the rest goes in as local keys (pairs of scan code and
// character) instead of caller bytes. 0xFF bytes are taken out and one
// 0xFF is put at the end: it closes whatever escape or two-key local key
// the input leaves open, so no timed read ever finds the queue empty and
// waits its second or two. A 0 byte that a timed read meets costs a poll
// pause of the key reader, so only the first few zeros are kept.
#include <deque>
#include <string>
#include <vector>

#include "door/kit/door_kit.h"
#include "door/kit/local_keys.h"
#include "door/screens.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint8_t kEnd = 0xFF;

// A timed read over a full queue: a 0 byte is "nothing yet" to the poll,
// so it is passed over.
int TimedRead(std::deque<uint8_t>& q) {
    while (!q.empty()) {
        const uint8_t k = q.front();
        q.pop_front();
        if (k != 0) {
            return k;
        }
    }
    return 0;
}

bool IsDigit(int k) { return k >= '0' && k <= '9'; }

// ESC [ parameters intermediates final: arrows (modifiers or not), Page Up
// and Down; every other whole sequence is nothing.
int SequenceKey(const std::string& parameters, bool intermediates, int final) {
    if (intermediates) {
        return 0;
    }
    const bool bare = parameters.empty();
    switch (final) {
        case 'A':
            return -72;
        case 'B':
            return -80;
        case 'C':
            return -77;
        case 'D':
            return -75;
        case 'a':
            return bare ? -72 : 0;
        case 'b':
            return bare ? -80 : 0;
        case 'c':
            return bare ? -77 : 0;
        case 'd':
            return bare ? -75 : 0;
        case 'V':
            return bare ? -73 : 0;
        case 'U':
            return bare ? -81 : 0;
        case '~': {
            int number = 0;
            for (std::size_t i = 0; i < parameters.size() && IsDigit(parameters[i]) && number <= 9999; ++i) {
                number = number * 10 + (parameters[i] - '0');
            }
            return number == 5 ? -73 : number == 6 ? -81 : 0;
        }
        default:
            return 0;
    }
}

// After ESC [: read to the final byte; a byte that cannot stand in a
// sequence breaks it off and is the key; more than 32 bytes mean nothing.
int ControlSequence(std::deque<uint8_t>& q) {
    std::string parameters;
    bool intermediates = false;
    for (int read = 0;; ++read) {
        const int k = TimedRead(q);
        if (k == 0) {
            return 0;
        }
        if (k >= 0x40 && k <= 0x7E) {
            return read > 32 ? 0 : SequenceKey(parameters, intermediates, k);
        }
        if (k >= 0x20 && k <= 0x2F) {
            intermediates = true;
        } else if (k >= 0x30 && k <= 0x3F) {
            if (!intermediates && parameters.size() < 32) {
                parameters.push_back(static_cast<char>(k));
            }
        } else {
            return k;
        }
    }
}

// After a CAN (ZMODEM's ZDLE): more CANs and backspaces, or 'B' and a hex
// header to its line end, are no keys; the byte after them is.
int AfterZdle(std::deque<uint8_t>& q) {
    int k = TimedRead(q);
    while (k == 0x18 || k == 8) {
        k = TimedRead(q);
    }
    if (k != 'B') {
        return k;
    }
    k = TimedRead(q);
    for (int digits = 0; digits < 14 && (IsDigit(k) || (k >= 'a' && k <= 'f')); ++digits) {
        k = TimedRead(q);
    }
    if (k == '\r' || k == 0x8D) {
        k = TimedRead(q);
    }
    if (k == '\n' || k == 0x8A) {
        k = TimedRead(q);
    }
    if (k == 0x11) {
        k = TimedRead(q);
    }
    return k;
}

int ExpectedKey(std::deque<uint8_t>& q) {
    int k = q.front();
    q.pop_front();
    if (k == 0x18) {
        while (k == 0x18) {
            k = AfterZdle(q);
        }
        if (k == 0) {
            return 0;
        }
    }
    if (k == 0) {
        const int scan = TimedRead(q);
        return scan != 0 ? -scan : 0;
    }
    if (k != 27) {
        return k;
    }
    const int next = TimedRead(q);
    if (next != '[') {
        return next;
    }
    return ControlSequence(q);
}

// The caller's bytes as the kit passes them on: a NUL is kept only before
// a doorway key's scan code (F1-F12, the keypad's keys), and a CR's NUL
// goes too.
struct CallerFilter {
    bool afterCr = false;
    bool nul = false;
    void Take(uint8_t b, std::deque<uint8_t>& q) {
        const bool wasCr = afterCr;
        afterCr = b == '\r';
        if (b == 0) {
            nul = nul || !wasCr;
            return;
        }
        if (nul) {
            nul = false;
            if ((b >= 0x3B && b <= 0x53) || b == 0x85 || b == 0x86) {
                q.push_back(0);
                q.push_back(b);
                return;
            }
        }
        q.push_back(b);
    }
};

bool IsEnd(int key) { return key == kEnd || key == -kEnd; }

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool local = data[0] & 1;
    std::string caller;
    std::deque<uint8_t> queue;
    std::vector<uint16_t> localKeys;
    bool endKey = false;
    CallerFilter filter;
    int zeros = 0;
    constexpr int kMaxZeros = 2;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == kEnd) {
            continue;
        }
        if (!local) {
            if (data[i] == 0 && ++zeros > kMaxZeros) {
                continue;
            }
            caller.push_back(static_cast<char>(data[i]));
            filter.Take(data[i], queue);
            continue;
        }
        if (i + 1 >= size || data[i + 1] == kEnd) {
            continue;
        }
        const uint8_t scan = data[i];
        const uint8_t character = data[++i];
        if (character == 0 && ++zeros > kMaxZeros) {
            continue;
        }
        localKeys.push_back(static_cast<uint16_t>(scan << 8 | character));
        // The kit queues a local key with a character as the character, one
        // without as 0 and its scan code; the sysop's keys it keeps.
        if (character != 0) {
            queue.push_back(character);
        } else if (scan == kit::kScanAltH || scan == kit::kScanAltD) {
            endKey = true;
        } else if (scan != 0 && scan != kit::kScanAltK && scan != kit::kScanAltC && scan != kit::kScanAltJ) {
            queue.push_back(0);
            queue.push_back(scan);
        }
    }
    if (local) {
        localKeys.push_back(kEnd);
    } else {
        caller.push_back(static_cast<char>(kEnd));
    }
    if (local) {
        queue.push_back(kEnd);
    } else {
        filter.Take(kEnd, queue);
    }

    fuzz::KitSession kitSession(caller, 38400, 24);
    for (uint16_t key : localKeys) {
        kit::PushLocalKey(key);
    }
    try {
        for (;;) {
            const int16_t key = ReadCallerKey();
            FUZZ_CHECK(!endKey);
            FUZZ_CHECK(!queue.empty());
            FUZZ_CHECK(key == ExpectedKey(queue));
            if (IsEnd(key)) {
                break;
            }
        }
    } catch (const fuzz::SessionEnded&) {
        // Alt-H or Alt-D among the local keys: the kit takes them all in
        // at once, so the session ends before the first key.
        FUZZ_CHECK(endKey);
    }
    return 0;
}
