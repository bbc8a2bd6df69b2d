// The test build's fault points: one point, one action, from --fault.
#include "kstimp/fault_points.h"

#include <signal.h>

namespace kstimp {

namespace {

// Set together with faultSignal, so a later accepted request replaces both.
std::string faultPoint;
int faultSignal = 0;   // 0: fail the work as on a full disk
long today = 0;

}   // namespace

bool HaveFaultPoints() { return true; }

bool SetFault(const std::string& request) {
    const std::size_t equals = request.find('=');
    // The first '=' splits the request: staged-2=kill gives the point staged-2 and SIGKILL, while
    // =kill names no point.
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::string action = request.substr(equals + 1);
    if (action == "kill") {
        faultSignal = SIGKILL;
    } else if (action == "hup") {
        faultSignal = SIGHUP;
    } else if (action == "int") {
        faultSignal = SIGINT;
    } else if (action == "term") {
        faultSignal = SIGTERM;
    } else if (action == "stop") {
        faultSignal = SIGSTOP;
    } else if (action == "full") {
        faultSignal = 0;
    } else {
        return false;
    }
    // Set last, so a refused request leaves the earlier point and signal as they were.
    faultPoint = request.substr(0, equals);
    return true;
}

bool SetToday(const std::string& date) {
    if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Eight digits are at most 99999999, which fits even a 32-bit long.
    today = std::stol(date);
    return true;
}

long TodayOverride() { return today; }

bool FaultAt(const std::string& point) {
    if (point != faultPoint) {
        return false;
    }
    if (faultSignal != 0) {
        ::raise(faultSignal);
        // Reached after a handled signal, or SIGSTOP once continued; the work has not failed, and
        // Import::Point checks for a stop next.
        return false;
    }
    return true;
}

}   // namespace kstimp
