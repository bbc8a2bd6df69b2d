// The door kit: everything the door says to the caller and hears back goes
// through these calls. The kit also keeps the sysop's local screen, watches
// the carrier, the time limit and inactivity, and handles the sysop keys,
// all inside its own calls (above all inside DoorGetKey).
#pragma once

#include <cstdint>
#include <string_view>

using DoorHook = void (*)();

// The sysop's local screen has 25 rows; a session without a caller on a
// line takes them as its caller's.
inline constexpr int16_t kLocalScreenRows = 25;
// disableFlags: the session has no time limit.
inline constexpr uint16_t kDisableTimeLimit = 4;
// DoorSetStatusLine: no status line, all 25 local rows are the door's.
inline constexpr int16_t kNoStatusLine = 8;
// A local key as the kit reads it (addMinuteKey and the like): scan code *
// 256 + character.
constexpr uint16_t LocalKey(uint8_t scan, char character) {
    return static_cast<uint16_t>(scan * 256 + static_cast<uint8_t>(character));
}

struct DoorControl {
    // Set before DoorInitialise.
    char dropFilePath[60] = {};       // at most 59 characters
    int16_t forceLocal = 0;           // 1: no drop file, no caller link
    uint16_t serialPortAddress = 0;   // 0: the port's standard
    int16_t serialPortIrq = 0;        // 0: the port's standard
    int16_t alwaysClearScreen = 0;
    int16_t emulationPassThrough = 0;
    int16_t kitSwappingDisabled = 0;
    char kitSwapPath[66] = {};
    char programName[40] = {};

    // Filled by DoorInitialise from the drop file.
    uint32_t callerBps = 0;                    // 0: no caller on a line
    int16_t serialPortNumber = 0;              // 0: COM1
    int16_t screenLength = kLocalScreenRows;   // caller's rows
    char callerName[64] = {};
    int32_t callerRecord = 0;   // the BBS's user record, 0: none
    int32_t secondsLeft = 0;    // time left in the session
    int16_t callerHasAnsi = 1;

    // Settings the door may change after DoorInitialise.
    int16_t callerHasRip = 0;
    int16_t inactivityTimeout = 200;   // seconds; 0 = none
    uint16_t disableFlags = 0;         // kDisableTimeLimit: no time limit
    // DoorPrintf colour markers: the character, two hexadecimal digits and
    // the delimiter (left out when it is 0) set the attribute: "`1F`" is
    // bright white on blue. With the character 0 the text is literal.
    char printfColourChar = '`';
    char printfColourDelimiter = '`';
    uint16_t addMinuteKey = 0;   // local keys: LocalKey(scan, char)
    uint16_t subtractMinuteKey = 0;
    uint16_t lockoutKey = 0;
    char statusKeysText[80] = {};
    char statusTitleText[80] = {};
    int16_t statusLineRefresh = 0;   // 1: redraw the status line soon

    DoorHook beforeExitHook = nullptr;
    DoorHook beforeChatHook = nullptr;
    DoorHook afterChatHook = nullptr;
    DoorHook beforeShellHook = nullptr;
    DoorHook afterShellHook = nullptr;
};

extern DoorControl doorControl;

// The kit's own errorlevels. (SIGHUP counts as carrier lost; SIGTERM and
// SIGINT end the session with 1, beforeExitHook run.)
inline constexpr int kExitCarrierLost = 2;
inline constexpr int kExitTimeUp = 3;
inline constexpr int kExitInactivity = 4;
inline constexpr int kExitSysopHangup = 5;
inline constexpr int kExitSysopDrop = 6;

// Reads the drop file (not with forceLocal), chooses and opens the caller's
// link, opens the local console. A bad drop file or link ends the program
// with a console message and errorlevel 1 before anything is drawn.
void DoorInitialise();
// Runs beforeExitHook, flushes what the caller has not got yet, restores the
// console and the link, and ends the program. Never hangs up.
[[noreturn]] void DoorExit(int16_t errorlevel, bool hangUp);

void DoorClearScreen();
void DoorClearLine();
void DoorSetCursor(int16_t row, int16_t column);   // 1-based
void DoorSetAttribute(uint8_t attribute);          // PC attribute byte
void DoorDisplay(std::string_view text);           // literal text
void DoorDisplayEmulated(std::string_view text, bool toCaller = true);
void DoorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DoorPutChar(char character);

// Next key 1..255 from the caller or the local keyboard; 0 when none is
// waiting and wait is false. A local key without a character comes as 0,
// then its scan code.
int16_t DoorGetKey(bool wait);
// The next key already read from the caller or the keyboard, 1..255, taken
// without the kit's checks; 0 (nothing taken) when none is queued or the
// next is a local key's 0. For the rest of a key sequence that came with
// its first byte.
int16_t DoorGetQueuedKey();
void DoorClearKeyBuffer();
// Waits, without using the processor, until a key may be waiting or the
// milliseconds have passed; the kit does its checks meanwhile. For readers
// that poll DoorGetKey(false) against a clock.
void DoorWaitForKey(int32_t milliseconds);
// 0: the caller and the time left on top, 1: the title there instead,
// kNoStatusLine: none.
void DoorSetStatusLine(int16_t number);
// The caller's window width where the kit knows it (telnet NAWS, else the
// last measure), 0 where it does not; never more than kMaxCallerColumns.
int16_t DoorCallerColumns();
// No screen is drawn wider than this, whatever a caller claims (NAWS, a
// position report): padding follows the width, and a claimed 65535 would
// make every row kilobytes long.
inline constexpr int kMaxCallerColumns = 255;
// Where the line tells no width (no NAWS) and the caller's terminal answered
// the start-up's measure, measures the window again before a redraw: a
// window resized during the call is then drawn right. Waits for the answer
// briefly; keys typed meanwhile stay keys. Nothing for a RIP caller.
void DoorMeasureCallerWidth();
// Once neither side has sent anything for quietMs, the kit sends the caller
// the cursor's place again, once: a few bytes that change nothing on the
// screen. A web terminal (fTelnet) keeps its transfer box up a few seconds
// after a transfer and shows what came meanwhile only when more bytes
// come: this is the more. 0 takes back a refresh not yet sent.
void DoorRefreshWhenQuiet(int32_t quietMs);
