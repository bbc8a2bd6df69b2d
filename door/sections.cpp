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
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1a';  // Ctrl-Z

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
// Works in place; returns the length of the text.
std::size_t DropCarriageReturns(char* bytes, std::size_t n) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == kEndOfText) {
            break;
        }
        if (c != kCarriageReturn) {
            bytes[kept++] = c;
        }
    }
    return kept;
}

// Cuts text into NUL-ended display lines in articleBuffer; returns lineCount.
int16_t CutDisplayLines(const char* text, std::size_t n, int headerLines, int lineWidth) {
    std::size_t pos = 0;
    for (int skipped = 0; skipped < headerLines && pos < n; ++skipped) {
        while (pos < n && text[pos++] != '\n') {
        }
    }

    char* out = reading.articleBuffer.get();
    std::size_t written = 0;
    int lineLength = 0;
    int16_t lineCount = 0;
    reading.lineStarts[0] = 0;
    auto endLine = [&] {
        out[written++] = '\0';
        ++lineCount;
        lineLength = 0;
        if (lineCount < kMaxDisplayLines) {
            reading.lineStarts[lineCount] = static_cast<uint16_t>(written);
        }
    };
    while (pos < n && lineCount < kMaxDisplayLines) {
        char byte = text[pos];
        if (byte == '\n') {
            endLine();
            ++pos;
        } else if (lineLength == lineWidth) {
            endLine();   // the same byte starts the next line
        } else {
            out[written++] = byte;
            ++lineLength;
            ++pos;
        }
    }
    reading.lineCount = lineCount;
    return lineCount;
}

}  // namespace

const std::array<std::string_view, kMaxSections> sectionNames = {
    "NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine", "Movies", "Boxoffice",
};

int16_t ShownSections(int16_t sectionCount) {
    switch (sectionCount) {
        case 6: return 6;
        case 7: return 7;
        case kSectionCountBoxofficeOnly: return 6;
        default: return kFixedSections;
    }
}

std::string_view SectionName(int16_t index, int16_t sectionCount) {
    return sectionNames[TableIndex(index, sectionCount)];
}

std::string_view SectionFileName(int16_t index, int16_t sectionCount) {
    return kSectionFiles[TableIndex(index, sectionCount)].fileName;
}

bool IsBlankLine(const char* line) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p) {
        if (*p >= 0x21 && *p <= 0x7F) {
            return false;
        }
    }
    return true;
}

bool HasNoLowercase(const char* line) {
    for (const char* p = line; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') {
            return false;
        }
    }
    return true;
}

int DisplayLineWidth(int16_t index) {
    return index < kFixedSections ? kNewsLineWidth : kDisplayLineWidth;
}

const char* DisplayLine(int k) {
    return reading.articleBuffer.get() + reading.lineStarts[k];
}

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

    std::size_t n = 0;
    {
        std::string path = PacketFilePath(packets.currentPacket, file.fileName);
        UniqueFd fd(OpenPacketFile(path));
        if (!fd.Valid()) {
            ReportOpenFailure(file.fileName);
            reading.lineCount = 0;
            return 0;
        }
        // The limit counts the file's bytes; the CRs among them go after.
        n = ReadFileBytes(fd.Get(), working.get(), kSectionReadLimit);
    }
    n = DropCarriageReturns(working.get(), n);
    return CutDisplayLines(working.get(), n, file.headerLines, DisplayLineWidth(index));
}
