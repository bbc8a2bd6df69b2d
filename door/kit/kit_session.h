// The kit's session state, gathered in one place, and the frame's calls
// the other parts (output, keys, watchdogs, sysop functions) make.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "door/kit/caller_charset.h"
#include "door/kit/caller_output.h"
#include "door/kit/console.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"
#include "door/kit/local_screen.h"
#include "door/kit/watchdogs.h"

namespace kit {

enum class WarningKind { none, time, idle };

inline constexpr std::string_view kTimeWarningText = " Your time is almost up: less than a minute is left. ";
inline constexpr std::string_view kIdleWarningText = " Are you still there? Press a key, or you go back to the BBS. ";
// A warning stays this long unless a key takes it away first.
inline constexpr int64_t kWarningShownMs = 10'000;

struct Session {
    bool open = false;           // DoorInitialise or a test session ran
    bool exiting = false;        // the exit is under way: no second one
    bool carrierLost = false;    // caller output is dropped from now on
    bool keyboardOff = false;    // Alt-K: the caller's keys are ignored
    bool keyWaitBegun = false;   // the door has waited for a key: a screen is up
    std::unique_ptr<Link> link;
    LocalScreen screen;
    CallerOutput caller;
    CallerInput input;                // the caller's bytes on their way to keys
    std::deque<uint8_t> keys;         // what DoorGetKey hands out
    std::deque<uint16_t> localKeys;   // scan * 256 + char, sysop keys still in
    std::unique_ptr<Console> console;
    Watchdogs watchdogs;
    int16_t statusLine = kNoStatusLine;
    WarningKind warning = WarningKind::none;
    int64_t warningUntil = 0;
    int pendingEnd = 0;   // an end asked for outside a kit call
    int64_t exitStartedMs = 0;
    bool callerColourSent = false;   // the first colour went out with a full reset
    bool consoleBehind = false;      // the console's terminal did not take the last frame
    bool consoleLost = false;        // the console's terminal went away
    int callerColumns = 0;           // the width last measured; 0 unknown
    bool measuresWidth = false;      // the terminal answered the probe's width measure
    int64_t refreshQuietMs = 0;      // a refresh waits for this much quiet; 0: none
    int64_t lastTrafficMs = 0;       // bytes last went either way (while one waits)
    std::string callerWholeName;     // the drop file's name, not cut to doorControl's field
    bool paintsErasedCells = true;   // an erase in colour shows on the caller's terminal
    bool linkEmptied = false;        // the last read took all the link had; no wait since
    bool linkPolled = false;         // the last wait's poll watched the link...
    short linkEvents = 0;            // ...and saw this on it
    void (*exitHandler)(int) = nullptr;
    // The sysop's copy is kept up only where someone can look at it: a
    // console (or a test's session). A caller's session without a console
    // does not model the screen twice.
    bool localScreenKept = true;
    LocalScreen* KeptScreen() { return localScreenKept ? &screen : nullptr; }
};

// A console frame that was dropped is tried again this soon.
constexpr int kConsoleRetryMs = 250;

// One session a process, made before main (no guard to test on every call).
extern Session theSession;
inline Session& TheSession() { return theSession; }
int64_t NowMs();

// Ends the session as the kit does by itself: beforeExitHook, flush,
// console and link restored, errorlevel. Returns only when an exit is
// already under way (a hook's output found the carrier gone). The one call
// every layer makes upward: any of them may find the session over.
void EndSession(int errorlevel);
[[noreturn]] void RunExit(int errorlevel);
// Acts on a signal or an end asked for while the kit could not end the
// session itself (KitPoll). The waits drain the wake-up pipe (a child's end
// leaves a byte there too); the output calls only look at the flag.
void CheckPendingEnd(bool drain = false);
// Caller bytes arrived or the line dropped (the session then ends).
void LoseCarrier();
// The console's terminal went away: a local session ends (2), a caller's
// goes on without the console.
void ConsoleWentAway();
// The status rows the console shows now (0 or 2), and the rows of the
// local screen the door may use with them.
int StatusRowsShown(const Session& s);
void ApplyUsableRows(Session& s);

}   // namespace kit
