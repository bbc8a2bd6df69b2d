// The session frame: the start (drop file, link, console), the one end
// every way out goes through, the signals and pending ends acted on, and
// the test seams. The session's state itself is kit_session.h's.
#include "door/kit/kit_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/osdep.h"
#include "door/kit/door_kit.h"
#include "door/kit/fd_io.h"
#include "door/kit/host_log.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_signals.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link_choice.h"
#include "door/kit/signal_numbers.h"
#include "door/kit/terminal_restore.h"

DoorControl doorControl;

namespace kit {

namespace {
constexpr int kStatusRows = 2;
// Stands in for a caller's speed when a link exists but the drop file says 0.
constexpr uint32_t kAssumedBps = 38400;
constexpr std::string_view kConsoleOffText =
    "Error!  A local session needs the console, and KSTREAD_CONSOLE=off turns it off.";
constexpr std::string_view kNoTerminalText =
    "Error!  A local session needs a terminal: standard input and output are not one.";

// SIGHUP: the caller's line, unless it was a terminal's own hang-up (sent by
// the system, not by the BBS) beside a caller on a socket, or the console's
// terminal beside a serial line. ncurses may have seen the console go first.
int HangUpErrorlevel(Session& s) {
    bool consolesTerminal = false;
    if (s.link && SignalFromTerminal()) {
        switch (s.link->Kind()) {
            case LinkKind::telnet:
            case LinkKind::rawSocket:
                consolesTerminal = true;
                break;
            case LinkKind::serial:
                consolesTerminal = s.consoleLost || (s.console && s.console->Gone());
                break;
            default:
                break;
        }
    }
    if (!consolesTerminal) {
        return kExitCarrierLost;
    }
    if (s.console) {
        ConsoleWentAway();
    }
    SignalActedOn();
    return 0;
}

int ErrorlevelForSignal(Session& s, int signalNumber) {
    switch (signalNumber) {
        case SIGHUP:
            return HangUpErrorlevel(s);
        case SIGTERM:
        case SIGINT:
            return 1;
        default:
            return 0;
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
            case WatchEvent::timeUp:
                s.pendingEnd = kExitTimeUp;
                break;
            case WatchEvent::idle:
                s.pendingEnd = kExitInactivity;
                break;
            default:
                break;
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
    s.linkEmptied = false;
    s.localScreenKept = true;
    s.linkPolled = false;
    s.linkEvents = 0;
    s.callerWholeName.clear();
}

void StartWatchdogs(Session& s) {
    // The limits are for callers on a line; a local session has none.
    s.watchdogs.Start(NowMs(), s.link ? doorControl.secondsLeft : 0);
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
    if (!s.link) {
        return;
    }
    switch (errorlevel) {
        case kExitCarrierLost:
            TellHost("the caller's line dropped (errorlevel 2)", "door");
            break;
        case kExitTimeUp:
            TellHost("the caller's time is up (errorlevel 3)", "door");
            break;
        case kExitInactivity:
            TellHost("no key from the caller for " + std::to_string(static_cast<int>(doorControl.inactivityTimeout)) +
                         " seconds (errorlevel 4)",
                     "door");
            break;
        default:
            break;
    }
}

}   // namespace

Session theSession;

int64_t NowMs() { return osdep::MonotonicMs(); }

int StatusRowsShown(const Session& s) { return s.console && s.statusLine != kNoStatusLine ? kStatusRows : 0; }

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
void ConsoleWentAway() {
    Session& s = TheSession();
    s.console.reset();
    s.consoleLost = true;
    s.consoleBehind = false;
    ApplyUsableRows(s);
    if (!s.link) {
        EndSession(kExitCarrierLost);
    }
}

// Acts on a signal or an end asked for while the kit could not end the
// session itself (KitPoll). The waits drain the wake-up pipe (a child's end
// leaves a byte there too); the output calls only look at the flag.
void CheckPendingEnd(bool drain) {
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

void LoseCarrier() {
    Session& s = TheSession();
    s.carrierLost = true;
    s.caller.Drop();
    EndSession(kExitCarrierLost);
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

std::string_view CallerWholeName() { return TheSession().callerWholeName; }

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

}   // namespace kit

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
        s.callerWholeName = info.callerName.substr(0, info.callerName.find('\0'));
        doorControl.callerRecord = info.userRecord;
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
    std::atexit(RestoreTerminalAtExit);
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
    s.localScreenKept = s.console != nullptr;
    ApplyUsableRows(s);
    StartWatchdogs(s);
    s.screen.dirty = true;
    // A caller's session shows the sysop a blank console while the probe
    // waits; a local one draws its first screen in a moment, as its first
    // frame.
    if (s.link) {
        Present();
    }
}

void DoorExit(int16_t errorlevel, bool /*hangUp: the caller stays on line*/) { RunExit(errorlevel); }

void DoorSetStatusLine(int16_t number) {
    Session& s = TheSession();
    s.statusLine = number;
    ApplyUsableRows(s);
}
