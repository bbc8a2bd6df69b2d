// The session as the kit's parts beside the frame (the links' choice, the
// spawn of a child program) see it, the host's log among it.
#pragma once

#include <string_view>

#include "door/kit/host_log.h"
#include "door/kit/link.h"
#include "door/kit/local_screen.h"

namespace kit {

// The caller's link, or nullptr in a local session.
Link* CurrentLink();
// Sends what is buffered for the caller now.
void FlushCallerOutput();
// Flush to the link and draw the console: the end of one screen change.
void Present();
// The caller's name as the drop file gave it, whole (doorControl.callerName
// holds no more than its first 63 bytes); empty in a local session.
std::string_view CallerWholeName();
// True when the sysop has a local console (a terminal) beside the caller.
bool HasLocalConsole();
// Hands the sysop's terminal over to a child program and takes it back
// (ncurses off and on again, the local screen redrawn).
void SuspendConsole();
void ResumeConsole();
// Lets the kit do its checks (carrier, time, sysop keys) while a child runs;
// returns false when the session has to end.
bool KitPoll();
// After KitPoll said false (and the child is stopped): ends the session with
// the errorlevel that was due. Any later Door... call does the same.
void ActOnPendingEnd();

// The local screen model.
const LocalScreen& LocalScreenModel();

}   // namespace kit
