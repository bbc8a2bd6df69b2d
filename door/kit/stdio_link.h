// The caller on the door's standard input and output, as several Linux BBS
// packages run native doors: their terminal server does telnet and CR
// handling, so bytes pass unchanged.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "door/kit/link.h"

namespace kit {

// When standard input is a terminal (a pty from the host) it is put in raw
// mode, so that keys come one at a time and the line discipline echoes
// nothing; Restore puts its settings back. SIGPIPE is ignored so that a
// closed pipe is an EPIPE (carrier lost), not the end of the process.
//
// ChildFd gives kChildUsesDoorStdio: a child program reaches the caller by
// keeping the door's own standard input and output (0 and 1, which may be
// the two ends of different pipes, so no single descriptor would do).
class StdioLink : public Link {
public:
    explicit StdioLink(int inFd = 0, int outFd = 1);
    ~StdioLink() override;
    StdioLink(const StdioLink&) = delete;
    StdioLink& operator=(const StdioLink&) = delete;

    LinkKind Kind() const override { return LinkKind::stdio; }
    int PollFd() const override { return inFd_; }
    long Read(uint8_t* buffer, std::size_t capacity) override;
    bool Write(const uint8_t* data, std::size_t n) override;
    bool CarrierPresent() override { return !gone_; }
    int ChildFd() const override { return kChildUsesDoorStdio; }
    void Restore() override;

    int InputFd() const { return inFd_; }
    int OutputFd() const { return outFd_; }

private:
    int inFd_;
    int outFd_;
    bool gone_ = false;
    bool termiosSaved_ = false;
    termios savedTermios_{};
};

}  // namespace kit
