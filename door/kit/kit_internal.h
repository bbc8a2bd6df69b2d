// What the parts of the kit (and the spawn of the transfer program, and the
// tests) see of each other. The door itself uses door_kit.h only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "door/kit/local_screen.h"

namespace kit {

// ---------------------------------------------------------------------------
// The caller's link.

enum class LinkKind { memory, telnet, rawSocket, stdio, serial };

class Link {
public:
    virtual ~Link() = default;
    virtual LinkKind Kind() const = 0;
    // Descriptor to poll for input (POLLIN); -1 when there is none.
    virtual int PollFd() const = 0;
    // Data bytes the caller sent (after the telnet layer where there is one).
    // Returns the count, 0 when nothing is there now, -1 when the carrier is
    // gone. Never blocks.
    virtual long Read(uint8_t* buffer, std::size_t capacity) = 0;
    // Sends all of the data (IAC doubled on a telnet link), waiting in poll()
    // while the caller is slow; false when the carrier is gone.
    virtual bool Write(const uint8_t* data, std::size_t n) = 0;
    // Carrier as far as the line tells it without reading (DCD on a serial
    // line); true means still there.
    virtual bool CarrierPresent() { return true; }
    // A descriptor a child program may use as its stdin and stdout directly,
    // or -1 when the kit must relay its bytes through Read and Write.
    virtual int ChildFd() const { return -1; }
    // Puts the descriptor back as it was handed over (blocking mode,
    // terminal settings). Never shuts a socket down.
    virtual void Restore() {}
};

// ChildFd of the standard I/O link: the child keeps the door's own stdin and
// stdout, which already reach the caller (they may be two different pipes,
// so no one descriptor would do).
inline constexpr int kChildUsesDoorStdio = -2;

// A link in memory for tests: what the caller "types" is fed in, what the
// door sends is kept.
class MemoryLink : public Link {
public:
    LinkKind Kind() const override { return LinkKind::memory; }
    int PollFd() const override { return -1; }
    long Read(uint8_t* buffer, std::size_t capacity) override;
    bool Write(const uint8_t* data, std::size_t n) override;

    // Bytes the caller sends next.
    void Feed(std::string_view bytes) { input_.append(bytes); }
    // Once the fed input is used up, the carrier drops (the default), or
    // the line just stays quiet.
    void SetHangUpWhenDrained(bool hangUp) { hangUpWhenDrained_ = hangUp; }
    const std::string& Output() const { return output_; }
    std::string TakeOutput();
    // Calls of Write so far (one per screen change is the aim).
    int Writes() const { return writes_; }

private:
    std::string input_;
    std::size_t inputPos_ = 0;
    std::string output_;
    bool hangUpWhenDrained_ = true;
    int writes_ = 0;
};

// ---------------------------------------------------------------------------
// Drop files.

enum class DropFileFormat { door32, doorSys, dorinfo };

struct DropFileInfo {
    DropFileFormat format = DropFileFormat::door32;
    int commType = 0;          // DOOR32.SYS line 1; 1 (serial) otherwise when a COM port is named
    long handle = -1;          // DOOR32.SYS line 2
    uint32_t bps = 0;          // 0: local
    int comPort = -1;          // 0-based COM port, -1 local/none
    std::string callerName;
    int32_t secondsLeft = 0;   // capped
    bool ansi = true;
    bool rip = false;
    int screenLength = 24;
    int node = 1;
};

// Finds the drop file from path (the file itself, or a directory holding
// one, names in any case) and reads it. On failure returns false with a
// message for the sysop's console in error.
bool ReadDropFile(const char* path, DropFileInfo& info, std::string& error);

// Chooses and opens the caller's link from the drop file, the environment
// (KSTREAD_LINK) and what the process was handed (link_choice.cpp). A drop
// file always has a caller on a line, even one that says local; nullptr
// with error set when no link can be opened.
std::unique_ptr<Link> ChooseLink(const DropFileInfo& info, std::string& error);

// KSTREAD_CONSOLE=off: no sysop console at all.
bool ConsoleSwitchedOff();
// The sysop's console opens only on a terminal no caller is on: never with
// standard I/O, never when the serial line is the door's own terminal, never
// with KSTREAD_CONSOLE=off. nullptr is LOCAL.
bool ConsoleMayOpen(Link* link);
// Standard error reaches the caller (a stdio door whose stderr is the
// caller's pty or pipe): nothing for the sysop may go there.
bool StderrIsCallersLine(Link* link);

// ---------------------------------------------------------------------------
// The session, as the rest of the kit and the spawn see it.

// The caller's link, or nullptr in a local session.
Link* CurrentLink();
// Sends what is buffered for the caller now.
void FlushCallerOutput();
// True when the sysop has a local console (a terminal) beside the caller.
bool HasLocalConsole();
// Hands the sysop's terminal over to a child program and takes it back
// (ncurses off and on again, the local screen redrawn).
void SuspendConsole();
void ResumeConsole();
// Lets the kit do its checks (carrier, time, sysop keys) while a child runs;
// returns false when the session has to end.
bool KitPoll();
// After KitPoll said false (and the child is stopped): ends the session with
// the errorlevel that was due. Any later Door... call does the same.
void ActOnPendingEnd();

// The local screen model.
const LocalScreen& LocalScreenModel();

// ---------------------------------------------------------------------------
// Tests.

// Starts a session on the given link without a drop file or a console, as
// DoorInitialise would for a caller at callerBps with screenLength rows.
// A later DoorInitialise keeps this session.
void InstallTestSession(std::unique_ptr<Link> link, uint32_t callerBps, int16_t screenLength);
// Puts a console (a virtual one) beside the test session, with the status
// line on when the session has a caller, as DoorInitialise would.
class Console;
void InstallTestConsole(std::unique_ptr<Console> console);
// Local keys as the console would queue them: scan code * 256 + character.
void PushLocalKey(uint16_t key);
// DoorExit calls this (after its hook and flush) instead of ending the
// process. It must not return; tests throw from it.
void SetExitHandlerForTests(void (*handler)(int errorlevel));
// Ends the test session and puts the kit back to its first state.
void ResetForTests();

}  // namespace kit
