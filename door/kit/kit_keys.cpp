// The caller's and the sysop's keys: the caller's bytes read within bounds,
// the sysop keys acted on, the kit's duties done on every key call, and the
// wait for the next thing to do.
#include "door/kit/kit_keys.h"

#include <algorithm>
#include <cstddef>

#include "door/kit/door_kit.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"
#include "door/kit/kit_signals.h"
#include "door/kit/local_keys.h"
#include "door/kit/poll_set.h"
#include "door/kit/sysop.h"
#include "door/kit/watchdog_warnings.h"

namespace kit {

namespace {
// With a status line on screen the wait wakes this often to keep its clock.
constexpr int64_t kStatusTickMs = 15'000;

// The caller's unread bytes are held to a few kilobytes: while that is full
// the link is not read, so a flood is slowed by the link itself (TCP, the
// pipe) and the door's memory stays flat. When the door finds more than
// half of it still unread it is not keeping up: as new bytes come, the old
// unread ones go, as a small DOS buffer would lose them, and the newest
// bytes (the X after the flood) are kept.
constexpr std::size_t kFloodMark = kMaxUnreadKeys / 2;
constexpr std::size_t kFloodDropPerCall = 1 << 20;
// Bytes come in behind the keys already queued, so while the few of one
// key's sequence are handed out, or when the wait's poll watches the link
// next, a link that the last read emptied is not asked again. (Only a link
// the poll can watch: a line in memory is read as before.)
constexpr std::size_t kDeferBelow = 64;

void ReadCallerBytes(bool waitFollows) {
    Session& s = TheSession();
    if (!s.link || s.carrierLost) {
        return;
    }
    if (s.linkEmptied && s.link->PollFd() >= 0 && (waitFollows || !s.keys.empty()) && s.keys.size() < kDeferBelow) {
        return;
    }
    s.linkEmptied = false;
    // The wait's poll just saw the socket without a hang-up: the bytes it
    // woke for need no second look at the line.
    const bool polledWithoutHangUp = s.linkPolled && (s.linkEvents & (POLLHUP | POLLERR | POLLNVAL)) == 0 &&
                                     (s.link->Kind() == LinkKind::telnet || s.link->Kind() == LinkKind::rawSocket);
    if (s.linkPolled && s.linkEvents != 0) {
        s.link->InputSeen();   // no second poll before the first read
    }
    s.linkPolled = false;
    const bool behind = s.keys.size() >= kFloodMark;
    std::size_t dropped = 0;
    uint8_t buffer[kMaxUnreadKeys];
    for (;;) {
        const bool flood = behind && dropped < kFloodDropPerCall;
        const std::size_t room = flood ? sizeof buffer : kMaxUnreadKeys - std::min(s.keys.size(), kMaxUnreadKeys);
        if (room == 0) {
            break;
        }
        const long n = s.link->Read(buffer, room);
        if (n < 0) {
            LoseCarrier();
            return;
        }
        if (n == 0) {
            s.linkEmptied = true;
            break;
        }
        if (flood) {
            dropped += s.keys.size();
            s.keys.clear();
        }
        const int64_t now = NowMs();
        s.watchdogs.KeyPressed(now);
        if (s.refreshQuietMs > 0) {
            s.lastTrafficMs = now;
        }
        if (!s.keyboardOff) {
            s.input.Take(buffer, static_cast<std::size_t>(n), now, s.keys);
        }
        if (static_cast<std::size_t>(n) < room) {
            s.linkEmptied = true;
            break;   // all there was for now; an end of stream shows next time
        }
    }
    if (!polledWithoutHangUp && !s.link->CarrierPresent()) {
        LoseCarrier();
    }
}

bool MatchesKey(uint16_t key, uint16_t setting) {
    if (setting == 0) {
        return false;
    }
    const auto character = static_cast<uint8_t>(key & 0xFF);
    return key == setting || (character != 0 && character == (setting & 0xFF));
}

// One local key: a sysop key acts here, anything else goes to the door.
void TakeLocalKey(uint16_t key) {
    Session& s = TheSession();
    const auto character = static_cast<uint8_t>(key & 0xFF);
    const auto scan = static_cast<uint8_t>(key >> 8);
    s.watchdogs.KeyPressed(NowMs());
    if (character == 0) {
        switch (scan) {
            case kScanAltH:
                EndSession(kExitSysopHangup);
                return;
            case kScanAltD:
                EndSession(kExitSysopDrop);
                return;
            case kScanAltK:
                s.keyboardOff = !s.keyboardOff;
                s.screen.dirty = true;
                return;
            case kScanAltC:
                if (s.console && s.link) {
                    RunSysopChat();
                }
                return;
            case kScanAltJ:
                if (s.console && s.link) {
                    RunSysopShell();
                }
                return;
            default:
                break;
        }
    }
    if (MatchesKey(key, doorControl.addMinuteKey)) {
        s.watchdogs.AddSeconds(NowMs(), 60);
        s.screen.dirty = true;
        return;
    }
    if (MatchesKey(key, doorControl.subtractMinuteKey)) {
        s.watchdogs.AddSeconds(NowMs(), -60);
        s.screen.dirty = true;
        return;
    }
    if (MatchesKey(key, doorControl.lockoutKey)) {
        EndSession(kExitSysopHangup);
        return;
    }
    if (character != 0) {
        s.keys.push_back(character);
    } else if (scan != 0) {
        s.keys.push_back(0);
        s.keys.push_back(scan);
    }
}

// The refresh DoorRefreshWhenQuiet asked for, once its quiet has come: the
// cursor put where it is, as the caller's model has it.
void RefreshWhenDue() {
    Session& s = TheSession();
    if (s.refreshQuietMs <= 0 || NowMs() < s.lastTrafficMs + s.refreshQuietMs) {
        return;
    }
    s.refreshQuietMs = 0;
    if (!s.link || s.carrierLost || !CallerHasAnsi()) {
        return;
    }
    const LocalScreen& model = s.caller.Screen();
    SendOverlayToCaller(CursorTo(model.CursorRow(), model.CursorColumn()));
    FlushCallerOutput();
}

}   // namespace

// The kit's duties, done on every DoorGetKey. waitFollows: the caller
// waits in WaitForInput next when no key is queued.
void Service(bool waitFollows) {
    Session& s = TheSession();
    CheckPendingEnd(true);
    const std::size_t before = s.keys.size();
    // The sysop's keys first: Alt-K applies to what the caller sent with it.
    if (s.console && s.console->ReadKeys(s.localKeys)) {
        s.screen.dirty = true;
    }
    if (s.console && s.console->Gone()) {
        ConsoleWentAway();
    }
    if (!s.localKeys.empty()) {
        while (!s.localKeys.empty()) {
            const uint16_t key = s.localKeys.front();
            s.localKeys.pop_front();
            TakeLocalKey(key);
        }
        // A sysop key may have read the link itself (chat, the shell): what
        // the wait's poll saw of it is old, and a blocking line must be
        // asked again before it is read.
        s.linkPolled = false;
        s.linkEmptied = false;
    }
    ReadCallerBytes(waitFollows);
    if (s.keys.size() != before && s.warning != WarningKind::none) {
        RemoveWarning();
    }
    if (doorControl.statusLineRefresh) {
        doorControl.statusLineRefresh = 0;
        s.screen.dirty = true;
    }
    RunWatchdogs();
    RefreshWhenDue();
}

// Blocks until the link, the keyboard or a signal has something, or the
// next deadline of the watchdogs comes, or (when not negative) maxWaitMs
// has passed.
void WaitForInput(int64_t maxWaitMs) {
    Session& s = TheSession();
    PollSet set;
    int linkSlot = PollSet::kNone;
    if (s.link && !s.carrierLost && s.keys.size() < kMaxUnreadKeys) {
        linkSlot = set.Add(s.link->PollFd());
    }
    const int consoleSlot = s.console ? set.Add(s.console->InputFd()) : PollSet::kNone;
    set.Add(SignalWakeFd());
    int64_t deadline = NextWatchdogDeadline();
    const int64_t now = NowMs();
    if (maxWaitMs >= 0) {
        deadline = deadline < 0 ? now + maxWaitMs : std::min(deadline, now + maxWaitMs);
    }
    if (StatusRowsShown(s) > 0) {
        deadline = deadline < 0 ? now + kStatusTickMs : std::min(deadline, now + kStatusTickMs);
        s.screen.dirty = true;   // the clock on the status line moves
    }
    if (s.console && s.consoleBehind) {
        deadline = deadline < 0 ? now + kConsoleRetryMs : std::min(deadline, now + kConsoleRetryMs);
    }
    if (s.refreshQuietMs > 0) {
        const int64_t due = std::max(now, s.lastTrafficMs + s.refreshQuietMs);
        deadline = deadline < 0 ? due : std::min(deadline, due);
    }
    int timeout = -1;
    if (deadline >= 0) {
        timeout = static_cast<int>(std::clamp<int64_t>(deadline - now, 0, 24 * 3600 * 1000));
    }
    const int ready = set.Wait(timeout);
    s.linkEmptied = false;
    s.linkPolled = ready > 0 && set.Has(linkSlot);
    s.linkEvents = set.Events(linkSlot);
    // A dead keyboard must not wake the wait forever.
    if (ready > 0 && (set.Events(consoleSlot) & (POLLHUP | POLLERR | POLLNVAL))) {
        ConsoleWentAway();
    }
}

void WaitForCaller(int32_t milliseconds) {
    Session& s = TheSession();
    Service(true);
    Present();
    if (s.keys.empty()) {
        WaitForInput(std::max<int32_t>(milliseconds, 0));
    }
}

}   // namespace kit

using namespace kit;

int16_t DoorGetKey(bool wait) {
    Session& s = TheSession();
    s.keyWaitBegun = s.keyWaitBegun || wait;
    for (;;) {
        Service(wait);
        if (!s.keys.empty()) {
            const uint8_t key = s.keys.front();
            s.keys.pop_front();
            Present();
            return key;
        }
        Present();
        if (!wait) {
            return 0;
        }
        WaitForInput();
    }
}

int16_t DoorGetQueuedKey() {
    Session& s = TheSession();
    if (s.keys.empty() || s.keys.front() == 0) {
        return 0;
    }
    const uint8_t key = s.keys.front();
    s.keys.pop_front();
    return key;
}

void DoorWaitForKey(int32_t milliseconds) {
    TheSession().keyWaitBegun = true;
    kit::WaitForCaller(milliseconds);
}

void DoorRefreshWhenQuiet(int32_t quietMs) {
    Session& s = TheSession();
    s.refreshQuietMs = std::max<int32_t>(quietMs, 0);
    s.lastTrafficMs = NowMs();
}

void DoorClearKeyBuffer() {
    Session& s = TheSession();
    Service();
    s.keys.clear();
}
