// The relay between the caller's link and a child program: the child on
// the link's own descriptor where it has one the child may use (serial, a
// raw socket; on Windows the socket's handle), otherwise on a channel whose bytes go through the link's
// Read and Write (the telnet layer, standard I/O), with the carrier, the
// time limit and the signals watched all the while.
#include "door/kit/child_relay.h"

#include <array>
#include <optional>
#include <string>

#include "door/kit/child_process.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"

namespace {

// How often the wait looks at the child and lets the kit check the time
// limit when nothing moves; a signal (the child's end among them) wakes it
// at once through the kit's wake-up pipe.
constexpr int kWaitTickMs = 500;

// Child on descriptors of its own: we only wait for it, letting the kit
// watch the carrier and the time limit meanwhile.
kit::ChildRun WaitForDirectChild(kit::ChildProcess child) {
    kit::ChildRun run;
    if (!child.Started()) {
        run.startError = child.StartError();
        run.status = 127;
        return run;
    }
    int tick = 5;
    for (;;) {
        if (const std::optional<int> status = child.Ended()) {
            run.status = *status;
            return run;
        }
        // Short programs (a missing file, a refused start) end at once;
        // look soon at first, then settle to the tick.
        kit::ChildProcess::Heard heard;
        child.Wait(tick, {}, heard);
        tick = tick * 2 < kWaitTickMs ? tick * 2 : kWaitTickMs;
        if (!kit::KitPoll()) {
            run.sessionEnds = true;
            run.status = child.Stop();
            return run;
        }
    }
}

kit::ChildRun RunDirect(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd) {
    kit::BlockingWhileChildRuns inBlocking(inFd);
    kit::BlockingWhileChildRuns outBlocking(outFd == inFd ? -1 : outFd);
    return WaitForDirectChild(kit::ChildProcess::Start(arguments, inFd, outFd, errorFd));
}

// The child on the caller's line itself, as the system's transfer programs
// take it (child_process.h).
kit::ChildRun RunOnLinkHandle(const std::vector<std::string>& arguments, int childFd, int errorFd) {
    kit::BlockingWhileChildRuns blocking(childFd);
    return WaitForDirectChild(kit::ChildProcess::StartOnLinkHandle(arguments, childFd, errorFd));
}

// The relay between the caller's link and the door's end of the child's
// channel.
struct Relay {
    Relay(kit::Link& callerLink, kit::ChildProcess& running) : link(callerLink), child(running) {}

    kit::Link& link;
    kit::ChildProcess& child;
    std::array<uint8_t, 16384> buffer{};
    std::string toChild;   // caller's bytes the child has not taken yet
    std::size_t toChildPos = 0;
    bool childOpen = true;   // the child's end of the channel is still open
    int closedTick = 5;

    bool HasPending() const { return toChildPos < toChild.size(); }
    void DropPending() {
        toChild.clear();
        toChildPos = 0;
    }
};

// How a turn of the relay came out.
enum class RelayStep { goOn, callerGone, sessionEnds, waitFailed };

// Sends what the child wrote and has not been relayed yet; false when the
// caller is gone.
bool DrainChild(Relay& relay) {
    for (;;) {
        const long n = relay.child.ReadOutput(relay.buffer.data(), relay.buffer.size());
        if (n <= 0) {
            return true;   // end of stream, or nothing more now
        }
        if (!relay.link.Write(relay.buffer.data(), static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

// True, with the run filled in, once the child has ended (or can no longer
// be waited for); false while it still runs.
bool ChildHasEnded(Relay& relay, kit::ChildRun& run) {
    const std::optional<int> status = relay.child.Ended();
    if (!status) {
        return false;
    }
    // Whatever it wrote before it ended still goes out.
    if (*status >= 0 && relay.childOpen && !DrainChild(relay)) {
        run.carrierLost = true;
    }
    run.status = *status;
    return true;
}

// The child's end while it is open, and the caller's link when the child
// has taken everything so far.
kit::ChildProcess::Watch WatchOf(const Relay& relay) {
    kit::ChildProcess::Watch watch;
    watch.channel = relay.childOpen;
    watch.channelTakes = relay.childOpen && relay.HasPending();
    // While the child has not taken the last bytes, leave the caller's
    // further bytes where they are; once it has closed its end, they are
    // the door's (a receiver's late end frame, which the door answers).
    if (relay.childOpen && !relay.HasPending()) {
        watch.linkFd = relay.link.PollFd();
    }
    return watch;
}

// Once the child has closed its end it is about to go; look sooner.
int NextRelayTick(Relay& relay) {
    if (relay.childOpen) {
        return kWaitTickMs;
    }
    const int tick = relay.closedTick;
    relay.closedTick = relay.closedTick * 2 < kWaitTickMs ? relay.closedTick * 2 : kWaitTickMs;
    return tick;
}

// Takes what the caller sent for the child; false when the caller is gone.
bool TakeFromCaller(Relay& relay) {
    long n = relay.link.Read(relay.buffer.data(), relay.buffer.size());
    if (n < 0) {
        return false;
    }
    if (n > 0) {
        relay.toChild.assign(reinterpret_cast<const char*>(relay.buffer.data()), static_cast<std::size_t>(n));
        relay.toChildPos = 0;
    }
    return true;
}

void GiveToChild(Relay& relay) {
    const long n = relay.child.WriteInput(reinterpret_cast<const uint8_t*>(relay.toChild.data()) + relay.toChildPos,
                                          relay.toChild.size() - relay.toChildPos);
    if (n > 0) {
        relay.toChildPos += static_cast<std::size_t>(n);
    } else if (n < 0) {
        relay.DropPending();   // the child stopped reading for good
    }
}

// Sends on what the child wrote; false when the caller is gone.
bool PassChildOutput(Relay& relay) {
    const long n = relay.child.ReadOutput(relay.buffer.data(), relay.buffer.size());
    if (n > 0) {
        return relay.link.Write(relay.buffer.data(), static_cast<std::size_t>(n));
    }
    if (n < 0) {
        relay.childOpen = false;   // it closed its end; wait for it to end
        relay.DropPending();
    }
    return true;
}

// One wait, and whatever it found moved on.
RelayStep RelayOnce(Relay& relay) {
    const kit::ChildProcess::Watch watch = WatchOf(relay);
    const bool wantCaller = watch.channel && !watch.channelTakes;
    kit::ChildProcess::Heard heard;
    if (!relay.child.Wait(NextRelayTick(relay), watch, heard)) {
        return RelayStep::waitFailed;
    }
    if (!kit::KitPoll()) {
        return RelayStep::sessionEnds;
    }
    // The child's side first: when it has closed its end, what the caller
    // sent meanwhile is not taken for it.
    if (watch.channel && relay.childOpen) {
        if (relay.HasPending()) {
            GiveToChild(relay);
        }
        if (heard.channelReadable && !PassChildOutput(relay)) {
            return RelayStep::callerGone;
        }
        if (heard.channelClosed && relay.childOpen) {
            if (!DrainChild(relay)) {
                return RelayStep::callerGone;
            }
            relay.childOpen = false;
            relay.DropPending();
        }
    }
    if (wantCaller && relay.childOpen && (relay.link.PollFd() < 0 || heard.link)) {
        if (!TakeFromCaller(relay)) {
            return RelayStep::callerGone;
        }
        if (relay.HasPending()) {
            GiveToChild(relay);
        }
    }
    return relay.link.CarrierPresent() ? RelayStep::goOn : RelayStep::callerGone;
}

// Child on a channel; its bytes go through the link's Read and Write.
kit::ChildRun RunRelayed(const std::vector<std::string>& arguments, kit::Link& link, int errorFd) {
    kit::ChildRun run;
    kit::ChildProcess child = kit::ChildProcess::StartOnChannel(arguments, errorFd);
    if (!child.Started()) {
        run.startError = child.StartError();
        run.status = 127;
        return run;
    }
    Relay relay{link, child};
    RelayStep step = RelayStep::goOn;
    while (step == RelayStep::goOn) {
        if (ChildHasEnded(relay, run)) {
            return run;
        }
        step = RelayOnce(relay);
    }
    run.carrierLost = step == RelayStep::callerGone;
    run.sessionEnds = step == RelayStep::sessionEnds;
    run.status = child.Stop();
    return run;
}

}   // namespace

namespace kit {

ChildRun RunChildOnLink(const std::vector<std::string>& arguments, Link* link, int errorFd) {
    if (arguments.empty() || arguments[0].empty()) {
        ChildRun run;
        run.status = 127;
        return run;
    }
    // SIGINT and SIGTERM stay the kit's: the child is stopped and the
    // session ends (the sysop's Ctrl-C on the console reaches the child too).
    if (link == nullptr) {
        return RunDirect(arguments, 0, 1, errorFd);
    }
    const int childFd = link->ChildFd();
    // The caller on the door's own stdin and stdout (often the host's pty)
    // is relayed too: lrzsz flushes its terminal as it ends, which on a
    // pty throws away the last bytes it wrote (ZMODEM's "OO"), and the
    // receiver then sends its end again after the program is gone.
    if (childFd >= 0) {
        link->LendToChild();
        return RunOnLinkHandle(arguments, childFd, errorFd);
    }
    return RunRelayed(arguments, *link, errorFd);
}

}   // namespace kit
