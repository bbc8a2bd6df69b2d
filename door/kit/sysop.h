// The sysop's functions beside a caller: chat (Alt-C) and the shell (Alt-J).
#pragma once

#include "door/kit/local_screen.h"

namespace kit {

void RunSysopChat();
void RunSysopShell();
// Both screens as they were before chat or shell, for when the door set no
// after-hook to redraw them itself.
struct ScreenSnapshot {
    LocalScreen local;
    LocalScreen caller;
};
ScreenSnapshot TakeSnapshot();
void RestoreSnapshot(const ScreenSnapshot& snapshot);
// Around chat and the shell: the door's before-hook, both screens kept and
// a warning taken away; then the caller's idle clock started again and the
// door's after-hook, or the kept screens put back.
ScreenSnapshot BeginSysopFunction(void (*beforeHook)());
void EndSysopFunction(void (*afterHook)(), const ScreenSnapshot& before);

}   // namespace kit
