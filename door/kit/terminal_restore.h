// The sysop's terminal put back as the process ends however it ends: an
// exit handler the session installs at its start.
#pragma once

namespace kit {

// Unix: the curses console's terminal modes. Windows: the sysop's screen
// buffer and input mode, which the console's close puts back too; this is
// for the exits that close nothing (the control handler's _exit).
void RestoreTerminalAtExit();

}   // namespace kit
