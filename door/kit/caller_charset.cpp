#include "door/kit/caller_charset.h"

#include <string>
#include <utility>

#include "common/cp437.h"
#include "door/kit/terminal_probe.h"

namespace kit {

void AppendCp437AsUtf8(std::string& out, std::string_view cp437) {
    for (char ch : cp437) {
        const auto byte = static_cast<uint8_t>(ch);
        if (byte < 0x80) {
            out.push_back(ch);
            continue;
        }
        // Every CP437 glyph above 0x7F lies below U+10000.
        const char32_t c = Cp437ToUnicode(byte);
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void CallerInput::SetUtf8(bool on) {
    utf8_ = on;
    pending_ = 0;
}

namespace {

// A doorway-mode client sends a key without a character as NUL and its scan
// code: F1 to F10 and the keypad's keys (Home, Up, PgUp ... Del), F11, F12.
// A NUL before anything else is a stray one and goes; so does the NUL of
// CR NUL, which is Enter on any link.
constexpr int64_t kScanCodeWaitMs = 2000;

bool IsDoorwayScanCode(uint8_t byte) { return (byte >= 0x3B && byte <= 0x53) || byte == 0x85 || byte == 0x86; }

}   // namespace

void CallerInput::Take(const uint8_t* bytes, std::size_t n, int64_t nowMs, std::deque<uint8_t>& keys) {
    std::string_view in(reinterpret_cast<const char*>(bytes), n);
    std::string kept;
    if (lateReportUntil_ >= 0) {
        if (nowMs > lateReportUntil_) {
            lateReportUntil_ = -1;
        } else {
            kept.assign(in);
            std::size_t from = 0;
            while (lateReports_ > 0) {
                const auto match = FindPositionReport(kept, from);
                if (!match) break;
                kept.erase(match->begin, match->end - match->begin);
                from = match->begin;
                --lateReports_;
            }
            in = kept;
            if (lateReports_ == 0) {
                lateReportUntil_ = -1;
            }
        }
    }
    for (char ch : in) {
        TakeByte(static_cast<uint8_t>(ch), nowMs, keys);
    }
}

void CallerInput::TakeByte(uint8_t byte, int64_t nowMs, std::deque<uint8_t>& keys) {
    const bool afterCr = std::exchange(afterCr_, byte == '\r');
    if (byte == 0) {
        if (!afterCr) {
            nulAtMs_ = nowMs;
        }
        return;
    }
    if (nulAtMs_ >= 0) {
        const bool pair = nowMs - nulAtMs_ <= kScanCodeWaitMs && IsDoorwayScanCode(byte);
        nulAtMs_ = -1;
        if (pair) {
            keys.push_back(0);
            keys.push_back(byte);
            return;
        }
    }
    TakeKey(byte, keys);
}

void CallerInput::TakeKey(uint8_t byte, std::deque<uint8_t>& keys) {
    if (utf8_) {
        TakeUtf8(byte, keys);
    } else {
        keys.push_back(byte);
    }
}

// A character CP437 has becomes its key; anything else, and every broken
// sequence, is dropped whole.
void CallerInput::TakeUtf8(uint8_t byte, std::deque<uint8_t>& keys) {
    if (pending_ > 0 && (byte & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--pending_ == 0 && code_ >= lowest_) {
            const int key = UnicodeToCp437(code_);
            if (key >= 0x80) {
                keys.push_back(static_cast<uint8_t>(key));
            }
        }
        return;
    }
    pending_ = 0;
    if (byte < 0x80) {
        keys.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        code_ = byte & 0x1F;
        pending_ = 1;
        lowest_ = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        code_ = byte & 0x0F;
        pending_ = 2;
        lowest_ = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        code_ = byte & 0x07;
        pending_ = 3;
        lowest_ = 0x10000;
    }
}

}   // namespace kit
