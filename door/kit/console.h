// The sysop's console: the local screen model drawn with ncurses in the
// top-left 80 x 25 of the terminal, and the local keyboard.
//
// The console is a mirror and must never hold the caller up: ncurses writes
// into a pipe that a thread of its own copies to the terminal. A frame is
// drawn only while the pipe is nearly empty (the terminal took the last ones), so a
// terminal nobody drains (a detached screen, a stuck bridge) costs dropped
// frames, never a blocked door; the next frame that goes out is a full
// repaint. The terminal modes are set here, on the terminal itself.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "door/kit/local_screen.h"

namespace kit {

struct ConsoleOverlay {
    int row = 0;              // 0: none
    std::string text;         // CP437
    uint8_t attribute = 0x4F;
};

class Console {
public:
    // nullptr when stdin and stdout are not a terminal.
    static std::unique_ptr<Console> Open();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    int Fd() const { return inFd_; }
    // Draws the model (and the status rows, under it on a terminal of 27
    // rows or more, else over its last two rows, and an overlay) in one
    // update. False when the frame was dropped: the
    // terminal has not taken the last one yet.
    bool Draw(const LocalScreen& screen, const std::string* statusRows, const ConsoleOverlay& overlay);
    // The terminal went away (hang-up, end of file, EIO): nothing more can
    // be shown or read there.
    bool Gone();
    // Takes the keys waiting now: scan code * 256 + character. True when
    // the terminal changed size and wants a full redraw.
    bool ReadKeys(std::deque<uint16_t>& out);
    // Hands the terminal to a child program and takes it back.
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_; }

    struct Pump;

private:
    Console() = default;
    void SetTerminalRaw();
    void RestoreTerminal();
    bool PipeEmpty() const;
    int Queued() const;
    void WaitDrained(int maxMs) const;
    void FollowTerminalSize();
    void Shutdown();
    friend void RestoreConsoleTerminal();

    int inFd_ = 0;
    int outFd_ = 1;
    bool suspended_ = false;
    bool shutDown_ = false;
    bool frameMissed_ = false;
    int bellsSeen_ = 0;
    int rows_ = 0;
    int columns_ = 0;
    void* screen_ = nullptr;   // the ncurses SCREEN
    void* output_ = nullptr;   // ncurses' FILE, the pipe's write end
    int pipeRead_ = -1;
    int drawBelow_ = 0;
    std::shared_ptr<Pump> pump_;
};

// Puts the terminal back if a console is open; for atexit.
void RestoreConsoleTerminal();
// The same with only what a signal handler may call.
void RestoreTerminalModes();

}  // namespace kit
