// The time limit and the inactivity time-out: the arithmetic, and what the
// session does when they fire (a warning over the bottom row that is taken
// away again, or the end).
#include "door/kit/watchdogs.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_session.h"

namespace kit {

namespace {
constexpr uint8_t kWarningAttribute = 0x4F;
constexpr int kNoTimeLimitFlag = 4;

bool TimeLimitOn() { return (doorControl.disableFlags & kNoTimeLimitFlag) == 0; }

void ShowWarning(WarningKind kind) {
    Session& s = TheSession();
    if (s.warning != WarningKind::none) {
        RemoveWarning();
    }
    const std::string_view text = kind == WarningKind::time ? kTimeWarningText : kIdleWarningText;
    if (CallerHasAnsi()) {
        // Over the caller's bottom row, in 79 columns (the 80th would wrap
        // or scroll), then the cursor and colour put back.
        const LocalScreen& caller = s.caller.Screen();
        std::string bytes = CursorTo(caller.UsableRows(), 1);
        bytes += ShortestSgr(caller.Attribute(), kWarningAttribute);
        bytes += '\a';
        std::string line(text.substr(0, LocalScreen::kColumns - 1));
        line.resize(LocalScreen::kColumns - 1, ' ');
        bytes += line;
        bytes += ShortestSgr(kWarningAttribute, caller.Attribute());
        bytes += CursorTo(caller.CursorRow(), caller.CursorColumn());
        SendOverlayToCaller(bytes);
    } else {
        SendOverlayToCaller("\a\r\n" + std::string(text) + "\r\n");
    }
    s.warning = kind;
    s.warningUntil = NowMs() + kWarningShownMs;
    s.screen.dirty = true;
    Present();
}
}  // namespace

void Watchdogs::Start(int64_t now, int32_t secondsLeft) {
    *this = Watchdogs{};
    hasLimit_ = secondsLeft > 0;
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
    endsAt_ = std::max(endsAt_ + static_cast<int64_t>(seconds) * 1000, now);
    if (endsAt_ - now > kTimeWarningLeadMs) {
        timeWarned_ = false;
    }
}

int32_t Watchdogs::SecondsLeft(int64_t now) const {
    if (!hasLimit_) {
        return 0;
    }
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
    if (!warningsShown) {
        return WatchEvent::none;
    }
    if (timed && !timeWarned_ && now >= endsAt_ - kTimeWarningLeadMs) {
        timeWarned_ = true;
        return WatchEvent::timeWarning;
    }
    if (idleSeconds > 0 && !idleWarned_ && now >= idleEnd - kIdleWarningLeadMs) {
        idleWarned_ = true;
        return WatchEvent::idleWarning;
    }
    return WatchEvent::none;
}

int64_t Watchdogs::NextDeadline(bool timeLimitOn, int idleSeconds) const {
    int64_t next = -1;
    auto consider = [&next](int64_t t) { next = next < 0 ? t : std::min(next, t); };
    if (timeLimitOn && hasLimit_) {
        consider(timeWarned_ ? endsAt_ : endsAt_ - kTimeWarningLeadMs);
    }
    if (idleSeconds > 0) {
        const int64_t idleEnd = lastKey_ + static_cast<int64_t>(idleSeconds) * 1000;
        consider(idleWarned_ ? idleEnd : idleEnd - kIdleWarningLeadMs);
    }
    return next;
}

void RemoveWarning() {
    Session& s = TheSession();
    if (s.warning == WarningKind::none) {
        return;
    }
    if (CallerHasAnsi()) {
        const LocalScreen& caller = s.caller.Screen();
        SendOverlayToCaller(s.caller.RedrawRow(caller.UsableRows(), caller.Attribute()));
    }
    s.warning = WarningKind::none;
    s.screen.dirty = true;
}

// Neither watchdog runs without a caller on a line.
void RunWatchdogs() {
    Session& s = TheSession();
    if (!s.link || s.exiting) {
        return;
    }
    const int64_t now = NowMs();
    if (s.warning != WarningKind::none && now >= s.warningUntil) {
        RemoveWarning();
    }
    for (;;) {
        // Until the door first waits for a key it is still drawing its
        // first screen, which would wipe a warning the caller never saw.
        switch (s.watchdogs.Check(now, TimeLimitOn(), doorControl.inactivityTimeout, s.keyWaitBegun)) {
        case WatchEvent::none:
            if (s.watchdogs.HasLimit()) {
                doorControl.secondsLeft = s.watchdogs.SecondsLeft(now);
            }
            return;
        case WatchEvent::timeUp: EndSession(kExitTimeUp); return;
        case WatchEvent::idle: EndSession(kExitInactivity); return;
        case WatchEvent::timeWarning: ShowWarning(WarningKind::time); break;
        case WatchEvent::idleWarning: ShowWarning(WarningKind::idle); break;
        }
    }
}

int64_t NextWatchdogDeadline() {
    Session& s = TheSession();
    if (!s.link) {
        return -1;
    }
    int64_t next = s.watchdogs.NextDeadline(TimeLimitOn(), doorControl.inactivityTimeout);
    if (s.warning != WarningKind::none) {
        next = next < 0 ? s.warningUntil : std::min(next, s.warningUntil);
    }
    return next;
}

}  // namespace kit
