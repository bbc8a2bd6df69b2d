// The transfer program as a child process. The child talks to the caller
// through the link: on the link's own descriptor where it has one the child
// may use (standard I/O, serial), otherwise through a channel whose bytes
// the kit relays through the link (the telnet layer), watching the carrier
// meanwhile.
#include "door/kit/spawn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <array>
#include <string>

#include "door/kit/child_process.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"
#include "door/kit/link_choice.h"

namespace {

std::string swapDirectory;
int16_t swapMemoryTypes = 0;

// How often the wait looks at the child and lets the kit check the time
// limit when nothing moves; a signal (the child's end among them) wakes it
// at once through the kit's wake-up pipe.
constexpr int kWaitTickMs = 500;

// Child on descriptors of its own: we only wait for it, letting the kit
// watch the carrier and the time limit meanwhile.
kit::ChildRun RunDirect(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd) {
    kit::ChildRun run;
    kit::BlockingWhileChildRuns inBlocking(inFd);
    kit::BlockingWhileChildRuns outBlocking(outFd == inFd ? -1 : outFd);
    kit::ChildProcess child = kit::ChildProcess::Start(arguments, inFd, outFd, errorFd);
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

// The relay between the caller's link and the door's end of the child's
// channel.
struct Relay {
    Relay(kit::Link& callerLink, kit::ChildProcess& running) : link(callerLink), child(running) {}

    kit::Link& link;
    kit::ChildProcess& child;
    std::array<uint8_t, 16384> buffer{};
    std::string toChild;          // caller's bytes the child has not taken yet
    std::size_t toChildPos = 0;
    bool childOpen = true;        // the child's end of the channel is still open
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

}  // namespace

void SwapSetup(const char* directory, int16_t memoryTypes) {
    swapDirectory = directory != nullptr ? directory : "";
    swapMemoryTypes = memoryTypes;
}

namespace kit {

const std::string& SwapDirectoryForTests() { return swapDirectory; }

int16_t SwapMemoryTypesForTests() { return swapMemoryTypes; }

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
        return RunDirect(arguments, childFd, childFd, errorFd);
    }
    return RunRelayed(arguments, *link, errorFd);
}

}  // namespace kit

int SysopErrorFd() {
    struct stat info {};
    if (::fstat(2, &info) != 0) return -1;
    if (isatty(2)) return kit::HasLocalConsole() ? 2 : -1;
    return kit::StderrIsCallersLine(kit::CurrentLink()) ? -1 : 2;
}

namespace {

constexpr const char* kEscapeSetting = "KSTDSZ_ESCAPE";
constexpr const char* kCleanSetting = "KSTREAD_8BIT_CLEAN";

bool SettingIsYes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    const std::string_view v(value);
    return v == "1" || v == "yes" || v == "YES" || v == "Yes" || v == "on" || v == "true";
}

// A host's standard I/O is often not 8-bit clean (a bridge that decodes
// the door's output as text and turns LF into CR LF): there the transfer
// front is asked to escape every control character (kstdsz: sz -e), unless
// the sysop says the host passes bytes unchanged. Sockets and serial lines
// carry bytes as they are. What the child sees only; the door's own
// environment is put back afterwards.
class EscapeForHost {
public:
    explicit EscapeForHost(const kit::Link* link) {
        if (link == nullptr || link->Kind() != kit::LinkKind::stdio || SettingIsYes(kCleanSetting)) {
            return;
        }
        const char* old = std::getenv(kEscapeSetting);
        if (old != nullptr) {
            return;   // the sysop's own choice stands
        }
        set_ = kit::SetChildEnvironment(kEscapeSetting, "1");
    }
    ~EscapeForHost() {
        if (set_) kit::UnsetChildEnvironment(kEscapeSetting);
    }
    EscapeForHost(const EscapeForHost&) = delete;
    EscapeForHost& operator=(const EscapeForHost&) = delete;

private:
    bool set_ = false;
};

}  // namespace

int RunCommand(const std::vector<std::string>& arguments) {
    kit::FlushCallerOutput();
    const EscapeForHost escape(kit::CurrentLink());
    // The child's complaints are for the sysop (the console, or the host's
    // log on standard error), never for the caller.
    const bool console = kit::HasLocalConsole();
    const int errorFd = SysopErrorFd();
    if (console) {
        kit::SuspendConsole();
    }
    kit::ChildRun run = kit::RunChildOnLink(arguments, kit::CurrentLink(), errorFd);
    if (console) {
        kit::ResumeConsole();
    }
    if (run.carrierLost) {
        // A write that gave up on a caller who does not read: the end that
        // came meanwhile (time up, inactivity, a signal) is the one.
        kit::ActOnPendingEnd();
        DoorExit(kExitCarrierLost, false);
    }
    if (run.sessionEnds) {
        // A signal, the time limit or DCD: the child is stopped, so the
        // session ends now, not after the menus have come back.
        kit::ActOnPendingEnd();
    }
    if (run.startError != 0) {
        errno = run.startError;
        return -1;
    }
    return run.status;
}

int SwapRunCommand(const char* /*swapDirectory*/, const std::vector<std::string>& arguments) {
    return RunCommand(arguments);
}
