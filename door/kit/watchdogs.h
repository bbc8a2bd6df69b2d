// The time limit and the inactivity time-out, as pure arithmetic over
// readings of the monotonic clock (milliseconds), so tests can feed any
// times they like.
#pragma once

#include <cstdint>

namespace kit {

enum class WatchEvent { none, timeWarning, idleWarning, timeUp, idle };

class Watchdogs {
public:
    static constexpr int64_t kTimeWarningLeadMs = 60'000;
    static constexpr int64_t kIdleWarningLeadMs = 10'000;

    // secondsLeft <= 0: the drop file gave no limit.
    void Start(int64_t now, int32_t secondsLeft);
    void KeyPressed(int64_t now);
    void AddSeconds(int64_t now, int32_t seconds);
    bool HasLimit() const { return hasLimit_; }
    int32_t SecondsLeft(int64_t now) const;

    // What is due now; each warning comes once (again after a key or more
    // time). The settings are read live: the door may change them. Without
    // warningsShown a warning that is due is kept for a later call.
    WatchEvent Check(int64_t now, bool timeLimitOn, int idleSeconds, bool warningsShown = true);
    // The next time Check may have something to say; -1 for never. Without
    // warningsShown the warnings' times are left out: Check keeps them for
    // later, so waking for them would only wake again at once.
    int64_t NextDeadline(bool timeLimitOn, int idleSeconds, bool warningsShown = true) const;

private:
    bool hasLimit_ = false;
    int64_t endsAt_ = 0;
    int64_t lastKey_ = 0;
    bool timeWarned_ = false;
    bool idleWarned_ = false;
};

}   // namespace kit
