/*
 * Hands the terminal's restoration at exit to the curses console's RestoreCursesTerminal.
 */
#include "common/curses_console.h"
#include "door/kit/terminal_restore.h"

namespace kit {

void RestoreTerminalAtExit() { RestoreCursesTerminal(); }

}   // namespace kit
