// Descriptors for link tests: socketpairs, pipes, ptys, and stdin or an
// environment variable swapped for the length of a test.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace linktest {

struct FdPair {
    UniqueFd a;   // the door's end (socket) or the read end (pipe) or the pty slave
    UniqueFd b;   // the caller's end, the write end, the pty master
};

inline FdPair SocketPair(int type = SOCK_STREAM) {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
        return {};
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

inline FdPair Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Pty {
    UniqueFd master;
    UniqueFd slave;
    std::string slavePath;
};

inline Pty OpenPty() {
    Pty pty;
    pty.master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master.Valid() || grantpt(pty.master.Get()) != 0 || unlockpt(pty.master.Get()) != 0) {
        return {};
    }
    pty.slavePath = ptsname(pty.master.Get());
    pty.slave.Reset(open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    return pty;
}

// Puts fd on a standard descriptor until the end of the scope.
class SwappedFd {
public:
    SwappedFd(int standard, int fd) : standard_(standard), saved_(dup(standard)) { dup2(fd, standard_); }
    ~SwappedFd() {
        if (saved_.Valid()) {
            dup2(saved_.Get(), standard_);
        }
    }
    SwappedFd(const SwappedFd&) = delete;
    SwappedFd& operator=(const SwappedFd&) = delete;

private:
    int standard_;
    UniqueFd saved_;
};

// Sets (or, with nullopt, clears) an environment variable for the scope.
class EnvSetting {
public:
    EnvSetting(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvSetting() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}   // namespace linktest
