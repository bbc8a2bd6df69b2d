// The door's entry and the pieces of its start-up and shut-down that the
// tests reach on their own.
#pragma once

#include <cstdint>
#include <string_view>

// What DetectMultitasker found, as the DOS door numbered it.
enum class Multitasker : int16_t {
    plainDos = 0,
    os2 = 1,
    desqview = 2,
    windowsStandard = 3,   // real or standard mode
    windowsEnhanced = 4,
};

// Finds the host and sets idleFlags from it. A POSIX host multitasks
// pre-emptively, like OS/2, so it reports os2 and idleFlags becomes 6.
Multitasker DetectMultitasker();
uint16_t IdleFlagsFor(Multitasker host);

// The port address of the command line: each character up to the end or a
// blank shifts the value one hex digit and adds its low four bits, plus 9
// when its 0x40 bit is set. Nothing is rejected.
uint16_t ParseHexAddress(std::string_view text);
// "2F8,3": the address before the comma, the decimal IRQ after it (0
// without a comma).
void ParsePortArgument(std::string_view text, uint16_t& address, int16_t& irq);

// The status-line texts, 78 and 79 characters.
extern const std::string_view kStatusTitleText;
extern const std::string_view kStatusKeysText;

// Puts the caller's terminal back and ends the session with errorlevel 0.
[[noreturn]] void ShutDown();

// The whole program. Returns the errorlevel of a failure that comes before
// the door kit is up; every later end goes through DoorExit.
int KstreadMain(int argc, char** argv);
