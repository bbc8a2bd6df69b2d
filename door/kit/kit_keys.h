// The caller's and the sysop's keys and the wait for them, below the door's
// DoorGetKey and DoorWaitForKey.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// The most unread caller bytes the kit holds; while that is full the link
// is not read.
inline constexpr std::size_t kMaxUnreadKeys = 4096;

// The kit's duties, done on every key call: pending ends, the sysop's keys,
// the caller's bytes, the warnings and the watchdogs.
void Service(bool waitFollows = false);
// Blocks until the link, the keyboard or a signal has something, or the
// next deadline of the watchdogs comes, or (when not negative) maxWaitMs
// has passed.
void WaitForInput(int64_t maxWaitMs = -1);
// Waits up to milliseconds for the caller's bytes, serving the link, the
// console and the watchdogs meanwhile, as DoorWaitForKey does; but it is
// not the door's key wait, so the watchdogs' warnings still wait for it.
void WaitForCaller(int32_t milliseconds);

}   // namespace kit
