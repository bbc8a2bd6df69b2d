// The one write of a line on the host's log, and where a child's
// standard error goes.
#include "door/kit/host_log.h"

#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"

namespace kit {

namespace {
constexpr int kStandardError = 2;
}   // namespace

int HostLogFd(const Link* link) { return WhatStandardErrorIs(link) == StandardError::hostLog ? kStandardError : -1; }

void WriteHostLog(const Link* link, std::string_view line) {
    const int fd = HostLogFd(link);
    if (fd < 0) {
        return;
    }
    std::string whole(line);
    whole += '\n';
    // Nowhere else to tell it when this fails.
    WriteStandardError(whole);
}

void TellHost(std::string_view text, std::string_view unnamed) {
    const std::string_view name = doorControl.programName[0] != '\0' ? doorControl.programName : unnamed;
    WriteHostLog(CurrentLink(), std::string(name) + ": " + std::string(text));
}

int ChildErrorFd(const Link* link, bool console) {
    switch (WhatStandardErrorIs(link)) {
        case StandardError::hostLog:
            return kStandardError;
        case StandardError::terminal:
            return console ? kStandardError : -1;
        case StandardError::closed:
        case StandardError::callersLine:
            return -1;
    }
    return -1;
}

}   // namespace kit
