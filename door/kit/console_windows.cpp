// The console's keys on Windows: a wait source of the console's input
// handle, which is signalled while input records wait; the check says
// POLLIN while there are any and a hang-up once the handle fails.
#include <io.h>
#include <winsock2.h>
#include <windows.h>

#include "common/curses_console.h"
#include "door/kit/console.h"
#include "door/kit/wait_sources.h"

namespace kit {
namespace {

short ConsoleInputReady(void* context, short events) {
    DWORD count = 0;
    if (!::GetNumberOfConsoleInputEvents(static_cast<HANDLE>(context), &count)) {
        return POLLHUP | POLLERR;
    }
    return count > 0 ? static_cast<short>(events & POLLIN) : 0;
}

}   // namespace

int TerminalConsole::WatchInput(const CursesConsole& curses) {
    const auto input = reinterpret_cast<HANDLE>(::_get_osfhandle(curses.InputFd()));
    return AddWaitSource({input, ConsoleInputReady, input});
}

void TerminalConsole::UnwatchInput(int input) {
    if (input >= kFirstWaitSource) {
        RemoveWaitSource(input);
    }
}

}   // namespace kit
