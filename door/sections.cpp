// Section files: which file a section is, and how its text becomes display
// lines in articleBuffer.
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/reading.h"
#include "door/screens.h"

namespace {

struct SectionFile {
    std::string_view fileName;
    int headerLines;
};

// Index 5 and 6 are resolved through sectionCount; this is the table as it
// stands with both optional files present.
constexpr std::array<SectionFile, kMaxSections> kSectionFiles = {{
    {"NEWSLINE.KST", 4},
    {"MONYLINE.KST", 4},
    {"SPRTLINE.KST", 4},
    {"LIFELINE.KST", 4},
    {"WTHRLINE.KST", 4},
    {"MOVIES", 0},
    {"BOXOFF", 0},
}};

constexpr int16_t kSectionCountBoxofficeOnly = 8;

constexpr const char* kMemoryErrorText = "Error in memory allocation, notify sysop!\r\n";
constexpr const char* kOpenErrorFormat = "Can't open article file %s, notify sysop!\r\n";
constexpr const char* kRipResetText = "!|*\r\n";
constexpr char kEndOfText = '\x1a';   // Ctrl-Z

// With only BOXOFF in the packet, Boxoffice moves up to index 5.
int16_t TableIndex(int16_t index, int16_t sectionCount) {
    if (index == 5 && sectionCount == kSectionCountBoxofficeOnly) {
        return 6;
    }
    return index;
}

[[noreturn]] void ReportNoMemory() {
    DoorSetAttribute(0x07);
    DoorClearScreen();
    DoorDisplay(kMemoryErrorText);
    DoorDisplay(kAnyKeyPrompt);
    DoorGetKey(true);
    DoorExit(1, false);
}

void ReportOpenFailure(std::string_view fileName) {
    DoorSetAttribute(0x0F);
    if (session.ripMode) {
        DoorDisplay(kRipResetText);
    } else {
        DoorClearScreen();
    }
    DoorPrintf(kOpenErrorFormat, std::string(fileName).c_str());
    DoorDisplay(kAnyKeyPrompt);
    DoorGetKey(true);
}

// Text mode over the bytes read: CR bytes dropped, a Ctrl-Z ends the text.
// A section's text is data for the caller's terminal, never commands: the
// other control bytes go too (ESC, BEL, FF, ...), a TAB becomes a blank.
// LF ends lines and NUL ends what a line shows, so both stay. Works in
// place; returns the length of the text.
std::size_t TextModeBytes(char* bytes, std::size_t n) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == kEndOfText) {
            break;
        }
        if (c == '\t') {
            bytes[kept++] = ' ';
        } else if (c == '\n' || c == '\0' || (static_cast<unsigned char>(c) >= 0x20 && c != '\x7f')) {
            bytes[kept++] = c;
        }
    }
    return kept;
}

// A line that starts with "!|" would be a RIPscrip command to a RIP caller:
// its bar becomes the box-drawing bar that looks like it.
void DisarmRipCommand(char* line) {
    if (line[0] == '!' && line[1] == '|') {
        line[1] = '\xB3';
    }
}

// Cuts text into NUL-ended display lines in articleBuffer; returns lineCount.
// With breakAtBlank a full line ends at its last blank in the second half
// (the blank goes, the word after it starts the next line) rather than in
// the middle of a word.
int16_t CutDisplayLines(const char* text, std::size_t n, int headerLines, int lineWidth, bool breakAtBlank, char* out,
                        uint16_t* lineStarts) {
    std::size_t pos = 0;
    for (int skipped = 0; skipped < headerLines && pos < n; ++skipped) {
        while (pos < n && text[pos++] != '\n') {
        }
    }

    std::size_t written = 0;
    int lineLength = 0;
    int16_t lineCount = 0;
    lineStarts[0] = 0;
    auto endLine = [&] {
        out[written++] = '\0';
        ++lineCount;
        lineLength = 0;
        if (lineCount < kMaxDisplayLines) {
            lineStarts[lineCount] = static_cast<uint16_t>(written);
        }
    };
    // The blank becomes the line's end; what followed it is the next line.
    auto breakAtLastBlank = [&]() -> bool {
        const std::size_t start = lineStarts[lineCount];
        for (std::size_t at = written; at-- > start + static_cast<std::size_t>(lineWidth / 2);) {
            if (out[at] == ' ') {
                out[at] = '\0';
                ++lineCount;
                lineLength = static_cast<int>(written - at - 1);
                if (lineCount < kMaxDisplayLines) {
                    lineStarts[lineCount] = static_cast<uint16_t>(at + 1);
                }
                return true;
            }
        }
        return false;
    };
    while (pos < n && lineCount < kMaxDisplayLines) {
        char byte = text[pos];
        if (byte == '\n') {
            endLine();
            ++pos;
        } else if (lineLength == lineWidth) {
            // The same byte then goes on the next line.
            if (!(breakAtBlank && byte != ' ' && breakAtLastBlank())) {
                endLine();
                if (breakAtBlank && byte == ' ') ++pos;   // a blank at the cut goes
            }
        } else {
            out[written++] = byte;
            ++lineLength;
            ++pos;
        }
    }
    return lineCount;
}

}   // namespace

const std::array<std::string_view, kMaxSections> sectionNames = {
    "NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine", "Movies", "Boxoffice",
};

int16_t ShownSections(int16_t sectionCount) {
    switch (sectionCount) {
        case 6:
            return 6;
        case 7:
            return 7;
        case kSectionCountBoxofficeOnly:
            return 6;
        default:
            return kFixedSections;
    }
}

std::string_view SectionName(int16_t index, int16_t sectionCount) {
    return sectionNames[TableIndex(index, sectionCount)];
}

std::string_view SectionFileName(int16_t index, int16_t sectionCount) {
    return kSectionFiles[TableIndex(index, sectionCount)].fileName;
}

int16_t CutSectionText(char* bytes, std::size_t n, int headerLines, int lineWidth, bool rip, char* out,
                       uint16_t* lineStarts) {
    n = TextModeBytes(bytes, n);
    const int16_t lineCount = CutDisplayLines(bytes, n, headerLines, lineWidth, rip, out, lineStarts);
    if (rip) {
        for (int16_t k = 0; k < lineCount; ++k) {
            DisarmRipCommand(out + lineStarts[k]);
        }
    }
    return lineCount;
}

int DisplayLineWidth(int16_t index) {
    if (session.ripMode) {
        return index < kFixedSections ? kRipNewsLineWidth : kRipTextWidth;
    }
    return index < kFixedSections ? kNewsLineWidth : kDisplayLineWidth;
}

const char* DisplayLine(int k) { return reading.articleBuffer.get() + reading.lineStarts[k]; }

int16_t LoadSection(int16_t index) {
    if (index < 0 || index >= ShownSections(packets.sectionCount)) {
        reading.lineCount = 0;
        return 0;
    }
    const SectionFile& file = kSectionFiles[TableIndex(index, packets.sectionCount)];

    // Held only for the length of the load.
    std::unique_ptr<char[]> working(new (std::nothrow) char[kSectionReadLimit]);
    if (!working || !reading.articleBuffer) {
        ReportNoMemory();
    }

    const int16_t lineCount = ReadSectionLines(index, working.get(), reading.articleBuffer.get(), reading.lineStarts);
    if (lineCount < 0) {
        ReportOpenFailure(file.fileName);
        reading.lineCount = 0;
        return 0;
    }
    reading.lineCount = lineCount;
    return lineCount;
}

int16_t ReadSectionLines(int16_t index, char* work, char* out, uint16_t* lineStarts) {
    const SectionFile& file = kSectionFiles[TableIndex(index, packets.sectionCount)];
    std::size_t n = 0;
    {
        UniqueFd fd(OpenSlotFile(packets.currentPacket, file.fileName));
        if (!fd.Valid()) {
            return -1;
        }
        // The limit counts the file's bytes; the CRs among them go after.
        n = ReadFileBytes(fd.Get(), work, kSectionReadLimit);
    }
    return CutSectionText(work, n, file.headerLines, DisplayLineWidth(index), session.ripMode != 0, out, lineStarts);
}
