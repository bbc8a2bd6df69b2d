// The sysop's shell (Alt-J): the caller is asked to wait, the system's
// shell ($SHELL or /bin/sh; %COMSPEC% or cmd.exe on Windows) runs on the
// local console, and the console comes back. The carrier is watched all
// the while.
#include "door/kit/child_process.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_output.h"
#include "door/kit/kit_session.h"
#include "door/kit/kit_signals.h"
#include "door/kit/sysop.h"

namespace kit {

namespace {
constexpr std::string_view kShellWaitText =
    "\r\nThe sysop has stepped out to the system shell for a moment.  Please wait...\r\n";
// The same child path as the transfer program: the shell gets the console
// and nothing else of the door's (no caller socket, no pipes).
ChildProcess StartShell() { return ChildProcess::StartOnConsole({SystemShell()}); }

// Waits for the shell to end; false when the caller dropped meanwhile.
bool WaitForShell(ChildProcess& shell) {
    Session& s = TheSession();
    for (;;) {
        if (shell.Ended()) {
            return true;
        }
        ChildProcess::Watch watch;
        watch.linkFd = s.link->PollFd();
        ChildProcess::Heard heard;
        // Without a wake-up pipe (never in a real session) look again soon.
        shell.Wait(SignalWakeFd() >= 0 ? -1 : 200, watch, heard);
        TakeChildEnded();
        uint8_t buffer[256];
        // What the caller types meanwhile is not for the door.
        const bool dropped = s.link->Read(buffer, sizeof buffer) < 0 || !s.link->CarrierPresent() || !KitPoll();
        if (dropped) {
            shell.HangUp();
            return false;
        }
    }
}
}   // namespace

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
        ChildProcess shell = StartShell();
        callerStayed = !shell.Started() || WaitForShell(shell);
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

}   // namespace kit
