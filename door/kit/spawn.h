// The spawn kit: runs the transfer program as a child with the caller's
// link as its stdin and stdout. POSIX needs no swapping; the door's memory
// simply stays where it is while the child runs. This is the door's side of
// it (spawn.cpp): the console handed over, what the host gets told, the
// session ended when the caller went meanwhile. The run itself is
// child_relay.h's, the process child_process.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/kit/child_relay.h"

// Memory types SwapSetup may be told about.
inline constexpr int16_t kSwapUseXms = 1;
inline constexpr int16_t kSwapUseEms = 2;

// Made once at start-up when swapping is on; only recorded here.
void SwapSetup(const char* swapDirectory, int16_t memoryTypes);

// Runs the program arguments[0] (found along PATH, no shell) with the
// arguments as given. Returns its exit status, 128 + the signal when a
// signal ended it, or -1 (errno set, the reason told on the sysop's
// standard error) when it could not be started. A carrier lost, a signal
// (SIGINT, SIGTERM) or the time limit while it runs stops the child and
// ends the session through the kit once the child is reaped. On standard
// I/O links the child gets KSTDSZ_ESCAPE=1 in its environment (escape
// every control character) unless KSTREAD_8BIT_CLEAN=yes says the host
// passes bytes unchanged, or KSTDSZ_ESCAPE is set already.
int SwapRunCommand(const char* swapDirectory, const std::vector<std::string>& arguments);
// The same without swapping (what the DOS door did through the command
// processor); on POSIX the two are one run.
int RunCommand(const std::vector<std::string>& arguments);
// The door's stderr (2) when it is the sysop's to read: the local console's
// terminal, or a file or pipe the host keeps as its log. -1 when it is the
// caller's line or a terminal no console of ours is on.
int SysopErrorFd();

namespace kit {

// What SwapSetup recorded, for the tests.
const std::string& SwapDirectoryForTests();
int16_t SwapMemoryTypesForTests();

}   // namespace kit
