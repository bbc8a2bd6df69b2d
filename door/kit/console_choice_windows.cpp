// Whether the sysop's console may open beside the caller's link, on
// Windows. A Windows host hands its door the caller's socket, never a
// terminal: the caller is never on the door's console, so the console
// opens wherever the door has a real one (a console window whose input
// is the console's own) and the sysop has not switched it off. A door
// started without a console, or with its input redirected from a file or
// a pipe, has nobody at a keyboard to draw for.
#include <windows.h>

#include "door/kit/link_choice.h"

namespace kit {

namespace {

bool HasRealConsole() {
    if (GetConsoleWindow() == nullptr) {
        return false;
    }
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

}   // namespace

bool ConsoleMayOpen(Link* /*link: never on the console here*/) { return !ConsoleSwitchedOff() && HasRealConsole(); }

}   // namespace kit
