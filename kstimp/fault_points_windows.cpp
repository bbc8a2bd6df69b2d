// The test build's fault points on Windows, which has no signals to send:
// "kill" ends the process at once (TerminateProcess, as a kill -9 would),
// "int", "term" and "hup" note the stop as the console's handler would,
// "full" fails the work as on a full disk. There is no "stop".
#include "kstimp/fault_points.h"

#include <windows.h>

#include "kstimp/import_signals.h"

namespace kstimp {

namespace {

enum class Action { none, kill, note, full };

std::string faultPoint;
Action faultAction = Action::none;
int faultSignal = 0;
long today = 0;

// What a killed process's status is on Unix (128 + SIGKILL).
constexpr UINT kKilledStatus = 137;

}   // namespace

bool HaveFaultPoints() { return true; }

bool SetFault(const std::string& request) {
    const std::size_t equals = request.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::string action = request.substr(equals + 1);
    if (action == "kill") {
        faultAction = Action::kill;
    } else if (action == "hup" || action == "int" || action == "term") {
        faultAction = Action::note;
        faultSignal = action == "hup" ? 1 : action == "int" ? 2 : 15;
    } else if (action == "full") {
        faultAction = Action::full;
    } else {
        return false;
    }
    faultPoint = request.substr(0, equals);
    return true;
}

bool SetToday(const std::string& date) {
    if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    today = std::stol(date);
    return true;
}

long TodayOverride() { return today; }

bool FaultAt(const std::string& point) {
    if (point != faultPoint) {
        return false;
    }
    switch (faultAction) {
        case Action::kill:
            ::TerminateProcess(::GetCurrentProcess(), kKilledStatus);
            return false;
        case Action::note:
            NoteStop(faultSignal);
            return false;
        case Action::full:
            return true;
        case Action::none:
            break;
    }
    return false;
}

}   // namespace kstimp
