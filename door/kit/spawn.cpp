// The door's policy for the transfer program: the caller's output flushed
// first, escaping asked for where the host's standard I/O is not 8-bit
// clean, the console handed over while it runs, its complaints kept for the
// sysop, and the session ended when the caller went or the kit said so
// meanwhile. How the child reaches the caller is child_relay.cpp's.
#include "door/kit/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <string>

#include "door/kit/child_process.h"
#include "door/kit/door_kit.h"
#include "door/kit/host_log.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"

namespace {

std::string swapDirectory;
int16_t swapMemoryTypes = 0;

}   // namespace

void SwapSetup(const char* directory, int16_t memoryTypes) {
    swapDirectory = directory != nullptr ? directory : "";
    swapMemoryTypes = memoryTypes;
}

namespace kit {

const std::string& SwapDirectoryForTests() { return swapDirectory; }

int16_t SwapMemoryTypesForTests() { return swapMemoryTypes; }

}   // namespace kit

int SysopErrorFd() { return kit::ChildErrorFd(kit::CurrentLink(), kit::HasLocalConsole()); }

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

}   // namespace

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
