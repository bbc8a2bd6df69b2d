// The console's keys on Unix: the terminal's descriptor itself.
#include "common/curses_console.h"
#include "door/kit/console.h"

namespace kit {

int TerminalConsole::WatchInput(const CursesConsole& curses) { return curses.InputFd(); }

void TerminalConsole::UnwatchInput(int) {}

}   // namespace kit
