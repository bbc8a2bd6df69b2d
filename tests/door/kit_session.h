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
#include "tests/support/memory_session.h"

// DoorExit in a test: unwinds back to the test instead of ending it.
using DoorExited = kit_test::SessionEnded;

class KitSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = {};
        packets = {};
        auto memory = std::make_unique<kit::MemoryLink>();
        memory->SetHangUpWhenDrained(false);
        link = kit_test::StartMemorySession(std::move(memory), 25);
        link->TakeOutput();
    }
    void TearDown() override { kit::ResetForTests(); }

    // What the caller has been sent so far, the kit's buffer flushed first.
    std::string Sent() { return kit_test::TakeSent(*link); }

    kit::MemoryLink* link = nullptr;
};
