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

#include "common/osdep.h"
#include "door/kit/kit_session.h"
#include "door/kit/kit_signals.h"
#include "door/kit/local_keys.h"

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

void ApplyUsableRows(Session& s) {
    s.screen.SetUsableRows(LocalScreen::kRows - StatusRowsShown(s));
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
    switch (signalNumber) {
    case SIGHUP: s.pendingEnd = kExitCarrierLost; break;
    case SIGTERM:
    case SIGINT: s.pendingEnd = 1; break;
    default: break;
    }
    if (s.pendingEnd != 0 && !s.exiting) {
        const int errorlevel = s.pendingEnd;
        s.pendingEnd = 0;
        EndSession(errorlevel);
    }
}

void ReadCallerBytes() {
    Session& s = TheSession();
    if (!s.link || s.carrierLost) {
        return;
    }
    uint8_t buffer[512];
    for (;;) {
        const long n = s.link->Read(buffer, sizeof buffer);
        if (n < 0) {
            LoseCarrier();
            return;
        }
        if (n == 0) {
            break;
        }
        s.watchdogs.KeyPressed(NowMs());
        if (!s.keyboardOff) {
            s.input.Take(buffer, static_cast<std::size_t>(n), NowMs(), s.keys);
        }
        if (static_cast<std::size_t>(n) < sizeof buffer) {
            break;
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
    if (s.link && !s.carrierLost && s.link->PollFd() >= 0) {
        fds[count++] = {s.link->PollFd(), POLLIN, 0};
    }
    if (s.console) {
        fds[count++] = {s.console->Fd(), POLLIN, 0};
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
    int timeout = -1;
    if (deadline >= 0) {
        timeout = static_cast<int>(std::clamp<int64_t>(deadline - now, 0, 24 * 3600 * 1000));
    }
    const int ready = poll(fds, count, timeout);
    if (ready > 0) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // A dead keyboard must not wake the wait forever.
                if (s.console && fds[i].fd == s.console->Fd()) {
                    s.console.reset();
                    ApplyUsableRows(s);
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
    if (!sent) {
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
        s.console->Draw(s.screen, withStatus ? status : nullptr, overlay);
        s.screen.dirty = false;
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
        if (doorControl.beforeExitHook != nullptr) {
            doorControl.beforeExitHook();
        }
    }
    Present();
    s.console.reset();
    if (s.link) {
        s.link->Restore();
    }
    if (s.exitHandler != nullptr) {
        s.exitHandler(errorlevel);
    }
    std::fflush(nullptr);
    std::exit(errorlevel);
}

Link* CurrentLink() { return TheSession().link.get(); }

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
    switch (TakeSignal()) {
    case SIGHUP: s.pendingEnd = kExitCarrierLost; break;
    case SIGTERM:
    case SIGINT: s.pendingEnd = 1; break;
    default: break;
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
}

void PushLocalKey(uint16_t key) { TheSession().localKeys.push_back(key); }

void SetExitHandlerForTests(void (*handler)(int errorlevel)) { TheSession().exitHandler = handler; }

void ResetForTests() {
    Session& s = TheSession();
    ResetSession(s);
    s.exitHandler = nullptr;
    TakeSignal();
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
        if (!s.link && !error.empty()) {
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
    std::atexit(RestoreConsoleTerminal);
    s.open = true;
    s.caller.Reset(doorControl.screenLength);
    // On standard I/O the terminal is the caller's: no console there.
    if (!s.link || s.link->Kind() != LinkKind::stdio) {
        s.console = Console::Open();
    }
    // Nobody could see the door or type to it: it would wait for ever.
    if (!s.link && !s.console) {
        FailStart(std::string(kNoTerminalText));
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
    if (CallerHasAnsi()) {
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
    Session& s = TheSession();
    s.keyWaitBegun = true;
    Service();
    Present();
    if (s.keys.empty()) {
        WaitForInput(std::max<int32_t>(milliseconds, 0));
    }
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
