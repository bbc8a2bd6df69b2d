// Signals the session watches. The handlers only note the signal and wake
// the wait through a pipe; the kit acts on it from its own calls
// (kit_signals_posix.cpp). On Windows the console's control events stand
// for them (kit_signals_windows.h), and an event is the wake-up.
#pragma once

namespace kit {

void InstallSignalHandlers();
// Read end of the wake-up pipe (Windows: the wake-up event's wait source),
// -1 before InstallSignalHandlers.
int SignalWakeFd();
// The first signal noted since the last call (SIGHUP, SIGTERM, SIGINT), or
// 0; drains the pipe.
int TakeSignal();
// The signal last taken did not end the session (the console's terminal hung
// up beside a caller): a later one is a new signal, not a second one.
void SignalActedOn();
// The signal last taken came from the system, not from a process: a
// terminal's hang-up (the controlling terminal's SIGHUP).
bool SignalFromTerminal();
// True when a signal is waiting for TakeSignal (no system call).
bool SignalNoted();
// Child-process ends are noted too, for the shell's wait (Unix: SIGCHLD;
// always false on Windows, where a wait watches the process's handle).
bool TakeChildEnded();

}   // namespace kit
