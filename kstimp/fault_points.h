// Named points of a run ("claimed", "staged-2", "switching-0", ...). In
// the program sysops run they do nothing at all: nothing a sysop's
// environment or command line holds can stop a run at one. The test build
// (the kstimp-faults target, never installed) takes --fault POINT=ACTION
// (and --today, to pin the date)
// and there kills the run, signals it, or makes the work at the point fail
// as a full disk would, so that the tests reach every point from outside.
#pragma once

#include <string>

namespace kstimp {

// The test build's --fault: false when request is no POINT=ACTION (kill, hup,
// int, term, stop, full). "stop" sends SIGSTOP, so that a test can act at
// the point (swap a file, drop an archive) and let the run go on.
bool SetFault(const std::string& request);

// The test build's --today YYYYMMDD: the host's today, for the date rules;
// false when malformed. TodayOverride() is 0 when none was set.
bool SetToday(const std::string& date);
long TodayOverride();

// Whether the program was built with fault points that SetFault sets.
bool HaveFaultPoints();

// At point: a set kill or signal happens here; true when the work at the
// point is to fail as on a full disk.
bool FaultAt(const std::string& point);

}   // namespace kstimp
