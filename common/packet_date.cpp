#include "common/packet_date.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/full_io.h"
#include "common/no_case.h"

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The date is on the third line; a NewsLine file is never read past the
// bytes a section load would read of it, however long (or endless) it is.
constexpr std::size_t kDateSearchLimit = 40000;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfText = 0x1A;   // Ctrl-Z

// The first bytes of an open file read as text, one character at a time,
// through a small buffer: the date is near the top, and what follows it is
// read only as far as the comma search goes.
class BoundedText {
public:
    explicit BoundedText(int fd) : fd_(fd) {}
    // Next character (0..255), or -1 once the text is over.
    int GetChar() {
        for (;;) {
            while (pos_ < length_) {
                const auto c = static_cast<uint8_t>(buffer_[pos_++]);
                if (c == kCarriageReturn) continue;
                if (c == kEndOfText) {
                    over_ = true;
                    length_ = pos_;
                    return -1;
                }
                return c;
            }
            if (!Refill()) return -1;
        }
    }

private:
    bool Refill() {
        if (over_ || taken_ >= kDateSearchLimit) return false;
        const std::size_t want = std::min(sizeof buffer_, kDateSearchLimit - taken_);
        length_ = ReadFully(fd_, reinterpret_cast<uint8_t*>(buffer_), want);
        pos_ = 0;
        taken_ += length_;
        // A short count is the end of the file, or a read error.
        if (length_ < want) over_ = true;
        return length_ > 0;
    }

    int fd_;
    char buffer_[512];
    std::size_t length_ = 0;
    std::size_t pos_ = 0;
    std::size_t taken_ = 0;
    bool over_ = false;
};

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The date of the third line of an open NewsLine file, or false. Every read
// that finds the text over before the date is whole gives no date.
bool ParsePacketDate(BoundedText& text, char out[11]) {
    int c = 0;
    for (int lineFeeds = 0; lineFeeds < 2;) {
        if ((c = text.GetChar()) < 0) return false;
        if (c == '\n') ++lineFeeds;
    }

    char token[3];
    for (char& t : token) {
        if ((c = text.GetChar()) < 0) return false;
        t = static_cast<char>(c);
    }
    int month = 0;
    for (std::size_t i = 0; i < kMonths.size() && month == 0; ++i) {
        if (nocase::Equals(std::string_view(token, 3), kMonths[i])) month = static_cast<int>(i) + 1;
    }
    if (month == 0) return false;

    do {
        if ((c = text.GetChar()) < 0) return false;
    } while (!IsDigit(c) && c != '\n');

    int day = 0;
    for (int taken = 0; IsDigit(c) && taken < 2; ++taken) {
        day = day * 10 + (c - '0');
        if ((c = text.GetChar()) < 0) return false;
    }
    if (day == 0) return false;

    // The first comma from here on, on this line or a later one.
    while (c != ',') {
        if ((c = text.GetChar()) < 0) return false;
    }
    do {
        if ((c = text.GetChar()) < 0) return false;
    } while (!IsDigit(c) && c != '\n');

    char year[5] = {};
    for (int taken = 0; IsDigit(c) && taken < 4; ++taken) {
        year[taken] = static_cast<char>(c);
        if ((c = text.GetChar()) < 0) return false;
    }

    // Month 1..12 and day 1..99, each as two digits with a leading zero.
    const char date[] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '/',
                         static_cast<char>('0' + day / 10),   static_cast<char>('0' + day % 10),   '/'};
    std::memcpy(out, date, sizeof date);
    std::memcpy(out + sizeof date, year, sizeof year);
    return true;
}

}   // namespace

bool ReadPacketDateText(int fd, char out[11]) {
    BoundedText text(fd);
    return ParsePacketDate(text, out);
}
