// What stops a run at its next step, the system's way
// (import_signals_posix.cpp, import_signals_windows.cpp).
#pragma once

namespace kstimp {

// POSIX: SIGHUP, SIGINT and SIGTERM noted for the run to stop at its next
// step; SIGPIPE and SIGXFSZ ignored, so that a full pipe or a file size
// limit is a failed write the run can undo. Windows: Ctrl-C and Ctrl-Break
// count as SIGINT, the console's closing, a log-off or a shut-down as
// SIGTERM (the system waits a few seconds for the run to roll back).
void InstallSignalHandlers();

// The signal that asked the run to stop, or 0.
int StopSignal();
// Notes one as if it had come (the test build's fault points).
void NoteStop(int signal);

}   // namespace kstimp
