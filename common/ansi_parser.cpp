#include "common/ansi_parser.h"

#include <algorithm>
#include <charconv>

namespace {
constexpr uint8_t kEscape = 27;

// The length of a control sequence that starts the text and is there whole,
// with nothing in it the byte path treats apart (a control, the RIPscrip
// query, a byte that breaks it, a length near the limit); else 0.
std::size_t WholeSequence(std::string_view text) {
    constexpr std::size_t kMostParameterBytes = 30;
    if (text.size() < 3 || static_cast<uint8_t>(text[0]) != kEscape || text[1] != '[' || text[2] == '!') {
        return 0;
    }
    for (std::size_t j = 2; j < text.size() && j - 2 <= kMostParameterBytes; ++j) {
        const auto byte = static_cast<uint8_t>(text[j]);
        if (byte >= 0x40 && byte <= 0x7E) {
            return j + 1;
        }
        if (byte < 0x20 || byte > 0x3F) {
            return 0;
        }
    }
    return 0;
}
}   // namespace

namespace {
// The common case, digits and ';' only, no field over four digits and no
// more than the fields kept: the numbers read in one pass. False, with
// out untouched, for anything else.
bool ParsePlainParameters(std::string_view text, CsiParameters& out) {
    CsiParameters plain;
    int value = 0;
    int digits = 0;
    for (const char c : text) {
        if (c == ';') {
            if (plain.count + 1 >= static_cast<int>(plain.values.size())) {
                return false;
            }
            plain.values[plain.count++] = value;
            value = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 4) {
            value = value * 10 + (c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    plain.values[plain.count++] = value;
    out = plain;
    return true;
}
}   // namespace

bool ParseCsiParameters(std::string_view text, CsiParameters& out) {
    if (!text.empty() && ParsePlainParameters(text, out)) {
        return true;
    }
    out = CsiParameters{};
    // Private sequences and intermediates mean something no model here
    // keeps.
    if (!text.empty() && (text[0] < '0' || text[0] > ';')) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    std::size_t pos = 0;
    while (pos <= text.size() && out.count < static_cast<int>(out.values.size())) {
        const std::size_t end = std::min(text.find(';', pos), text.size());
        const auto field = text.substr(pos, end - pos);
        int value = 0;
        auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (ec != std::errc{} || ptr != field.data() + field.size()) {
            if (!field.empty()) {
                return false;
            }
            value = 0;
        }
        out.values[out.count++] = std::min(value, 9999);
        pos = end + 1;
    }
    return true;
}

void AnsiParser::Feed(std::string_view text, AnsiActions& actions) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (sequence_.empty()) {
            std::size_t end = i;
            while (end < text.size() && static_cast<uint8_t>(text[end]) >= 0x20) {
                ++end;
            }
            if (end > i) {
                actions.PrintRun(text.substr(i, end - i));
                i = end;
                continue;
            }
            if (const std::size_t length = WholeSequence(text.substr(i)); length > 0) {
                // ESC [ parameters final, all here: what the byte path would
                // do with it, without collecting it byte by byte.
                CsiParameters parameters;
                if (ParseCsiParameters(text.substr(i + 2, length - 3), parameters)) {
                    actions.ControlSequence(static_cast<uint8_t>(text[i + length - 1]), parameters);
                }
                i += length;
                continue;
            }
        }
        Feed(static_cast<uint8_t>(text[i++]), actions);
    }
}

void AnsiParser::Feed(uint8_t byte, AnsiActions& actions) {
    if (sequence_.empty()) {
        if (byte == kEscape) {
            sequence_.push_back(static_cast<char>(byte));
        } else if (byte < 0x20) {
            actions.Execute(byte);
        } else {
            actions.Print(byte);
        }
        return;
    }
    if (sequence_.size() == 1) {
        if (byte == '[') {
            sequence_.push_back('[');
            return;
        }
        sequence_.clear();
        actions.Escape(byte);
        return;
    }
    if (byte == kEscape) {
        sequence_.assign(1, static_cast<char>(byte));   // a new sequence starts
        return;
    }
    if (byte < 0x20) {
        actions.Execute(byte);   // controls act even inside a sequence
        return;
    }
    // ESC [ ! is the RIPscrip query, complete as it stands.
    if (byte == '!' && sequence_.size() == 2) {
        sequence_.clear();
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        CsiParameters parameters;
        const bool known = ParseCsiParameters(std::string_view(sequence_).substr(2), parameters);
        sequence_.clear();
        if (known) {
            actions.ControlSequence(byte, parameters);
        }
        return;
    }
    if (byte > 0x3F || sequence_.size() >= kMaxSequence) {
        sequence_.clear();   // broken sequence: dropped
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
}
