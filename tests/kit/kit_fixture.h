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

struct KitExit {
    int errorlevel;
};

class KitSession : public ::testing::Test {
protected:
    void SetUp() override { Start(24); }
    void TearDown() override { kit::ResetForTests(); }

    void Start(int16_t screenLength, uint32_t bps = 38400) {
        kit::ResetForTests();
        kit::SetExitHandlerForTests([](int errorlevel) { throw KitExit{errorlevel}; });
        auto link = std::make_unique<kit::MemoryLink>();
        link_ = link.get();
        link_->SetHangUpWhenDrained(false);
        kit::InstallTestSession(std::move(link), bps, screenLength);
    }
    // What the caller got since the last look; flushes first.
    std::string Sent() {
        kit::FlushCallerOutput();
        return link_->TakeOutput();
    }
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
