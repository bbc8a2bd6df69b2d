// A kit session on an in-memory link, the one the unit tests of the kit,
// the door's screens and the download all start from: the caller's line in
// memory, what went out read back as bytes, on the local screen model and
// on a CP437 terminal of the caller's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link.h"
#include "door/kit/local_screen.h"
#include "tests/support/harness.h"

namespace kit_test {

// The kit's exit in a test: unwinds back to the test instead of ending the
// process.
struct SessionEnded {
    int errorlevel;
};

inline void ThrowOnExit(int errorlevel) { throw SessionEnded{errorlevel}; }

// The kit as at the start, no session yet, its exit throwing SessionEnded:
// for a test that sets up what DoorInitialise would find before it
// installs a session of its own.
inline void FreshKit() {
    kit::ResetForTests();
    kit::SetExitHandlerForTests(ThrowOnExit);
}

// A fresh session (the kit and its settings as at the start) for a caller
// at bps with screenLength rows on link, whose exit throws SessionEnded.
// The session owns the link; the pointer stays good until the next start
// or ResetForTests.
template <typename L>
L* StartMemorySession(std::unique_ptr<L> link, int16_t screenLength, uint32_t bps = 38400) {
    FreshKit();
    L* const raw = link.get();
    kit::InstallTestSession(std::move(link), bps, screenLength);
    return raw;
}

// What the caller has been sent so far, the kit's buffer flushed first.
inline std::string TakeSent(kit::MemoryLink& link) {
    kit::FlushCallerOutput();
    return link.TakeOutput();
}

// The fixture: a session started before each test (a caller at 38400 bps
// with the rows given), ended after it.
class MemorySession : public ::testing::Test {
protected:
    explicit MemorySession(int16_t screenLength = 25) : firstScreenLength_(screenLength) {}

    void SetUp() override { StartSession(firstScreenLength_); }
    void TearDown() override { kit::ResetForTests(); }

    // A new session on a new link (MakeLink's), with a blank caller's
    // terminal of screenLength rows.
    void StartSession(int16_t screenLength, uint32_t bps = 38400) {
        link_ = StartMemorySession(MakeLink(), screenLength, bps);
        fedToCaller_ = 0;
        caller_ =
            std::make_unique<harness::TerminalScreen>(harness::Decoding::cp437, screenLength > 0 ? screenLength : 25);
        SessionStarted();
    }
    // The caller's side of the line: by default one that stays quiet once
    // the fed keys are used up. A test may give one of its own.
    virtual std::unique_ptr<kit::MemoryLink> MakeLink() {
        auto link = std::make_unique<kit::MemoryLink>();
        link->SetHangUpWhenDrained(false);
        return link;
    }
    // Settings a layer above the kit makes at each start.
    virtual void SessionStarted() {}

    // Feeds the keys and runs the screen; what it sent then reaches the
    // caller's terminal. True when it returned by itself; false when the
    // session ended in it (the keys ran out on a line that hangs up, or the
    // door ended; lastErrorlevel_ says how).
    bool Run(std::string_view keys, const std::function<void()>& screen) {
        link_->Feed(keys);
        bool returned = true;
        try {
            screen();
        } catch (const SessionEnded& ended) {
            returned = false;
            lastErrorlevel_ = ended.errorlevel;
        }
        kit::FlushCallerOutput();
        caller_->Feed(link_->Output().substr(fedToCaller_));
        fedToCaller_ = link_->Output().size();
        return returned;
    }
    // Runs f and returns the errorlevel the session ended with, or -1.
    template <typename F>
    int ExitOf(F f) {
        try {
            f();
        } catch (const SessionEnded& ended) {
            return ended.errorlevel;
        }
        return -1;
    }

    // What the caller got since the last look; flushes first.
    std::string Sent() {
        fedToCaller_ = 0;
        return TakeSent(*link_);
    }
    // Everything sent since the last look, left in place.
    std::string Output() { return link_->Output(); }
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

    kit::MemoryLink* link_ = nullptr;
    std::unique_ptr<harness::TerminalScreen> caller_;
    std::size_t fedToCaller_ = 0;   // of link_'s output, to caller_
    int lastErrorlevel_ = -1;       // of the last exit Run saw, -1 when none

private:
    int16_t firstScreenLength_;
};

}   // namespace kit_test
