// The in-memory session with the door's state above it: the record, the
// session and the packets as at start-up, and the kit set as the door sets
// it, for the unit tests of the door's screens.
#pragma once

#include <cstring>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "tests/support/harness.h"
#include "tests/support/memory_session.h"

namespace door_test {

using kit_test::SessionEnded;

class DoorSession : public kit_test::MemorySession {
protected:
    void SetUp() override {
        std::memset(&readerConfig, 0, sizeof readerConfig);
        session = SessionState{};
        packets = PacketStore{};
        MemorySession::SetUp();
    }
    void TearDown() override {
        MemorySession::TearDown();
        session.menuSelection = nullptr;
    }
    // The door's text has no colour markers.
    void SessionStarted() override {
        doorControl.printfColourChar = 0;
        doorControl.printfColourDelimiter = 0;
    }

    harness::TempDir dir_;
};

}   // namespace door_test
