// What standard error is on Unix, and the write of a line there.
#include <sys/stat.h>
#include <unistd.h>

#include "door/kit/host_log.h"
#include "door/kit/link.h"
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

bool WriteStandardError(std::string_view bytes) {
    return ::write(STDERR_FILENO, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}   // namespace kit
