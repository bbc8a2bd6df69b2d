// A kit session on an in-memory link, the one the unit tests of the kit,
// the door's screens and the download all start from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "door/kit/kit_calls.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link.h"

namespace kit_test {

// The kit's exit in a test: unwinds back to the test instead of ending the
// process.
struct SessionEnded {
    int errorlevel;
};

inline void ThrowOnExit(int errorlevel) { throw SessionEnded{errorlevel}; }

// A fresh session (the kit and its settings as at the start) for a caller
// at bps with screenLength rows on link, whose exit throws SessionEnded.
// The session owns the link; the pointer stays good until the next start
// or ResetForTests.
template <typename L>
L* StartMemorySession(std::unique_ptr<L> link, int16_t screenLength, uint32_t bps = 38400) {
    kit::ResetForTests();
    kit::SetExitHandlerForTests(ThrowOnExit);
    L* const raw = link.get();
    kit::InstallTestSession(std::move(link), bps, screenLength);
    return raw;
}

// What the caller has been sent so far, the kit's buffer flushed first.
inline std::string TakeSent(kit::MemoryLink& link) {
    kit::FlushCallerOutput();
    return link.TakeOutput();
}

}  // namespace kit_test
