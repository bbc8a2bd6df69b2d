// Windows: what the kit's waits wait on. The waits name what they listen to
// by small numbers, as descriptors are named on Unix (Link::PollFd,
// Console::InputFd, SignalWakeFd, ChildProcess::Watch::linkFd); on Windows
// each such number stands for a wait source: a handle to wait on and a check
// of what is ready now. PollSet's Windows file waits on the handles and
// asks the checks.
#pragma once

#include <windows.h>

namespace kit {

struct WaitSource {
    // Signalled while the source may be ready: an event, the console's input
    // handle, a process. A check that finds nothing ready after a wake-up
    // sends the wait back to sleep.
    HANDLE handle = nullptr;
    // What is ready now, as poll()'s bits (POLLIN, POLLOUT, POLLHUP,
    // POLLERR) among those asked for; never blocks. May restart the work
    // that signals the handle (an overlapped read) before it returns.
    short (*ready)(void* context, short events) = nullptr;
    void* context = nullptr;
};

// The smallest number a wait source gets: far above any CRT descriptor, so
// the two are never taken for each other.
inline constexpr int kFirstWaitSource = 1 << 20;

// Registers a source; its number (kFirstWaitSource or more) is valid until
// RemoveWaitSource. Safe from any thread.
int AddWaitSource(const WaitSource& source);
void RemoveWaitSource(int number);
// The source of a number; false when none is registered under it.
bool FindWaitSource(int number, WaitSource& out);

}   // namespace kit
