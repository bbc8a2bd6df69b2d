// Windows: the console's control events as the kit's signals
// (kit_signals_windows.cpp). Ctrl-C and Ctrl-Break are SIGINT, the
// console window closing SIGHUP, the user logging off or the system
// shutting down SIGTERM; each is noted as a signal is on Unix and sets the
// manual-reset event behind SignalWakeFd() (a wait source), which
// TakeSignal resets.
#pragma once

namespace kit {

// The signal number a control event is noted as; 0 for one the kit leaves
// to Windows.
int SignalOfConsoleEvent(unsigned long controlType);
// What the installed handler does with an event, apart from the waiting
// Windows asks of a handler for the close, logoff and shutdown events (the
// process ends when the handler returns, so it waits there for the door's
// own end): true when the kit took the event.
bool NoteConsoleEvent(unsigned long controlType);

}   // namespace kit
