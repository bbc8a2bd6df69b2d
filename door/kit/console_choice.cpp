// The sysop's own switch for the console, read alike on every system.
#include <cstdlib>
#include <cstring>

#include "door/kit/link_choice.h"

namespace kit {

bool ConsoleSwitchedOff() {
    const char* setting = std::getenv("KSTREAD_CONSOLE");
    return setting != nullptr && std::strcmp(setting, "off") == 0;
}

}   // namespace kit
