// The one ncurses layer both programs draw through: it owns the terminal's
// modes, the PC colour table and colour pairs, the key decoder's use of
// ncurses, and the handlers that give the terminal back on a signal.
//
// Only one may be open at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <unistd.h>

#include "common/cell_screen.h"

struct CursesOptions {
    // Raw: Ctrl-C, Ctrl-Z and Ctrl-\ are keys. Otherwise cbreak, and they
    // raise their signals.
    bool raw = false;
    // ESC and a letter or digit close behind it is Alt with that key.
    bool altKeys = false;
    // A locale whose character set is not UTF-8 is replaced by C.UTF-8.
    bool forceUtf8 = false;
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT give the terminal back and end the
    // program with 128 + the signal.
    bool restoreOnSignal = true;
};

// What a key read brings.
struct KeyRead {
    enum Kind { pressed, none, resized, gone };
    Kind kind = none;
    uint16_t key = 0;  // scan code * 256 + character, when pressed
    // The character the terminal sent, when the key came as one; also for
    // a character no PC key stands for (kind none).
    char32_t character = 0;
};

class CursesConsole {
public:
    // nullptr when the descriptors are not a usable terminal.
    static std::unique_ptr<CursesConsole> Open(const CursesOptions& options, int inFd = STDIN_FILENO,
                                               int outFd = STDOUT_FILENO);
    ~CursesConsole();
    CursesConsole(const CursesConsole&) = delete;
    CursesConsole& operator=(const CursesConsole&) = delete;

    // The descriptor keys come from, for a poll set.
    int InputFd() const { return inFd_; }

    // One cell (0-based, as ncurses counts), in the PC attribute's colours.
    void DrawCell(int y, int x, ScreenCell cell);
    // The screen's rows 1..rows, clipped to the terminal, and its cursor.
    void DrawScreen(const CellScreen& screen, int rows = CellScreen::kRows);
    void PlaceCursor(int y, int x);
    void Update();  // what was drawn goes out in one write
    void Bell();
    void Erase();   // a blank screen, drawn in full on the next update

    // The next key: waits up to timeoutMs (-1: as long as it takes, 0: only
    // what is waiting). `gone` when the terminal has hung up or reads end
    // of file: every later read says the same, none waits or spins.
    KeyRead ReadKey(int timeoutMs);

    // Hands the terminal to a child program and takes it back.
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_; }
    // Gives the terminal back as it was; the destructor does it too.
    void Close();

private:
    CursesConsole() = default;
    bool TerminalHungUp() const;
    CursesOptions options_;
    int inFd_ = STDIN_FILENO;
    void* screen_ = nullptr;  // the ncurses SCREEN
    void* in_ = nullptr;      // FILE* over the descriptors when not stdio
    void* out_ = nullptr;
    bool open_ = false;
    bool suspended_ = false;
    bool gone_ = false;
    int pending_ = -1;  // the key that came behind an ESC
};

// Gives the terminal back if a console is open and not handed to a child
// (for atexit); the console stays open, to be closed as usual.
void RestoreCursesTerminal();
// Puts the terminal's modes back and ends the alternate screen with only
// what a signal handler may call; does nothing when no console is open.
void RestoreCursesTerminalFromSignal();
