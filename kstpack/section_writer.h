// The section files of a packet, in the form the door reads: CP437, CR LF,
// a headline in capitals after a blank line for each story.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kstpack/feed_parser.h"

namespace kstpack {

inline constexpr int kPackSections = 7;
inline constexpr int kFixedPackSections = 5;   // always written, with a header
inline constexpr int kHeaderLines = 4;
// What the door reads of a section file: bytes of the file (CR LF
// included) and display lines. Header lines are counted too, to be safe.
inline constexpr std::size_t kSectionByteLimit = 40000;
inline constexpr std::size_t kSectionLineLimit = 500;
// The viewer indents news sections by four columns.
inline constexpr std::size_t kNewsWidth = 75;
inline constexpr std::size_t kPlainWidth = 79;

struct SectionInfo {
    std::string_view name;       // as the config file and the door name it
    std::string_view fileName;   // in the packet
    std::string_view title;      // header line 1
};

// Index 0-4 the fixed sections, 5 Movies, 6 Boxoffice.
extern const std::array<SectionInfo, kPackSections> kSections;

inline constexpr std::string_view kNoNewsLine = "No news in this section today.";
inline constexpr std::string_view kToolLine = "kstpack 1.0";

struct PacketDate {
    int year = 2026;
    int month = 1;   // 1-12
    int day = 1;
    int weekday = 0;   // 0 Sunday
};

PacketDate TodayPacketDate();
// "DEC 22, 2026": the form the door takes its packet date from.
std::string DateLine(const PacketDate& date);
std::string WeekdayLine(const PacketDate& date);

// One line of CP437 text cut at spaces into lines of at most width
// columns; a word longer than the width is split.
std::vector<std::string> WrapLine(std::string_view text, std::size_t width);

// The display lines of one story (CP437, no line ends). News style: a
// blank line, the headline, the text. Paragraphs are parted by a blank
// line only when the next one starts with a lower-case letter, so that the
// door never takes a paragraph for a headline.
std::vector<std::string> ItemLines(const FeedItem& item, bool newsStyle);

struct SectionFile {
    std::string bytes;
    int itemsWritten = 0;
    int itemsLeftOut = 0;   // whole stories that did not fit the limits
};

// The file of section index with as many of the items, in order, as fit
// the limits; a fixed section without any gets the no-news line.
SectionFile WriteSection(int index, const std::vector<FeedItem>& items, const PacketDate& date);

}   // namespace kstpack
