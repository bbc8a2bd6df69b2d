#include "door/kit/terminal_restore.h"

namespace kit {

void RestoreTerminalAtExit() {}

}   // namespace kit
