// The kit's session state, gathered in one place, and the few calls its
// parts (operations, watchdogs, sysop functions) make on each other.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "door/kit/caller_charset.h"
#include "door/kit/caller_output.h"
#include "door/kit/console.h"
#include "door/kit/kit_internal.h"
#include "door/kit/local_screen.h"
#include "door/kit/watchdogs.h"

namespace kit {

enum class WarningKind { none, time, idle };

inline constexpr std::string_view kTimeWarningText = " Your time is almost up: less than a minute is left. ";
inline constexpr std::string_view kIdleWarningText = " Are you still there? Press a key, or you go back to the BBS. ";
// A warning stays this long unless a key takes it away first.
inline constexpr int64_t kWarningShownMs = 10'000;

struct Session {
    bool open = false;          // DoorInitialise or a test session ran
    bool exiting = false;       // the exit is under way: no second one
    bool carrierLost = false;   // caller output is dropped from now on
    bool keyboardOff = false;   // Alt-K: the caller's keys are ignored
    bool keyWaitBegun = false;  // the door has waited for a key: a screen is up
    std::unique_ptr<Link> link;
    LocalScreen screen;
    CallerOutput caller;
    CallerInput input;                  // the caller's bytes on their way to keys
    std::deque<uint8_t> keys;           // what DoorGetKey hands out
    std::deque<uint16_t> localKeys;     // scan * 256 + char, sysop keys still in
    std::unique_ptr<Console> console;
    Watchdogs watchdogs;
    int16_t statusLine = 8;             // 8: none
    WarningKind warning = WarningKind::none;
    int64_t warningUntil = 0;
    int pendingEnd = 0;                 // an end asked for outside a kit call
    int64_t exitStartedMs = 0;
    bool callerColourSent = false;      // the first colour went out with a full reset
    bool consoleBehind = false;         // the console's terminal did not take the last frame
    bool consoleLost = false;           // the console's terminal went away
    void (*exitHandler)(int) = nullptr;
};

// A console frame that was dropped is tried again this soon.
constexpr int kConsoleRetryMs = 250;

Session& TheSession();
int64_t NowMs();

// Ends the session as the kit does by itself: beforeExitHook, flush,
// console and link restored, errorlevel. Returns only when an exit is
// already under way (a hook's output found the carrier gone).
void EndSession(int errorlevel);
[[noreturn]] void RunExit(int errorlevel);

// Door bytes to the caller (through the caller's model) and the kit's
// overlay bytes (kept out of it).
void SendToCaller(std::string_view bytes);
void SendOverlayToCaller(std::string_view bytes);
// Flush to the link and draw the console: the end of one screen change.
void Present();
bool CallerHasAnsi();
// Before the kit's own endings: one line to the caller (time up,
// inactivity), one to the host's log on standard error.
void TellCallerWhy(int errorlevel);
void TellSysopWhy(int errorlevel);

// Watchdogs: act on what is due; the next deadline for the wait.
void RunWatchdogs();
int64_t NextWatchdogDeadline();
void RemoveWarning();

// Sysop functions (chat, shell) and the status line text.
void RunSysopChat();
void RunSysopShell();
// Both screens as they were before chat or shell, for when the door set no
// after-hook to redraw them itself.
struct ScreenSnapshot {
    LocalScreen local;
    LocalScreen caller;
};
ScreenSnapshot TakeSnapshot();
void RestoreSnapshot(const ScreenSnapshot& snapshot);
// The console's terminal went away: a local session ends (2), a caller's
// goes on without the console.
void ConsoleWentAway();
// Waits up to milliseconds for the caller's bytes, serving the link, the
// console and the watchdogs meanwhile, as DoorWaitForKey does; but it is
// not the door's key wait, so the watchdogs' warnings still wait for it.
void WaitForCaller(int32_t milliseconds);
// Caller bytes arrived or the line dropped (the session then ends).
void LoseCarrier();
std::string StatusRowText(int row);

}  // namespace kit
