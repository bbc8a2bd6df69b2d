// Which link the caller is on, and whether the sysop's console may open
// beside it (link_choice.cpp, console_choice.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "door/kit/drop_file.h"
#include "door/kit/link.h"

namespace kit {

// Chooses and opens the caller's link from the drop file, the environment
// (KSTREAD_LINK) and what the process was handed (link_choice_posix.cpp,
// link_choice_windows.cpp). On Unix a drop file always has a caller on a
// line, even one that says local. nullptr with error set when no link can
// be opened; nullptr with error empty (Windows only, where a door has no
// standard I/O caller) when the drop file says the sysop is at the console:
// a local session.
std::unique_ptr<Link> ChooseLink(const DropFileInfo& info, std::string& error);
// The optional word after the drop file on the command line (Synchronet's
// %P): raw, ssh, rlogin (a socket without the telnet layer) or telnet, in
// any case. IsLinkWord tells a word from a port address.
bool IsLinkWord(std::string_view word);
void SetLinkWord(std::string_view word);
// The rest is Unix's (console_choice_posix.cpp); Windows has ConsoleMayOpen
// and ConsoleSwitchedOff only.
//
// fd is a terminal that is the door's own: its controlling terminal (by
// session or, where the system tells it, by the device behind /dev/tty),
// or the terminal on its standard input, output or error.
bool IsOwnTerminal(int fd);

// Standard input is a terminal the host made for this door: its
// controlling terminal, of a session the door leads (forkpty). The caller
// is on it, whatever socket the drop file names.
bool StdioIsCallersTerminal();
// Standard input and output are one terminal of a sysop's own session: the
// door's controlling terminal, in a session the door neither leads nor
// shares the leader's process group of. Only there may a console open.
bool StdioIsSysopsTerminal();

// KSTREAD_CONSOLE=off: no sysop console at all.
bool ConsoleSwitchedOff();
// The sysop's console opens only on a terminal no caller is on: never with
// standard I/O, never on a terminal the host made for the door, never when
// the serial line is the door's own terminal, never with
// KSTREAD_CONSOLE=off. nullptr is LOCAL.
bool ConsoleMayOpen(Link* link);
// a and b are one open file (one terminal, however it was opened).
bool SameFile(int a, int b);

}   // namespace kit
