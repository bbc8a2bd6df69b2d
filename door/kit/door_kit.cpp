// The door kit's operations: the session frame (start, exit), output to the
// caller and the local screen, and the key reader with the kit's own duties
// done inside it.
#include "door/kit/door_kit.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/curses_console.h"
#include "common/osdep.h"
#include "door/kit/kit_session.h"
#include "door/kit/kit_signals.h"
#include "door/kit/local_keys.h"
#include "door/kit/socket_link.h"

DoorControl doorControl;

namespace kit {

namespace {
constexpr uint8_t kFormFeed = 12;
constexpr int kStatusRows = 2;
constexpr int kNoStatusLine = 8;
// Stands in for a caller's speed when a link exists but the drop file says 0.
constexpr uint32_t kAssumedBps = 38400;
// With a status line on screen the wait wakes this often to keep its clock.
constexpr int64_t kStatusTickMs = 15'000;
// RIP text prefix of the clear-screen form feed.
constexpr std::string_view kRipClear = "!|*!|w0000270M12";
constexpr std::string_view kAnsiClear = "\x1b[2J\x1b[H";
constexpr std::string_view kClearLine = "\x1b[K";
constexpr std::string_view kConsoleOffText =
    "Error!  A local session needs the console, and KSTREAD_CONSOLE=off turns it off.";
constexpr std::string_view kNoTerminalText =
    "Error!  A local session needs a terminal: standard input and output are not one.";

// Terminal queries: the door waits for their answer without calling the
// kit (TimedWait), so text holding one goes out at once.
bool HoldsTerminalQuery(std::string_view text) {
    return text.find("\x1b[!") != std::string_view::npos || text.find("\x1b" "0000$") != std::string_view::npos;
}

int StatusRowsShown(const Session& s) {
    return s.console && s.statusLine != kNoStatusLine ? kStatusRows : 0;
}

// A caller's picture keeps the caller's rows: the status line covers the
// console's last two rows rather than push the picture up (the caller's own
// terminal scrolls at its last row, and so must the copy, no sooner). A
// local session gives those rows to the status line.
void ApplyUsableRows(Session& s) {
    if (s.link) {
        const int rows = doorControl.screenLength > 0 ? doorControl.screenLength : 24;
        s.screen.SetUsableRows(std::min(rows, LocalScreen::kRows));
    } else {
        s.screen.SetUsableRows(LocalScreen::kRows - StatusRowsShown(s));
    }
}

// The console's terminal went away: a local session has nobody left; a
// caller's session goes on without the sysop's copy.
void ConsoleGone(Session& s) {
    s.console.reset();
    s.consoleLost = true;
    s.consoleBehind = false;
    ApplyUsableRows(s);
    if (!s.link) {
        EndSession(kExitCarrierLost);
    }
}

// SIGHUP: the caller's line, unless it was a terminal's own hang-up (sent by
// the system, not by the BBS) beside a caller on a socket, or the console's
// terminal beside a serial line. ncurses may have seen the console go first.
int HangUpErrorlevel(Session& s) {
    bool consolesTerminal = false;
    if (s.link && SignalFromTerminal()) {
        switch (s.link->Kind()) {
        case LinkKind::telnet:
        case LinkKind::rawSocket: consolesTerminal = true; break;
        case LinkKind::serial: consolesTerminal = s.consoleLost || (s.console && s.console->Gone()); break;
        default: break;
        }
    }
    if (!consolesTerminal) {
        return kExitCarrierLost;
    }
    if (s.console) {
        ConsoleGone(s);
    }
    SignalActedOn();
    return 0;
}

int ErrorlevelForSignal(Session& s, int signalNumber) {
    switch (signalNumber) {
    case SIGHUP: return HangUpErrorlevel(s);
    case SIGTERM:
    case SIGINT: return 1;
    default: return 0;
    }
}

// While output waits for a caller who does not read, the session's ends
// still come: a signal, the time limit, inactivity; and an exit under way
// does not wait long for a caller who takes nothing.
constexpr int64_t kExitWriteGraceMs = 1000;

bool WriteMustGiveUp() {
    Session& s = TheSession();
    // Drains the wake-up pipe too (a child's end leaves a byte there), so
    // the wait's poll does not wake for it again and again.
    const int signalNumber = TakeSignal();
    if (s.exiting) {
        return NowMs() - s.exitStartedMs > kExitWriteGraceMs;
    }
    if (s.pendingEnd == 0) {
        s.pendingEnd = ErrorlevelForSignal(s, signalNumber);
    }
    if (s.pendingEnd == 0 && s.link) {
        switch (s.watchdogs.Check(NowMs(), (doorControl.disableFlags & 4) == 0, doorControl.inactivityTimeout, false)) {
        case WatchEvent::timeUp: s.pendingEnd = kExitTimeUp; break;
        case WatchEvent::idle: s.pendingEnd = kExitInactivity; break;
        default: break;
        }
    }
    return s.pendingEnd != 0;
}

void ResetSession(Session& s) {
    s.console.reset();
    s.link.reset();
    s.open = false;
    s.exiting = false;
    s.carrierLost = false;
    s.keyboardOff = false;
    s.keyWaitBegun = false;
    s.screen = LocalScreen{};
    s.caller.Reset(24);
    s.input = CallerInput{};
    s.keys.clear();
    s.localKeys.clear();
    s.watchdogs = Watchdogs{};
    s.statusLine = kNoStatusLine;
    s.warning = WarningKind::none;
    s.pendingEnd = 0;
    s.callerColourSent = false;
    s.consoleBehind = false;
    s.consoleLost = false;
}

// ESC [ 0 ; ... m: the attribute from a terminal in any state.
std::string FullSgr(uint8_t attribute) {
    static constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    std::string bytes = "\x1b[0";
    if (attribute & 0x08) bytes += ";1";
    if (attribute & 0x80) bytes += ";5";
    bytes += ";3";
    bytes += kAnsiDigit[attribute & 7];
    bytes += ";4";
    bytes += kAnsiDigit[(attribute >> 4) & 7];
    bytes += 'm';
    return bytes;
}

// ESC [ m, ESC [ 0 m or ESC [ 0 ; ... m.
bool HasSgrReset(std::string_view text) {
    for (std::size_t at = text.find("\x1b["); at != std::string_view::npos; at = text.find("\x1b[", at + 2)) {
        const std::string_view rest = text.substr(at + 2);
        if (rest.starts_with("m") || rest.starts_with("0m") || rest.starts_with("0;")) {
            return true;
        }
    }
    return false;
}

void StartWatchdogs(Session& s) {
    // The limits are for callers on a line; a local session has none.
    s.watchdogs.Start(NowMs(), s.link ? doorControl.secondsLeft : 0);
}

// Acts on a signal or an end asked for while the kit could not end the
// session itself (KitPoll). The waits drain the wake-up pipe (a child's end
// leaves a byte there too); the output calls only look at the flag.
void CheckPendingEnd(bool drain = false) {
    Session& s = TheSession();
    const int signalNumber = drain || SignalNoted() ? TakeSignal() : 0;
    if (const int errorlevel = ErrorlevelForSignal(s, signalNumber); errorlevel != 0) {
        s.pendingEnd = errorlevel;
    }
    if (s.pendingEnd != 0 && !s.exiting) {
        const int errorlevel = s.pendingEnd;
        s.pendingEnd = 0;
        EndSession(errorlevel);
    }
}

// The caller's unread bytes are held to a few kilobytes: while that is full
// the link is not read, so a flood is slowed by the link itself (TCP, the
// pipe) and the door's memory stays flat. When the door finds more than
// half of it still unread it is not keeping up: as new bytes come, the old
// unread ones go, as a small DOS buffer would lose them, and the newest
// bytes (the X after the flood) are kept.
constexpr std::size_t kMaxUnreadKeys = 4096;
constexpr std::size_t kFloodMark = kMaxUnreadKeys / 2;
constexpr std::size_t kFloodDropPerCall = 1 << 20;

void ReadCallerBytes() {
    Session& s = TheSession();
    if (!s.link || s.carrierLost) {
        return;
    }
    const bool behind = s.keys.size() >= kFloodMark;
    std::size_t dropped = 0;
    uint8_t buffer[kMaxUnreadKeys];
    for (;;) {
        const bool flood = behind && dropped < kFloodDropPerCall;
        const std::size_t room =
            flood ? sizeof buffer : kMaxUnreadKeys - std::min(s.keys.size(), kMaxUnreadKeys);
        if (room == 0) {
            break;
        }
        const long n = s.link->Read(buffer, room);
        if (n < 0) {
            LoseCarrier();
            return;
        }
        if (n == 0) {
            break;
        }
        if (flood) {
            dropped += s.keys.size();
            s.keys.clear();
        }
        s.watchdogs.KeyPressed(NowMs());
        if (!s.keyboardOff) {
            s.input.Take(buffer, static_cast<std::size_t>(n), NowMs(), s.keys);
        }
        if (static_cast<std::size_t>(n) < room) {
            break;   // all there was for now; an end of stream shows next time
        }
    }
    if (!s.link->CarrierPresent()) {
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
        case kScanAltH: EndSession(kExitSysopHangup); return;
        case kScanAltD: EndSession(kExitSysopDrop); return;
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
        default: break;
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

// The kit's duties, done on every DoorGetKey.
void Service() {
    Session& s = TheSession();
    CheckPendingEnd(true);
    const std::size_t before = s.keys.size();
    // The sysop's keys first: Alt-K applies to what the caller sent with it.
    if (s.console && s.console->ReadKeys(s.localKeys)) {
        s.screen.dirty = true;
    }
    if (s.console && s.console->Gone()) {
        ConsoleGone(s);
    }
    while (!s.localKeys.empty()) {
        const uint16_t key = s.localKeys.front();
        s.localKeys.pop_front();
        TakeLocalKey(key);
    }
    ReadCallerBytes();
    if (s.keys.size() != before && s.warning != WarningKind::none) {
        RemoveWarning();
    }
    if (doorControl.statusLineRefresh) {
        doorControl.statusLineRefresh = 0;
        s.screen.dirty = true;
    }
    RunWatchdogs();
}

// Blocks until the link, the keyboard or a signal has something, or the
// next deadline of the watchdogs comes, or (when not negative) maxWaitMs
// has passed.
void WaitForInput(int64_t maxWaitMs = -1) {
    Session& s = TheSession();
    pollfd fds[3];
    nfds_t count = 0;
    if (s.link && !s.carrierLost && s.link->PollFd() >= 0 && s.keys.size() < kMaxUnreadKeys) {
        fds[count++] = {s.link->PollFd(), POLLIN, 0};
    }
    if (s.console) {
        fds[count++] = {s.console->InputFd(), POLLIN, 0};
    }
    if (SignalWakeFd() >= 0) {
        fds[count++] = {SignalWakeFd(), POLLIN, 0};
    }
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
    int timeout = -1;
    if (deadline >= 0) {
        timeout = static_cast<int>(std::clamp<int64_t>(deadline - now, 0, 24 * 3600 * 1000));
    }
    const int ready = poll(fds, count, timeout);
    if (ready > 0) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // A dead keyboard must not wake the wait forever.
                if (s.console && fds[i].fd == s.console->InputFd()) {
                    ConsoleGone(s);
                    return;
                }
            }
        }
    }
}

void SetStringField(char* field, std::size_t size, std::string_view text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

[[noreturn]] void FailStart(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

void DisplayText(std::string_view text) {
    Session& s = TheSession();
    SendToCaller(text);
    s.screen.WriteLiteral(text);
    if (HoldsTerminalQuery(text)) {
        FlushCallerOutput();
    }
}

// DoorPrintf's colour markers: the marker character, two hexadecimal
// digits, then the delimiter (when it is not 0) set the attribute, e.g.
// "`1F`" for bright white on blue.
void DisplayWithColourMarkers(std::string_view text) {
    const char marker = doorControl.printfColourChar;
    const char delimiter = doorControl.printfColourDelimiter;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = delimiter != 0 ? 4 : 3;
        if (text[i] == marker && i + length <= text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0 &&
            (delimiter == 0 || text[i + 3] == delimiter)) {
            DisplayText(text.substr(start, i - start));
            DoorSetAttribute(static_cast<uint8_t>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    DisplayText(text.substr(start));
}
}  // namespace

Session& TheSession() {
    static Session session;
    return session;
}

int64_t NowMs() { return osdep::MonotonicMs(); }

bool CallerHasAnsi() { return doorControl.callerHasAnsi != 0; }

void TellCallerWhy(int errorlevel) {
    Session& s = TheSession();
    if (!s.link || s.carrierLost) {
        return;
    }
    if (errorlevel == kExitTimeUp) {
        SendToCaller("\r\nYour time is up.\r\n");
    } else if (errorlevel == kExitInactivity) {
        SendToCaller("\r\nNo key for " + std::to_string(doorControl.inactivityTimeout) +
                     " seconds: back to the BBS.\r\n");
    }
}

// The host's log is where a sysop looks when a caller was dropped: one line
// for each end the door came to on its own, never on the caller's line.
void TellSysopWhy(int errorlevel) {
    Session& s = TheSession();
    if (!s.link || StderrIsCallersLine(s.link.get())) {
        return;
    }
    const char* name = doorControl.programName[0] != '\0' ? doorControl.programName : "door";
    switch (errorlevel) {
    case kExitCarrierLost:
        std::fprintf(stderr, "%s: the caller's line dropped (errorlevel 2)\n", name);
        break;
    case kExitTimeUp:
        std::fprintf(stderr, "%s: the caller's time is up (errorlevel 3)\n", name);
        break;
    case kExitInactivity:
        std::fprintf(stderr, "%s: no key from the caller for %d seconds (errorlevel 4)\n", name,
                     static_cast<int>(doorControl.inactivityTimeout));
        break;
    default: break;
    }
}

void LoseCarrier() {
    Session& s = TheSession();
    s.carrierLost = true;
    s.caller.Drop();
    EndSession(kExitCarrierLost);
}

void SendToCaller(std::string_view bytes) {
    Session& s = TheSession();
    if (!s.link || s.carrierLost || bytes.empty()) {
        return;
    }
    s.caller.Send(bytes);
    if (s.caller.Big()) {
        FlushCallerOutput();
    }
}

void SendOverlayToCaller(std::string_view bytes) {
    Session& s = TheSession();
    if (s.link && !s.carrierLost) {
        s.caller.SendOverlay(bytes);
    }
}

void FlushCallerOutput() {
    Session& s = TheSession();
    std::string& buffer = s.caller.Buffer();
    if (buffer.empty()) {
        return;
    }
    if (!s.link || s.carrierLost) {
        buffer.clear();
        return;
    }
    const bool sent = s.link->Write(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
    buffer.clear();
    if (!sent && s.pendingEnd != 0 && !s.exiting) {
        // The write gave up on a caller who does not read: nothing more
        // goes to them, and the end that came meanwhile is the one.
        s.carrierLost = true;
        s.caller.Drop();
        const int errorlevel = s.pendingEnd;
        s.pendingEnd = 0;
        EndSession(errorlevel);
    } else if (!sent) {
        LoseCarrier();
    }
}

void Present() {
    Session& s = TheSession();
    FlushCallerOutput();
    if (s.console && s.screen.dirty) {
        std::string status[2];
        const bool withStatus = StatusRowsShown(s) > 0;
        if (withStatus) {
            status[0] = StatusRowText(0);
            status[1] = StatusRowText(1);
        }
        ConsoleOverlay overlay;
        if (s.warning != WarningKind::none) {
            overlay.row = s.screen.UsableRows();
            overlay.text = s.warning == WarningKind::time ? std::string(kTimeWarningText) : std::string(kIdleWarningText);
        }
        // A frame the console's terminal could not take yet stays due.
        s.consoleBehind = !s.console->Draw(s.screen, withStatus ? status : nullptr, overlay);
        s.screen.dirty = s.consoleBehind;
    }
}

void EndSession(int errorlevel) {
    if (TheSession().exiting) {
        return;
    }
    RunExit(errorlevel);
}

void RunExit(int errorlevel) {
    Session& s = TheSession();
    if (!s.exiting) {
        s.exiting = true;
        s.exitStartedMs = NowMs();
        if (doorControl.beforeExitHook != nullptr) {
            doorControl.beforeExitHook();
        }
        TellCallerWhy(errorlevel);
    }
    Present();
    s.console.reset();
    if (s.link) {
        s.link->Restore();
    }
    TellSysopWhy(errorlevel);
    if (s.exitHandler != nullptr) {
        s.exitHandler(errorlevel);
    }
    std::fflush(nullptr);
    std::exit(errorlevel);
}

Link* CurrentLink() { return TheSession().link.get(); }

void ConsoleWentAway() { ConsoleGone(TheSession()); }

void WaitForCaller(int32_t milliseconds) {
    Session& s = TheSession();
    Service();
    Present();
    if (s.keys.empty()) {
        WaitForInput(std::max<int32_t>(milliseconds, 0));
    }
}

bool HasLocalConsole() { return TheSession().console != nullptr; }

void SuspendConsole() {
    Session& s = TheSession();
    FlushCallerOutput();
    if (s.console) {
        s.console->Suspend();
    }
}

void ResumeConsole() {
    Session& s = TheSession();
    if (s.console) {
        s.console->Resume();
        s.screen.dirty = true;
        Present();
    }
}

bool KitPoll() {
    Session& s = TheSession();
    if (const int errorlevel = ErrorlevelForSignal(s, TakeSignal()); errorlevel != 0) {
        s.pendingEnd = errorlevel;
    }
    if (s.link && !s.carrierLost && !s.link->CarrierPresent()) {
        s.carrierLost = true;
        s.pendingEnd = kExitCarrierLost;
    }
    const int64_t now = NowMs();
    // A transfer is activity; only the time limit runs on.
    s.watchdogs.KeyPressed(now);
    const bool timeLimitOn = (doorControl.disableFlags & 4) == 0;
    if (s.pendingEnd == 0 && timeLimitOn && s.watchdogs.HasLimit() && s.watchdogs.SecondsLeft(now) <= 0) {
        s.pendingEnd = kExitTimeUp;
    }
    return s.pendingEnd == 0;
}

void ActOnPendingEnd() { CheckPendingEnd(true); }

const LocalScreen& LocalScreenModel() { return TheSession().screen; }

void InstallTestSession(std::unique_ptr<Link> link, uint32_t callerBps, int16_t screenLength) {
    Session& s = TheSession();
    ResetSession(s);
    s.open = true;
    s.link = std::move(link);
    doorControl.callerBps = callerBps;
    doorControl.screenLength = screenLength;
    s.caller.Reset(screenLength > 0 ? screenLength : 24);
    ApplyUsableRows(s);
    StartWatchdogs(s);
    SetLinkHangUpCheck(WriteMustGiveUp);
}

void InstallTestConsole(std::unique_ptr<Console> console) {
    Session& s = TheSession();
    s.console = std::move(console);
    s.statusLine = s.console && s.link ? 0 : kNoStatusLine;
    ApplyUsableRows(s);
    s.screen.dirty = true;
}

void PushLocalKey(uint16_t key) { TheSession().localKeys.push_back(key); }

void SetExitHandlerForTests(void (*handler)(int errorlevel)) { TheSession().exitHandler = handler; }

void ResetForTests() {
    Session& s = TheSession();
    ResetSession(s);
    s.exitHandler = nullptr;
    TakeSignal();
    SignalActedOn();
    doorControl = DoorControl{};
}

}  // namespace kit

using namespace kit;

void DoorInitialise() {
    Session& s = TheSession();
    if (s.open) {
        return;   // a test session is already in place
    }
    ResetSession(s);
    DropFileInfo info;
    if (!doorControl.forceLocal) {
        std::string error;
        if (!ReadDropFile(doorControl.dropFilePath, info, error)) {
            FailStart(error);
        }
        s.link = ChooseLink(info, error);
        if (!s.link) {
            FailStart(error);
        }
        doorControl.callerBps = s.link ? (info.bps != 0 ? info.bps : kAssumedBps) : 0;
        doorControl.serialPortNumber = static_cast<int16_t>(info.comPort > 0 ? info.comPort : 0);
        doorControl.screenLength = static_cast<int16_t>(info.screenLength > 0 ? info.screenLength : 24);
        SetStringField(doorControl.callerName, sizeof doorControl.callerName, info.callerName);
        doorControl.secondsLeft = info.secondsLeft;
        doorControl.callerHasAnsi = info.ansi ? 1 : 0;
    }
    if (!s.link) {
        doorControl.callerBps = 0;
        doorControl.screenLength = 25;
    }
    InstallSignalHandlers();
    SetLinkHangUpCheck(WriteMustGiveUp);
    SetLinkWakeFd(SignalWakeFd());
    std::atexit(RestoreCursesTerminal);
    s.open = true;
    s.caller.Reset(doorControl.screenLength);
    if (ConsoleMayOpen(s.link.get())) {
        s.console = TerminalConsole::Open();
    }
    // Nobody could see the door or type to it: it would wait for ever.
    if (!s.link && !s.console) {
        FailStart(ConsoleSwitchedOff() ? std::string(kConsoleOffText) : std::string(kNoTerminalText));
    }
    s.statusLine = s.console && s.link ? 0 : kNoStatusLine;
    ApplyUsableRows(s);
    StartWatchdogs(s);
    s.screen.dirty = true;
    Present();
}

void DoorExit(int16_t errorlevel, bool /*hangUp: the caller stays on line*/) { RunExit(errorlevel); }

void DoorClearScreen() {
    Session& s = TheSession();
    CheckPendingEnd();
    std::string bytes;
    if (doorControl.callerHasRip) {
        bytes += kRipClear;
    }
    bytes.push_back(static_cast<char>(kFormFeed));
    if (CallerHasAnsi()) {
        bytes += kAnsiClear;
    }
    SendToCaller(bytes);
    s.screen.Clear();
}

void DoorClearLine() {
    CheckPendingEnd();
    if (CallerHasAnsi()) {
        SendToCaller(kClearLine);
    }
    TheSession().screen.ClearToEndOfLine();
}

void DoorSetCursor(int16_t row, int16_t column) {
    CheckPendingEnd();
    if (CallerHasAnsi()) {
        char text[24];
        std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
        SendToCaller(text);
    }
    TheSession().screen.SetCursor(row, column);
}

void DoorSetAttribute(uint8_t attribute) {
    Session& s = TheSession();
    CheckPendingEnd();
    if (CallerHasAnsi() && !s.callerColourSent && s.link) {
        // What the BBS left on the caller's terminal is not known: the first
        // colour starts from a full reset.
        SendToCaller(FullSgr(attribute));
        s.callerColourSent = true;
    } else if (CallerHasAnsi()) {
        SendToCaller(ShortestSgr(s.caller.Screen().Attribute(), attribute));
    }
    s.screen.SetAttribute(attribute);
}

void DoorDisplay(std::string_view text) {
    CheckPendingEnd();
    DisplayText(text);
}

void DoorDisplayEmulated(std::string_view text, bool toCaller) {
    CheckPendingEnd();
    if (toCaller) {
        // Text that resets the colour itself leaves nothing of the BBS's.
        Session& s = TheSession();
        if (!s.callerColourSent && HasSgrReset(text)) {
            s.callerColourSent = true;
        }
        SendToCaller(text);
    }
    TheSession().screen.WriteEmulated(text);
}

void DoorPrintf(const char* format, ...) {
    CheckPendingEnd();
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    if (doorControl.printfColourChar != 0) {
        DisplayWithColourMarkers(text);
    } else {
        DisplayText(text);
    }
}

void DoorPutChar(char character) {
    CheckPendingEnd();
    DisplayText(std::string_view(&character, 1));
}

int16_t DoorGetKey(bool wait) {
    Session& s = TheSession();
    s.keyWaitBegun = s.keyWaitBegun || wait;
    for (;;) {
        Service();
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

void DoorWaitForKey(int32_t milliseconds) {
    TheSession().keyWaitBegun = true;
    kit::WaitForCaller(milliseconds);
}

void DoorClearKeyBuffer() {
    Session& s = TheSession();
    Service();
    s.keys.clear();
}

void DoorSetStatusLine(int16_t number) {
    Session& s = TheSession();
    s.statusLine = number;
    ApplyUsableRows(s);
}
