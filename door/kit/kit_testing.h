// The test seams: a session without a drop file or a console, local keys
// pushed in, an exit that returns to the test.
#pragma once

#include <cstdint>
#include <memory>

#include "door/kit/link.h"

namespace kit {

// Starts a session on the given link without a drop file or a console, as
// DoorInitialise would for a caller at callerBps with screenLength rows.
// A later DoorInitialise keeps this session.
void InstallTestSession(std::unique_ptr<Link> link, uint32_t callerBps, int16_t screenLength);
// Puts a console (a virtual one) beside the test session, with the status
// line on when the session has a caller, as DoorInitialise would.
class Console;
void InstallTestConsole(std::unique_ptr<Console> console);
// Local keys as the console would queue them: scan code * 256 + character.
void PushLocalKey(uint16_t key);
// DoorExit calls this (after its hook and flush) instead of ending the
// process. It must not return; tests throw from it.
void SetExitHandlerForTests(void (*handler)(int errorlevel));
// Ends the test session and puts the kit back to its first state.
void ResetForTests();

}   // namespace kit
