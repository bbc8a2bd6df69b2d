// Signals the session watches. The handlers only note the signal and wake
// the wait through a pipe; the kit acts on it from its own calls.
#pragma once

namespace kit {

void InstallSignalHandlers();
// Read end of the wake-up pipe, -1 before InstallSignalHandlers.
int SignalWakeFd();
// The first signal noted since the last call (SIGHUP, SIGTERM, SIGINT), or
// 0; drains the pipe.
int TakeSignal();
// True when a signal is waiting for TakeSignal (no system call).
bool SignalNoted();
// Child-process ends are noted too, for the shell's wait.
bool TakeChildEnded();

}  // namespace kit
