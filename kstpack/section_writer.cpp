/*
 * Lays stories out as CP437 lines of limited width and gathers them into section files that stay
 * within a byte and a line limit. WriteSection leads: it writes the header of a fixed section,
 * gets each story's display lines from ItemLines, and then appends the story whole or counts it as
 * left out. ItemLines converts text to CP437 before WrapLine measures it, because only then is one
 * byte one column. Line ends are added last, as lines go into the file.
 */
#include "kstpack/section_writer.h"

#include <ctime>

#include "kstpack/cp437.h"

namespace kstpack {

// The order is a rule: the index also picks the feeds in PackConfig, and the first
// kFixedPackSections entries are the ones with a header. The last two have no title because none
// is written for them.
const std::array<SectionInfo, kPackSections> kSections = {{
    {"NewsLine", "NEWSLINE.KST", "KESTREL NEWS PACKET - NEWSLINE"},
    {"MoneyLine", "MONYLINE.KST", "KESTREL NEWS PACKET - MONEYLINE"},
    {"SportsLine", "SPRTLINE.KST", "KESTREL NEWS PACKET - SPORTSLINE"},
    {"LifeLine", "LIFELINE.KST", "KESTREL NEWS PACKET - LIFELINE"},
    {"WeatherLine", "WTHRLINE.KST", "KESTREL NEWS PACKET - WEATHERLINE"},
    {"Movies", "MOVIES", ""},
    {"Boxoffice", "BOXOFF", ""},
}};

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdays = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                                       "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr std::string_view kLineEnd = "\r\n";

bool HasLowercase(std::string_view line) {
    for (char c : line) {
        if (c >= 'a' && c <= 'z') {
            return true;
        }
    }
    return false;
}

// Splits at '\n'; empty pieces are kept.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
    // Works for any separator. "a  b" cut at a space gives "a", "" and "b", and text without the
    // separator comes back as one piece. The pieces point into text, which must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + separator.size();
    }
}

}   // namespace

PacketDate TodayPacketDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0: December 2026 arrives as 126 and 11. Its
    // weekday already has Sunday as 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

std::string DateLine(const PacketDate& date) {
    // A month out of range is shown as JAN, so that the table is never read outside its bounds.
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    return std::string(kMonths[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(date.day) + ", " +
           std::to_string(date.year);
}

std::string WeekdayLine(const PacketDate& date) {
    return std::string(kWeekdays[static_cast<std::size_t>(date.weekday >= 0 && date.weekday < 7 ? date.weekday : 0)]);
}

std::vector<std::string> WrapLine(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string current;
    for (std::string_view word : Split(text, " ")) {
        if (word.empty()) {
            continue;
        }
        // The 1 is the joining space. At width 10, "ONE TWO THREE FOUR" gives "ONE TWO", as THREE
        // would make 13, and then "THREE FOUR", which is exactly 10.
        if (!current.empty() && current.size() + 1 + word.size() <= width) {
            current += ' ';
            current += word;
            continue;
        }
        if (!current.empty()) {
            lines.push_back(std::move(current));
            current.clear();
        }
        // At width 75 a word of 160 characters gives two full lines, and the last 10 start a line
        // that later words may join. The width must be above 0, or the word would never get
        // shorter.
        while (word.size() > width) {
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        current = word;
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

// A line that starts with "!|" is a RIPscrip command to a RIP caller's
// terminal: the bar becomes the box-drawing bar that looks like it, so the
// story reads the same and draws nothing.
static void DisarmRipCommand(std::string& line) {
    if (line.size() >= 2 && line[0] == '!' && line[1] == '|') {
        line[1] = '\xB3';
    }
}

std::vector<std::string> ItemLines(const FeedItem& item, bool newsStyle) {
    const std::size_t width = newsStyle ? kNewsWidth : kPlainWidth;
    std::vector<std::string> lines;
    if (newsStyle) {
        lines.emplace_back();
    }
    std::string title = Cp437Upper(Utf8ToCp437(item.title));
    // Tests the wrapped lines and not the string, so a title of nothing but spaces is replaced
    // too.
    if (WrapLine(title, width).empty()) {
        title = "UNTITLED";
    }
    for (std::string& line : WrapLine(title, width)) {
        lines.push_back(std::move(line));
    }
    bool first = true;
    for (std::string_view paragraph : Split(item.text, "\n\n")) {
        std::vector<std::string> wrapped;
        for (std::string_view line : Split(paragraph, "\n")) {
            for (std::string& piece : WrapLine(Utf8ToCp437(line), width)) {
                wrapped.push_back(std::move(piece));
            }
        }
        // An empty paragraph leaves first as it is, so it brings no blank line before the text
        // that follows.
        if (wrapped.empty()) {
            continue;
        }
        // Any small letter a-z in the paragraph's first wrapped line is enough. In news style "The
        // vote is over" gets a blank line before it, while "CLOSING PRICES" follows on directly,
        // since after a blank line it would pass for a headline.
        if (!first && (!newsStyle || HasLowercase(wrapped.front()))) {
            lines.emplace_back();
        }
        first = false;
        for (std::string& line : wrapped) {
            lines.push_back(std::move(line));
        }
    }
    // Done after wrapping, which decides what stands at the start of a line. One byte replaces
    // one, so the widths hold.
    for (std::string& line : lines) {
        DisarmRipCommand(line);
    }
    return lines;
}

SectionFile WriteSection(int index, const std::vector<FeedItem>& items, const PacketDate& date) {
    const bool fixed = index < kFixedPackSections;
    SectionFile file;
    std::size_t lineCount = 0;
    // All output goes through here, which keeps lineCount in step with the bytes.
    const auto append = [&](std::string_view line) {
        file.bytes += line;
        file.bytes += kLineEnd;
        ++lineCount;
    };
    if (fixed) {
        append(kSections[static_cast<std::size_t>(index)].title);
        append(kToolLine);
        append(DateLine(date));
        append(WeekdayLine(date));
    }
    for (const FeedItem& item : items) {
        std::vector<std::string> lines = ItemLines(item, fixed);
        // Plain stories bring no blank line of their own. It is put in before the measuring below,
        // so it counts towards the limits.
        if (!fixed && file.itemsWritten > 0) {
            lines.insert(lines.begin(), std::string());
        }
        std::size_t bytes = 0;
        for (const std::string& line : lines) {
            bytes += line.size() + kLineEnd.size();
        }
        // Tested before anything is appended, so a story is never cut. The loop goes on, as a
        // shorter one may still fit: at 39900 bytes a story of 300 is left out, but a later one of
        // 90 goes in.
        if (file.bytes.size() + bytes > kSectionByteLimit || lineCount + lines.size() > kSectionLineLimit) {
            ++file.itemsLeftOut;
            continue;
        }
        for (const std::string& line : lines) {
            append(line);
        }
        ++file.itemsWritten;
    }
    // Also reached when there were stories but none of them fitted.
    if (fixed && file.itemsWritten == 0) {
        append(kNoNewsLine);
    }
    return file;
}

}   // namespace kstpack
