// The sysop's console: the local screen model drawn with ncurses in the
// top-left 80 x 25 of the terminal, and the local keyboard.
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
    // Draws the model (and the status rows, and an overlay) in one update.
    void Draw(const LocalScreen& screen, const std::string* statusRows, const ConsoleOverlay& overlay);
    // Takes the keys waiting now: scan code * 256 + character. True when
    // the terminal changed size and wants a full redraw.
    bool ReadKeys(std::deque<uint16_t>& out);
    // Hands the terminal to a child program and takes it back.
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_; }

private:
    Console() = default;
    int inFd_ = 0;
    bool suspended_ = false;
    int bellsSeen_ = 0;
    void* screen_ = nullptr;   // the ncurses SCREEN
};

// Puts the terminal back if a console is open; for atexit.
void RestoreConsoleTerminal();
// The same with only what a signal handler may call.
void RestoreTerminalModes();

}  // namespace kit
