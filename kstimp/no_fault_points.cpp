// The program sysops run: no point of a run can be reached from outside.
#include "kstimp/fault_points.h"

namespace kstimp {

bool HaveFaultPoints() { return false; }
bool SetFault(const std::string&) { return false; }
bool FaultAt(const std::string&) { return false; }
bool SetToday(const std::string&) { return false; }
long TodayOverride() { return 0; }

}   // namespace kstimp
