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

int ExpectedKey(std::deque<uint8_t>& q) {
    const int k = q.front();
    q.pop_front();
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
    const int d = TimedRead(q);
    switch (d) {
    case 'A': case 'a': return -72;
    case 'B': case 'b': return -80;
    case 'C': case 'c': return -77;
    case 'D': case 'd': return -75;
    case 'V': return -73;
    case 'U': return -81;
    case 'H': case 'F': case 'K': return 0;
    default: break;
    }
    if (d < '0' || d > '9') {
        return d;
    }
    // ESC [ digits ~: 5 is Page Up, 6 Page Down, any other number nothing.
    // At most two digits; whatever breaks the number off is the key.
    int number = d - '0';
    for (int digits = 1;; ++digits) {
        const int k2 = TimedRead(q);
        if (k2 == '~') {
            return number == 5 ? -73 : number == 6 ? -81 : 0;
        }
        if (k2 < '0' || k2 > '9' || digits == 2) {
            return k2;
        }
        number = number * 10 + (k2 - '0');
    }
}

bool IsEnd(int key) { return key == kEnd || key == -kEnd; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool local = data[0] & 1;
    std::string caller;
    std::deque<uint8_t> queue;
    std::vector<uint16_t> localKeys;
    bool endKey = false;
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
            queue.push_back(data[i]);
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
    queue.push_back(kEnd);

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
