// Whether standard error is the host's log, and the one write of a line
// there.
#include "door/kit/host_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link_choice.h"

namespace kit {

namespace {

// Standard error reaches the caller (a stdio door whose stderr is the
// caller's pty or pipe, or the caller's socket or serial line itself).
bool StderrIsCallersLine(const Link* link) {
    if (link == nullptr) {
        return false;
    }
    if (link->Kind() == LinkKind::stdio) {
        return SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO);
    }
    return SameFile(STDERR_FILENO, link->PollFd()) || SameFile(STDERR_FILENO, link->ChildFd());
}

}   // namespace

StandardError WhatStandardErrorIs(const Link* link) {
    struct stat info {};
    const bool open = ::fstat(STDERR_FILENO, &info) == 0;
    return StandardErrorFrom(open, open && StderrIsCallersLine(link), open && ::isatty(STDERR_FILENO) != 0);
}

int HostLogFd(const Link* link) { return WhatStandardErrorIs(link) == StandardError::hostLog ? STDERR_FILENO : -1; }

void WriteHostLog(const Link* link, std::string_view line) {
    const int fd = HostLogFd(link);
    if (fd < 0) {
        return;
    }
    std::string whole(line);
    whole += '\n';
    // Nowhere else to tell it when this fails.
    [[maybe_unused]] ssize_t n = ::write(fd, whole.data(), whole.size());
}

void TellHost(std::string_view text, std::string_view unnamed) {
    const std::string_view name = doorControl.programName[0] != '\0' ? doorControl.programName : unnamed;
    WriteHostLog(CurrentLink(), std::string(name) + ": " + std::string(text));
}

int ChildErrorFd(const Link* link, bool console) {
    switch (WhatStandardErrorIs(link)) {
        case StandardError::hostLog:
            return STDERR_FILENO;
        case StandardError::terminal:
            return console ? STDERR_FILENO : -1;
        case StandardError::closed:
        case StandardError::callersLine:
            return -1;
    }
    return -1;
}

}   // namespace kit
