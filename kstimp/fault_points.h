// Named points of a run ("claimed", "staged-2", "switching-0", ...). In
// the program sysops run they do nothing at all: nothing a sysop's
// environment or command line holds can stop a run at one. The test build
// (the kstimp-faults target, never installed) takes --fault POINT=ACTION
// and there kills the run, signals it, or makes the work at the point fail
// as a full disk would, so that the tests reach every point from outside.
#pragma once

#include <string>

namespace kstimp {

// The test build's --fault: false when spec is no POINT=ACTION (kill, hup,
// int, term, full).
bool SetFault(const std::string& spec);

// Whether the program was built with fault points that SetFault sets.
bool HaveFaultPoints();

// At point: a set kill or signal happens here; true when the work at the
// point is to fail as on a full disk.
bool FaultAt(const std::string& point);

}  // namespace kstimp
