// The sysop's console: the local screen model, the status rows and an
// overlay shown to the sysop, and the local keyboard.
//
// Console lays the frame out (the picture, the status rows under it on a
// terminal of 27 rows or more, else over its last two rows, the overlay on
// top) and leaves the drawing to a face: TerminalConsole on the common
// curses console (as a mirror: a terminal nobody drains costs dropped
// frames, never a blocked door), or a virtual one in the tests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "door/kit/local_screen.h"

class CursesConsole;

namespace kit {

struct ConsoleOverlay {
    int row = 0;        // 0: none
    std::string text;   // CP437
    uint8_t attribute = 0x4F;
};

inline constexpr uint8_t kStatusAttribute = 0x70;

class Console {
public:
    static constexpr int kStatusRows = 2;

    virtual ~Console() = default;

    // The descriptor keys come from, for the kit's poll set (on Windows a
    // wait source's number); -1 for none.
    virtual int InputFd() const = 0;
    // Draws the model, the two status rows (when statusRows is not null)
    // and the overlay in one update. False when the frame was dropped: the
    // terminal has not taken the last one yet.
    bool Draw(const LocalScreen& screen, const std::string* statusRows, const ConsoleOverlay& overlay);
    // The terminal went away (hang-up, end of file, EIO): nothing more can
    // be shown or read there.
    virtual bool Gone() = 0;
    // Takes the keys waiting now: scan code * 256 + character. True when
    // the terminal changed size and wants a full redraw.
    virtual bool ReadKeys(std::deque<uint16_t>& out) = 0;
    // Hands the terminal to a child program and takes it back.
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual bool Suspended() const = 0;

protected:
    // The face's part of a frame: rows and cells 0-based, as ncurses counts.
    virtual int Rows() const = 0;
    virtual bool TakesFrame() = 0;
    virtual void DrawPicture(const LocalScreen& screen, int rows) = 0;
    virtual void DrawCell(int y, int x, ScreenCell cell) = 0;
    virtual void PlaceCursor(int y, int x) = 0;
    virtual void Update() = 0;
    virtual void Bell() = 0;

private:
    int bellsSeen_ = 0;
};

// The console on the terminal at standard input and output.
class TerminalConsole final : public Console {
public:
    // nullptr when stdin and stdout are not a terminal.
    static std::unique_ptr<TerminalConsole> Open();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    int InputFd() const override;
    bool Gone() override;
    bool ReadKeys(std::deque<uint16_t>& out) override;
    void Suspend() override;
    void Resume() override;
    bool Suspended() const override;

protected:
    int Rows() const override;
    bool TakesFrame() override;
    void DrawPicture(const LocalScreen& screen, int rows) override;
    void DrawCell(int y, int x, ScreenCell cell) override;
    void PlaceCursor(int y, int x) override;
    void Update() override;
    void Bell() override;

private:
    TerminalConsole() = default;
    // What the kit's poll set waits on for the console's keys: the input's
    // descriptor on Unix, a wait source of the console's input handle on
    // Windows (door/kit/wait_sources.h), given up by UnwatchInput.
    static int WatchInput(const CursesConsole& curses);
    static void UnwatchInput(int input);
    std::unique_ptr<CursesConsole> curses_;
    int input_ = -1;
};

}   // namespace kit
