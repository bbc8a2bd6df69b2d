// A mirror's way to its terminal: the door's copy of the caller's screen for
// the sysop must never hold its program up. ncurses writes into a pipe;
// while the terminal keeps up, each frame goes out of the pipe in one write
// through an open of the terminal of its own that never waits, and from the
// first frame it does not take at once a thread of its own copies the pipe
// to the terminal for as long as that takes. A frame is drawn only while
// the pipe is nearly empty (Behind), so a terminal nobody drains (a
// detached screen, a stuck bridge) costs dropped frames, never a blocked
// program.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class MirrorPump {
public:
    // The pipe to the terminal at terminalFd; nullptr when none can be had.
    static std::unique_ptr<MirrorPump> Open(int terminalFd);
    ~MirrorPump();
    MirrorPump(const MirrorPump&) = delete;
    MirrorPump& operator=(const MirrorPump&) = delete;

    // Where ncurses writes; the pump closes it.
    FILE* Output() const { return out_; }
    // The terminal hung up or takes no output (EIO): what comes is only
    // emptied out of the pipe from now on.
    bool Gone() const;
    // The pipe holds more than a frame may be drawn over: the terminal has
    // not taken the last ones.
    bool Behind() const;
    // Around ncurses' drawing of a frame (it writes a piece at every cursor
    // move): the thread holds what it has read until the frame is whole, so
    // the frame reaches the terminal in one write instead of one a piece.
    void BeginFrame();
    void EndFrame();
    // Before the thread runs: what ncurses wrote goes to the terminal now, in
    // one write, without a wait; what the terminal does not take goes to the
    // thread. Once the terminal is gone the pipe is only emptied.
    void PassOn();
    // Lets the terminal take what is in the pipe, for as long as it keeps up
    // to maxMs (the end, a child about to use the terminal).
    void WaitDrained(int maxMs) const;

    // What the console and the thread share (mirror_pump.cpp).
    struct Thread;

private:
    MirrorPump() = default;
    void StartThread(std::string leftover);
    FILE* out_ = nullptr;
    int pipeRead_ = -1;
    int drawBelow_ = 0;   // a frame goes out while the pipe holds no more
    std::shared_ptr<Thread> thread_;
};
