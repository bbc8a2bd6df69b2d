#include "common/curses_console.h"
#include "door/kit/terminal_restore.h"

namespace kit {

// Also the console control handler's last call before it ends the process
// (a second event while the first is acted on): the sysop's buffer and
// input mode back, with nothing of the console face's that its own thread
// may be changing.
void RestoreTerminalAtExit() { RestoreCursesTerminalFromSignal(); }

}   // namespace kit
