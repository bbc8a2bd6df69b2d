// A door session on an in-memory link with one packet in a temporary
// directory: what the reading screens need and what the tests look at.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link.h"
#include "door/reading.h"
#include "tests/support/harness.h"
#include "tests/support/memory_session.h"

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

class ReadingSession : public ::testing::Test {
protected:
    void SetUp() override {
        kit::ResetForTests();
        kit::SetExitHandlerForTests(ThrowOnExit);
        std::memset(&readerConfig, 0, sizeof readerConfig);
        std::string slot = harness::DirSlot(dir_.Path());
        std::strncpy(readerConfig.packetDirs[0], slot.c_str(), sizeof readerConfig.packetDirs[0] - 1);
        packets = PacketStore{};
        std::strcpy(packets.packetDates[0], kPacketDate);
        packets.packetCount = 1;
        packets.currentPacket = 0;
        packets.sectionCount = 5;
        session = SessionState{};
        reading.articleBuffer = std::make_unique<char[]>(kArticleBufferSize);
        reading.lineCount = 0;
        StartSession(25);
    }

    void TearDown() override {
        kit::ResetForTests();
        session.menuSelection = nullptr;
    }

    // A remote ANSI caller with screenLength rows.
    void StartSession(int16_t screenLength) {
        link_ = kit_test::StartMemorySession(std::make_unique<CallerLink>(), screenLength);
        fedToCaller_ = 0;
        doorControl.printfColourChar = 0;
        doorControl.printfColourDelimiter = 0;
        doorControl.afterChatHook = nullptr;
        doorControl.afterShellHook = nullptr;
        caller_ = std::make_unique<harness::TerminalScreen>(harness::Decoding::cp437, screenLength > 0 ? screenLength : 25);
    }

    void WriteSection(std::string_view name, std::string_view bytes) {
        ASSERT_TRUE(harness::WriteFile(dir_.File(name), bytes));
    }
    // A fixed section file: the header, then the body as given.
    void WriteNews(std::string_view name, std::string_view body) {
        WriteSection(name, Header() + std::string(body));
    }
    void WriteAllFixed(std::string_view body) {
        for (const char* name : harness::kSectionFiles) {
            WriteNews(name, std::string(name) + " " + std::string(body));
        }
    }

    // Feeds the keys and runs the screen. True when it returned by itself;
    // false when it was still waiting for a key as the keys ran out.
    bool Run(std::string_view keys, const std::function<void()>& screen) {
        link_->Feed(keys);
        bool returned = true;
        try {
            screen();
        } catch (const SessionEnded&) {
            returned = false;
        }
        kit::FlushCallerOutput();
        caller_->Feed(link_->Output().substr(fedToCaller_));
        fedToCaller_ = link_->Output().size();
        return returned;
    }

    std::string TakeOutput() {
        kit::FlushCallerOutput();
        fedToCaller_ = 0;
        return link_->TakeOutput();
    }
    const kit::LocalScreen& Local() { return kit::LocalScreenModel(); }
    harness::TerminalScreen& Caller() { return *caller_; }

    // The same row as the caller's terminal and the local screen show it.
    std::string CallerRow(int row) { return caller_->Text(row); }
    std::string LocalRow(int row) {
        std::string text = Local().RowText(row);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // Attribute of one cell, checked to agree on both screens.
    uint8_t AttributeAt(int row, int column) {
        uint8_t local = Local().At(row, column).attribute;
        EXPECT_EQ(caller_->Attribute(row, column), local) << "row " << row << " column " << column;
        return local;
    }

    // Background of a cell, which blank cells carry too.
    uint8_t BackgroundAt(int row, int column) {
        uint8_t local = Local().At(row, column).attribute & 0xF0;
        EXPECT_EQ(caller_->Attribute(row, column) & 0xF0, local) << "row " << row << " column " << column;
        return local;
    }

    harness::TempDir dir_;
    kit::MemoryLink* link_ = nullptr;
    std::size_t fedToCaller_ = 0;
    std::unique_ptr<harness::TerminalScreen> caller_;
};

}  // namespace reading_test
