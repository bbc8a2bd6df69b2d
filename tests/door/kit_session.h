// A door kit session on an in-memory link, for the door's unit tests.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link.h"

// DoorExit in a test: unwinds back to the test instead of ending it.
struct DoorExited {
    int errorlevel;
};

inline void ThrowDoorExited(int errorlevel) { throw DoorExited{errorlevel}; }

class KitSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = {};
        packets = {};
        auto memory = std::make_unique<kit::MemoryLink>();
        link = memory.get();
        link->SetHangUpWhenDrained(false);
        kit::InstallTestSession(std::move(memory), 38400, 25);
        kit::SetExitHandlerForTests(ThrowDoorExited);
        link->TakeOutput();
    }
    void TearDown() override { kit::ResetForTests(); }

    // What the caller has been sent so far, the kit's buffer flushed first.
    std::string Sent() {
        kit::FlushCallerOutput();
        return link->TakeOutput();
    }

    kit::MemoryLink* link = nullptr;
};
