// The one ncurses layer both programs draw through: it owns the terminal's
// modes, the PC colour table and colour pairs, the key decoder's use of
// ncurses, and the handlers that give the terminal back on a signal.
//
// On Windows the same class draws through the Win32 console instead
// (curses_console_windows.cpp): a screen buffer of its own, given back at
// the end as the sysop had it, cells in the PC attribute byte the console
// takes as it is, keys from the console's key events. There the
// descriptors name the console's input and output (InputFd stays the CRT
// descriptor), `mirror` and `forceUtf8` mean nothing, and Alt keys come
// from the events whether or not `altKeys` is set.
//
// Only one may be open at a time.
//
// A mirror (the door's copy of the caller's screen for the sysop) must never
// hold its program up: ncurses then writes into a MirrorPump's pipe
// (common/mirror_pump.h), and a frame is drawn only while the pipe is
// nearly empty (the terminal took the last ones). A terminal nobody drains
// (a detached screen, a stuck bridge) costs dropped frames, never a blocked
// program; the next frame that goes out is a full repaint.
#pragma once

#include <array>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/cell_screen.h"

class MirrorPump;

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
    // Output through a mirror pump, as above. The terminal's modes
    // and size are then set and asked for here, on the terminal itself.
    bool mirror = false;
};

// What a key read brings.
struct KeyRead {
    enum Kind { pressed, none, resized, gone };
    Kind kind = none;
    uint16_t key = 0;   // scan code * 256 + character, when pressed
    // The character the terminal sent, when the key came as one; also for
    // a character no PC key stands for (kind none).
    char32_t character = 0;
    // Bytes that make no character in the locale's encoding (any byte from
    // 0x80 in the C locale; 0xFF or a lead byte cut short in UTF-8): kind
    // none, character U+FFFD. The first byte is dropped; what follows it is
    // read again as keys of its own, so an Enter or Esc behind it counts.
    bool invalid = false;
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
    // The terminal's rows and columns.
    int Rows() const;
    int Columns() const;
    // Asks the terminal for its size (where no SIGWINCH has told ncurses)
    // and takes it; true when it changed.
    bool FollowSize() { return FollowTerminalSize(); }
    // The terminal hung up, reads end of file or takes no output (EIO):
    // nothing more can be shown or read there, now or later.
    bool Gone();
    // Whether a frame may be drawn now: a mirror whose terminal has not
    // taken the last ones says no, and the next frame repaints it all.
    // Always yes otherwise.
    bool TakesFrame();

    // One cell (0-based, as ncurses counts), in the PC attribute's colours.
    void DrawCell(int y, int x, ScreenCell cell);
    // The screen's rows 1..rows, clipped to the terminal, and its cursor.
    void DrawScreen(const CellScreen& screen, int rows = CellScreen::kRows);
    void PlaceCursor(int y, int x);
    void Update();   // what was drawn goes out in one write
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
    void SetTerminalModes() const;
    void RestoreTerminalModes() const;
    bool FollowTerminalSize();
    int ReadCharacter(int timeoutMs, wint_t& ch);
    void GiveBack();
    friend void RestoreCursesTerminal();
    CursesOptions options_;
    int inFd_ = STDIN_FILENO;
    void* screen_ = nullptr;   // the ncurses SCREEN
    void* keys_ = nullptr;     // the WINDOW keys are read through
    void* in_ = nullptr;       // FILE* over the descriptors when not stdio
    void* out_ = nullptr;
    bool open_ = false;
    bool suspended_ = false;
    bool gone_ = false;
    int pending_ = -1;                   // the key that came behind an ESC
    std::unique_ptr<MirrorPump> pump_;   // a mirror's way to its terminal
    bool frameMissed_ = false;
    int rows_ = 0;
    int columns_ = 0;
    // What DrawScreen last put in the window, row by row, at what size: a
    // row that has not changed is not put there again. Anything else that
    // writes to the window forgets the rows it touches.
    void ForgetShown() { shownValid_.fill(false); }
    std::array<std::array<ScreenCell, CellScreen::kColumns>, CellScreen::kRows> shown_{};
    std::array<bool, CellScreen::kRows> shownValid_{};
    int shownLines_ = 0;
    int shownColumns_ = 0;
};

// The columns the console shows a character in: wcwidth's answer on a
// terminal; the Win32 console keeps one cell for each UTF-16 character, so
// there any character of the Basic Multilingual Plane but a control takes
// one. -1 for a character it cannot show in its columns.
int ConsoleColumnsOf(char32_t character);

// Gives the terminal back if a console is open and not handed to a child
// (for atexit); the console stays open, to be closed as usual.
void RestoreCursesTerminal();
// Puts the terminal's modes back and ends the alternate screen with only
// what a signal handler may call (the screen only when the terminal takes
// it at once: a stuck one must not hold the way out); does nothing when no
// console is open.
void RestoreCursesTerminalFromSignal();
