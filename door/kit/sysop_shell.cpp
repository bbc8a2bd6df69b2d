// The sysop's shell (Alt-J): the caller is asked to wait, $SHELL (or
// /bin/sh) runs on the local console, and the console comes back. The
// carrier is watched all the while.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "door/kit/door_kit.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"
#include "door/kit/kit_signals.h"
#include "door/kit/poll_set.h"
#include "door/kit/spawn.h"
#include "door/kit/sysop.h"

namespace kit {

namespace {
constexpr std::string_view kShellWaitText =
    "\r\nThe sysop has stepped out to the system shell for a moment.  Please wait...\r\n";
constexpr const char* kDefaultShell = "/bin/sh";

// The same child path as the transfer program: the shell gets the console's
// terminal and nothing else of the door's (no caller socket, no pipes).
pid_t StartShell() {
    const char* shell = std::getenv("SHELL");
    if (shell == nullptr || *shell == '\0') {
        shell = kDefaultShell;
    }
    return StartChild({shell}, STDIN_FILENO, STDOUT_FILENO, STDOUT_FILENO);
}

// Waits for the shell to end; false when the caller dropped meanwhile.
bool WaitForShell(pid_t pid) {
    Session& s = TheSession();
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        PollSet set;
        set.Add(s.link->PollFd());
        set.Add(SignalWakeFd());
        // Without a wake-up pipe (never in a real session) look again soon.
        set.Wait(SignalWakeFd() >= 0 ? -1 : 200);
        TakeChildEnded();
        uint8_t buffer[256];
        // What the caller types meanwhile is not for the door.
        const bool dropped = s.link->Read(buffer, sizeof buffer) < 0 || !s.link->CarrierPresent() || !KitPoll();
        if (dropped) {
            kill(pid, SIGHUP);
            waitpid(pid, &status, 0);
            return false;
        }
    }
}
}  // namespace

void RunSysopShell() {
    Session& s = TheSession();
    const ScreenSnapshot before = BeginSysopFunction(doorControl.beforeShellHook);
    DisplayInColour(kShellWaitText, 0x0F);
    Present();
    SuspendConsole();
    bool callerStayed = true;
    {
        // Ctrl-C in the shell reaches the door's process group too.
        ParentIgnoresInterrupts ignoreInterrupts;
        const pid_t pid = StartShell();
        callerStayed = pid < 0 || WaitForShell(pid);
    }
    ResumeConsole();
    if (!callerStayed) {
        if (s.link && !s.link->CarrierPresent()) {
            s.carrierLost = true;
        }
        if (s.pendingEnd == 0) {
            s.pendingEnd = kExitCarrierLost;
        }
        ActOnPendingEnd();
        return;
    }
    EndSysopFunction(doorControl.afterShellHook, before);
}

}  // namespace kit
