// The caller's character set on the wire. The door speaks CP437; a caller
// whose terminal decodes UTF-8 gets the door's text as UTF-8 and its typed
// characters are turned back into CP437 keys, so that no byte of a UTF-8
// sequence ever reaches the door as a key of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace kit {

// Bytes below 0x80 (text, control characters, every escape sequence the
// door sends) unchanged; the rest as the UTF-8 of their CP437 glyph.
void AppendCp437AsUtf8(std::string& out, std::string_view cp437);

// The caller's bytes on their way to the key queue.
class CallerInput {
public:
    void SetUtf8(bool on);
    // Position reports asked for but not seen in time may still come: the
    // first count to arrive whole in one read before untilMs are dropped.
    void ExpectLateReport(int64_t untilMs, int count = 1) {
        lateReportUntil_ = untilMs;
        lateReports_ = count;
    }

    void Take(const uint8_t* bytes, std::size_t n, int64_t nowMs, std::deque<uint8_t>& keys);

private:
    void TakeUtf8(uint8_t byte, std::deque<uint8_t>& keys);

    void TakeByte(uint8_t byte, int64_t nowMs, std::deque<uint8_t>& keys);
    void TakeKey(uint8_t byte, std::deque<uint8_t>& keys);

    bool utf8_ = false;
    int64_t lateReportUntil_ = -1;
    int lateReports_ = 0;
    bool afterCr_ = false;
    int64_t nulAtMs_ = -1;   // a NUL waits for the scan code of a doorway key
    char32_t code_ = 0;
    int pending_ = 0;       // continuation bytes still due
    char32_t lowest_ = 0;   // the smallest code this length may carry
};

}   // namespace kit
