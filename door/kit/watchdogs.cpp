// The time limit and the inactivity time-out as arithmetic over readings
// of the monotonic clock; what the session shows when they fire is
// watchdog_warnings.cpp's.
#include "door/kit/watchdogs.h"

#include <algorithm>

namespace kit {

void Watchdogs::Start(int64_t now, int32_t secondsLeft) {
    *this = Watchdogs{};
    hasLimit_ = secondsLeft > 0;
    // Widened before multiplying: 32-bit milliseconds would overflow above 2,147,483 seconds.
    endsAt_ = now + static_cast<int64_t>(secondsLeft) * 1000;
    lastKey_ = now;
}

void Watchdogs::KeyPressed(int64_t now) {
    lastKey_ = now;
    idleWarned_ = false;
}

void Watchdogs::AddSeconds(int64_t now, int32_t seconds) {
    if (!hasLimit_) {
        return;
    }
    // A negative seconds can bring the end no earlier than now, which makes time-up due at once.
    endsAt_ = std::max(endsAt_ + static_cast<int64_t>(seconds) * 1000, now);
    // Re-armed only outside the warning window; with 60 s or less left, the next Check would
    // repeat the warning.
    if (endsAt_ - now > kTimeWarningLeadMs) {
        timeWarned_ = false;
    }
}

int32_t Watchdogs::SecondsLeft(int64_t now) const {
    if (!hasLimit_) {
        return 0;
    }
    // Rounds up, so 1 ms left reads as 1 second and 0 appears only once Check would find the time
    // up.
    return static_cast<int32_t>(std::max<int64_t>(0, (endsAt_ - now + 999) / 1000));
}

WatchEvent Watchdogs::Check(int64_t now, bool timeLimitOn, int idleSeconds, bool warningsShown) {
    const bool timed = timeLimitOn && hasLimit_;
    const int64_t idleEnd = lastKey_ + static_cast<int64_t>(idleSeconds) * 1000;
    if (timed && now >= endsAt_) {
        return WatchEvent::timeUp;
    }
    if (idleSeconds > 0 && now >= idleEnd) {
        return WatchEvent::idle;
    }
    // Returns before either warned flag is set, so a held warning stays due.
    if (!warningsShown) {
        return WatchEvent::none;
    }
    if (timed && !timeWarned_ && now >= endsAt_ - kTimeWarningLeadMs) {
        // Marked before returning: RunWatchdogs calls Check again with the same now, and would
        // otherwise get this warning forever.
        timeWarned_ = true;
        return WatchEvent::timeWarning;
    }
    if (idleSeconds > 0 && !idleWarned_ && now >= idleEnd - kIdleWarningLeadMs) {
        idleWarned_ = true;
        return WatchEvent::idleWarning;
    }
    return WatchEvent::none;
}

int64_t Watchdogs::NextDeadline(bool timeLimitOn, int idleSeconds, bool warningsShown) const {
    int64_t next = -1;
    auto consider = [&next](int64_t t) { next = next < 0 ? t : std::min(next, t); };
    if (timeLimitOn && hasLimit_) {
        // Once the warning is given or held back, only the end itself is left to wake for.
        consider(timeWarned_ || !warningsShown ? endsAt_ : endsAt_ - kTimeWarningLeadMs);
    }
    if (idleSeconds > 0) {
        const int64_t idleEnd = lastKey_ + static_cast<int64_t>(idleSeconds) * 1000;
        consider(idleWarned_ || !warningsShown ? idleEnd : idleEnd - kIdleWarningLeadMs);
    }
    return next;
}

}   // namespace kit
