// The door session with packets in a temporary directory: what the packet
// menu and the download need.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/screens.h"
#include "tests/support/door_session.h"
#include "tests/support/harness.h"

namespace download_test {

// Thrown by the kit's exit in tests: the fed keys ran out or the door ended.
using kit_test::SessionEnded;
using kit_test::ThrowOnExit;

inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kLeft = "\x1b[D";
inline constexpr const char* kRight = "\x1b[C";

inline constexpr const char* kDates[5] = {"12/21/2026", "12/20/2026", "12/19/2026", "12/18/2026", "12/17/2026"};

// A remote caller of 25 rows, downloads on, two packets. The line stays
// quiet when the fed keys run out (keys fed after a hang-up would be lost),
// so every test ends its screen with a key of its own.
class PacketSession : public door_test::DoorSession {
protected:
    void SetUp() override {
        DoorSession::SetUp();
        readerConfig.downloadEnabled = 1;
        SetPacketCount(2);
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

    static std::size_t Count(std::string_view text, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
};

}   // namespace download_test
