// The watchdogs' warnings and endings: a warning over the caller's bottom
// row (and the console's) that a key or its time takes away again, or the
// end of the session when a limit is reached.
#include "door/kit/watchdog_warnings.h"

#include <algorithm>
#include <string>

#include "door/kit/caller_output.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"

namespace kit {

namespace {
constexpr uint8_t kWarningAttribute = 0x4F;

bool TimeLimitOn() { return (doorControl.disableFlags & kDisableTimeLimit) == 0; }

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
}   // namespace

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
            case WatchEvent::timeUp:
                EndSession(kExitTimeUp);
                return;
            case WatchEvent::idle:
                EndSession(kExitInactivity);
                return;
            case WatchEvent::timeWarning:
                ShowWarning(WarningKind::time);
                break;
            case WatchEvent::idleWarning:
                ShowWarning(WarningKind::idle);
                break;
        }
    }
}

int64_t NextWatchdogDeadline() {
    Session& s = TheSession();
    if (!s.link) {
        return -1;
    }
    int64_t next = s.watchdogs.NextDeadline(TimeLimitOn(), doorControl.inactivityTimeout, s.keyWaitBegun);
    if (s.warning != WarningKind::none) {
        next = next < 0 ? s.warningUntil : std::min(next, s.warningUntil);
    }
    return next;
}

}   // namespace kit
