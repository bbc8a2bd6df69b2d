// The sysop's terminal put back as the process ends however it ends: an
// exit handler the session installs at its start.
#pragma once

namespace kit {

// Unix: the curses console's terminal modes. Windows: nothing here; the
// Win32 console's face puts its modes back as the session's console
// closes, which the session's end and the process's exit both do.
void RestoreTerminalAtExit();

}   // namespace kit
