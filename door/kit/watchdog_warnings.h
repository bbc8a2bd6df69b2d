// What the session does when a watchdog fires: a warning over the bottom
// row of both screens that is taken away again, or the end. The arithmetic
// is watchdogs.h's.
#pragma once

#include <cstdint>

namespace kit {

// Acts on what is due; the next deadline for the wait (-1: none).
void RunWatchdogs();
int64_t NextWatchdogDeadline();
// Takes the warning away (the caller's bottom row redrawn).
void RemoveWarning();

}   // namespace kit
