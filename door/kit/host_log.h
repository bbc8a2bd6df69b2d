// The host's log: where a line the door has for the sysop goes when it is
// not on the console. Hosts give their doors a file or a pipe as standard
// error and keep it; that is the log. Standard error that is the caller's
// line is never the log, and neither is a terminal: that is somebody's
// screen (the console's, the caller's, or one the door cannot tell from a
// caller's, which is why no console opens there). Every line for the
// host's log is decided here, by one rule.
#pragma once

#include <string_view>

namespace kit {

class Link;

// What the door's standard error is.
enum class StandardError { closed, callersLine, terminal, hostLog };

// The rule, over what was found of standard error.
constexpr StandardError StandardErrorFrom(bool open, bool callersLine, bool terminal) {
    if (!open) return StandardError::closed;
    if (callersLine) return StandardError::callersLine;
    if (terminal) return StandardError::terminal;
    return StandardError::hostLog;
}

// What this process's standard error is beside the caller's link (nullptr
// in a local session).
StandardError WhatStandardErrorIs(const Link* link);
// Standard error (2) when it is the host's log beside link, else -1.
int HostLogFd(const Link* link);
// The line and a newline on the host's log beside link, in one write;
// nothing where there is no log.
void WriteHostLog(const Link* link, std::string_view line);
// "name: text" on the host's log beside the session's link; name is the
// door's (DoorControl::programName), or unnamed while it has none.
void TellHost(std::string_view text, std::string_view unnamed = "kstread");

// A child program's standard error: the host's log, or the console's
// terminal while the console is handed over to the child (console: there
// is one); -1 (the null device) otherwise.
int ChildErrorFd(const Link* link, bool console);

// One write of bytes to standard error (host_log_posix.cpp,
// host_log_windows.cpp); false when not all of it went.
bool WriteStandardError(std::string_view bytes);

}   // namespace kit
