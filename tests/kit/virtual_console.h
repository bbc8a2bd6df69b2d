// A sysop's console for driving the kit in-process: keys from a script,
// what the sysop would see kept as cells.
#pragma once

#include <unistd.h>

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/osdep.h"
#include "door/kit/console.h"

// Plays both ends of a terminal in memory: a queue of scripted keys serves as the keyboard and two
// grids of cells as the screen. Queuing a step on an empty script puts a byte in a pipe, so a loop
// polling InputFd() wakes and calls ReadKeys(), which hands out keys up to the next pause or
// hang-up. Output collects in a pending picture through DrawCell() and PlaceCursor(), and Update()
// makes it the one that Row(), FindRow(), At() and the cursor fields report.
class VirtualConsole final : public kit::Console {
public:
    // A terminal of rows rows (25: the status rows go over the picture's
    // last two; 27: under it).
    explicit VirtualConsole(int rows = 25) : shown_(rows), drawing_(rows) {
        if (!osdep::OpenPipe(pipe_)) {
            pipe_[0] = pipe_[1] = -1;
        }
    }
    ~VirtualConsole() override {
        for (int fd : pipe_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The script: keys, then Pause() where one read of the keyboard ends
    // (what the sysop types later), HangUp() where the terminal goes away.
    VirtualConsole& Type(std::string_view text) {
        // Unsigned, or a CP437 byte such as 0xB0 could be sign-extended into key 0xFFB0.
        for (unsigned char c : text) {
            Key(c);
        }
        return *this;
    }
    VirtualConsole& Key(uint16_t key) { return Step(key); }
    VirtualConsole& Pause() { return Step(kPause); }
    VirtualConsole& HangUp() { return Step(kHangUp); }

    // Row text (CP437) with trailing blanks trimmed, as the last frame that
    // went out showed it; rows count from 1.
    std::string Row(int row) const {
        std::string text;
        for (const kit::Cell& cell : shown_.at(static_cast<std::size_t>(row - 1))) {
            text += static_cast<char>(cell.character);
        }
        // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text goes.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // Gives the first matching row, or 0 for none. Row() has trimmed the text, so a search ending
    // in a blank misses at the end of a row.
    int FindRow(std::string_view what) const {
        for (int row = 1; row <= static_cast<int>(shown_.size()); ++row) {
            if (Row(row).find(what) != std::string::npos) {
                return row;
            }
        }
        return 0;
    }
    kit::Cell At(int row, int column) const {
        return shown_.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(column - 1));
    }

    bool takesFrames = true;   // false: a terminal nobody drains
    int frames = 0;
    int bells = 0;
    int suspends = 0;
    int resumes = 0;
    int cursorRow = 0;   // 1-based, as shown
    int cursorColumn = 0;

    int InputFd() const override { return pipe_[0]; }
    bool Gone() override { return gone_; }
    bool ReadKeys(std::deque<uint16_t>& out) override {
        while (!script_.empty()) {
            const int step = script_.front();
            script_.pop_front();
            if (step == kPause) {
                break;
            }
            // Keys queued before the hang-up are already in out. Closing the write end leaves the
            // read end at end of file, so a poll on it keeps waking.
            if (step == kHangUp) {
                gone_ = true;
                ::close(pipe_[1]);
                pipe_[1] = -1;
                return false;
            }
            out.push_back(static_cast<uint16_t>(step));
        }
        // The wake-up byte stays while steps remain after a pause, so the next poll returns at
        // once. The read end must be non-blocking, or this loop would hang on the emptied pipe.
        if (script_.empty() && pipe_[1] >= 0) {
            char drain[16];
            while (::read(pipe_[0], drain, sizeof drain) > 0) {
            }
        }
        return false;
    }
    void Suspend() override {
        suspended_ = true;
        ++suspends;
    }
    void Resume() override {
        suspended_ = false;
        ++resumes;
    }
    bool Suspended() const override { return suspended_; }

protected:
    int Rows() const override { return static_cast<int>(shown_.size()); }
    bool TakesFrame() override { return takesFrames; }
    void DrawPicture(const kit::LocalScreen& screen, int rows) override {
        for (int r = 1; r <= rows && r <= kit::LocalScreen::kRows && r <= Rows(); ++r) {
            for (int c = 1; c <= kit::LocalScreen::kColumns; ++c) {
                DrawCell(r - 1, c - 1, screen.At(r, c));
            }
        }
    }
    void DrawCell(int y, int x, kit::Cell cell) override {
        if (y >= 0 && y < Rows() && x >= 0 && x < kit::LocalScreen::kColumns) {
            drawing_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = cell;
        }
    }
    void PlaceCursor(int y, int x) override {
        placedRow_ = y + 1;
        placedColumn_ = x + 1;
    }
    void Update() override {
        // Copied, not swapped: cells the next frame leaves undrawn must keep what they held.
        shown_ = drawing_;
        cursorRow = placedRow_;
        cursorColumn = placedColumn_;
        ++frames;
    }
    void Bell() override { ++bells; }

private:
    // Negative, so no 16-bit key can be mistaken for a marker.
    static constexpr int kPause = -1;
    static constexpr int kHangUp = -2;
    VirtualConsole& Step(int step) {
        // One byte per filling of the script is enough, since ReadKeys() drains the pipe only once
        // the script is empty.
        if (script_.empty() && pipe_[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
        }
        script_.push_back(step);
        return *this;
    }

    using Row80 = std::array<kit::Cell, kit::LocalScreen::kColumns>;
    std::vector<Row80> shown_;
    std::vector<Row80> drawing_;
    std::deque<int> script_;
    int pipe_[2] = {-1, -1};
    bool gone_ = false;
    bool suspended_ = false;
    int placedRow_ = 0;
    int placedColumn_ = 0;
};
