// A door session on an in-memory link with packets in a temporary
// directory: what the packet menu and the download need.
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
#include "door/screens.h"
#include "tests/support/harness.h"
#include "tests/support/memory_session.h"

namespace download_test {

// Thrown by the kit's exit in tests: the fed keys ran out or the door ended.
using kit_test::SessionEnded;
using kit_test::ThrowOnExit;

inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kLeft = "\x1b[D";
inline constexpr const char* kRight = "\x1b[C";

inline constexpr const char* kDates[5] = {"12/21/2026", "12/20/2026", "12/19/2026", "12/18/2026",
                                          "12/17/2026"};

class DoorSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&readerConfig, 0, sizeof readerConfig);
        readerConfig.downloadEnabled = 1;
        session = SessionState{};
        packets = PacketStore{};
        SetPacketCount(2);
        StartSession(25);
    }

    void TearDown() override {
        kit::ResetForTests();
        session.menuSelection = nullptr;
        doorControl.afterChatHook = nullptr;
        doorControl.afterShellHook = nullptr;
    }

    // count packets, slot i in dir/slot<i>/, dated kDates[i].
    void SetPacketCount(int count) {
        packets.packetCount = static_cast<int16_t>(count);
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(harness::MakeDirectories(SlotDir(i)));
            std::string value = Slot(i);
            ASSERT_LT(value.size(), sizeof readerConfig.packetDirs[i]);
            value.copy(readerConfig.packetDirs[i], value.size());
            std::strcpy(packets.packetDates[i], kDates[i]);
        }
    }
    std::string SlotDir(int slot) const { return dir_.File("slot" + std::to_string(slot)); }
    std::string Slot(int slot) const { return harness::DirSlot(SlotDir(slot)); }

    // A remote caller with screenLength rows.
    void StartSession(int16_t screenLength) {
        auto link = MakeLink();
        // Keys fed after a hang-up would be lost; every test ends its screen
        // with a key of its own.
        link->SetHangUpWhenDrained(false);
        link_ = kit_test::StartMemorySession(std::move(link), screenLength);
        doorControl.printfColourChar = 0;
        doorControl.printfColourDelimiter = 0;
        doorControl.afterChatHook = nullptr;
        doorControl.afterShellHook = nullptr;
        doorControl.statusLineRefresh = 0;
        caller_ = std::make_unique<harness::TerminalScreen>(harness::Decoding::cp437, screenLength);
    }

    // Feeds the keys and runs the screen. True when it returned by itself;
    // false when it still waited for a key as the keys ran out.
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
        caller_->Feed(link_->Output());
        return returned;
    }

    // The caller's side of the line; a test may give one of its own.
    virtual std::unique_ptr<kit::MemoryLink> MakeLink() { return std::make_unique<kit::MemoryLink>(); }

    std::string Output() { return link_->Output(); }
    std::string TakeOutput() { return link_->TakeOutput(); }
    const kit::LocalScreen& Local() { return kit::LocalScreenModel(); }
    harness::TerminalScreen& Caller() { return *caller_; }

    // Attribute of one cell, checked to agree on both screens.
    uint8_t AttributeAt(int row, int column) {
        uint8_t local = Local().At(row, column).attribute;
        EXPECT_EQ(caller_->Attribute(row, column), local) << "row " << row << " column " << column;
        return local;
    }

    static std::size_t Count(std::string_view text, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

    harness::TempDir dir_;
    kit::MemoryLink* link_ = nullptr;
    int lastErrorlevel_ = -1;   // of the last exit, -1 when none
    std::unique_ptr<harness::TerminalScreen> caller_;
};

}  // namespace download_test
