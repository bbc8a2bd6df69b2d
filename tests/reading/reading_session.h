// The door session with one packet in a temporary directory: what the
// reading screens need and what the tests look at.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"
#include "door/reading.h"
#include "tests/support/door_session.h"
#include "tests/support/harness.h"

namespace reading_test {

// Thrown by the kit's exit in tests: the caller hung up (the fed keys ran
// out) or the door ended.
using kit_test::SessionEnded;
using kit_test::ThrowOnExit;

// The caller types one key at a time and hangs up when the fed keys run
// out, but only after the screen drawn before that wait has gone out, so
// that tests can look at it.
class CallerLink : public kit::MemoryLink {
public:
    long Read(uint8_t* buffer, std::size_t capacity) override {
        const long n = MemoryLink::Read(buffer, capacity > 0 ? 1 : 0);
        if (n < 0) {
            kit::FlushCallerOutput();
        }
        return n;
    }
};

inline constexpr const char* kPacketDate = "12/21/2026";

// Four header lines, as the feed writes them.
inline std::string Header(std::string_view lineEnd = "\n") {
    std::string header;
    for (const char* line : {"KESTREL NEWS", "NEWSLINE", "DEC 21, 2026", "----"}) {
        header += line;
        header += lineEnd;
    }
    return header;
}

// n story lines "story line k" (lower case, so never a headline).
inline std::string StoryLines(int n, int from = 0) {
    std::string text;
    for (int k = from; k < from + n; ++k) {
        text += "story line " + std::to_string(k) + "\n";
    }
    return text;
}

// A remote ANSI caller of 25 rows; the packet's section files in dir_.
class ReadingSession : public door_test::DoorSession {
protected:
    void SetUp() override {
        DoorSession::SetUp();
        std::string slot = harness::DirSlot(dir_.Path());
        std::strncpy(readerConfig.packetDirs[0], slot.c_str(), sizeof readerConfig.packetDirs[0] - 1);
        std::strcpy(packets.packetDates[0], kPacketDate);
        packets.packetCount = 1;
        packets.currentPacket = 0;
        packets.sectionCount = 5;
        reading.articleBuffer = std::make_unique<char[]>(kArticleBufferSize);
        reading.lineCount = 0;
    }

    std::unique_ptr<kit::MemoryLink> MakeLink() override { return std::make_unique<CallerLink>(); }

    void WriteSection(std::string_view name, std::string_view bytes) {
        ASSERT_TRUE(harness::WriteFile(dir_.File(name), bytes));
    }
    // A fixed section file: the header, then the body as given.
    void WriteNews(std::string_view name, std::string_view body) { WriteSection(name, Header() + std::string(body)); }
    void WriteAllFixed(std::string_view body) {
        for (const char* name : harness::kSectionFiles) {
            WriteNews(name, std::string(name) + " " + std::string(body));
        }
    }
};

}   // namespace reading_test
