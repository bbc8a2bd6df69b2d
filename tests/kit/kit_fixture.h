// A door kit session on an in-memory link, with DoorExit turned into an
// exception the test can catch.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link.h"
#include "tests/support/memory_session.h"

using KitExit = kit_test::SessionEnded;

class KitSession : public ::testing::Test {
protected:
    void SetUp() override { Start(24); }
    void TearDown() override { kit::ResetForTests(); }

    void Start(int16_t screenLength, uint32_t bps = 38400) {
        auto link = std::make_unique<kit::MemoryLink>();
        link->SetHangUpWhenDrained(false);
        link_ = kit_test::StartMemorySession(std::move(link), screenLength, bps);
    }
    // What the caller got since the last look; flushes first.
    std::string Sent() { return kit_test::TakeSent(*link_); }
    const kit::LocalScreen& Screen() { return kit::LocalScreenModel(); }
    // Runs f and returns the errorlevel DoorExit ended with, or -1.
    template <typename F>
    int ExitOf(F f) {
        try {
            f();
        } catch (const KitExit& e) {
            return e.errorlevel;
        }
        return -1;
    }

    kit::MemoryLink* link_ = nullptr;
};
