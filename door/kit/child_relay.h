// A child program run for the caller: its standard input and output reach
// the caller's link, directly or through the kit's relay (child_relay.cpp).
#pragma once

#include <string>
#include <vector>

namespace kit {

class Link;

struct ChildRun {
    int status = -1;            // as SwapRunCommand returns it
    bool carrierLost = false;   // the caller went away; the child was stopped
    // The kit found the session over (time up, a signal, DCD down); the
    // child was stopped and the kit ends the session at its next call.
    bool sessionEnds = false;
    // Not 0: the program could not be started (this errno; status 127), and
    // the reason was told on errorFd.
    int startError = 0;
};

// The run itself, on a given link (nullptr: the door's own stdin and
// stdout). errorFd is the child's stderr, -1 for /dev/null. Leaves no
// zombie and does not end the session; SwapRunCommand does that.
ChildRun RunChildOnLink(const std::vector<std::string>& arguments, Link* link, int errorFd);

}   // namespace kit
