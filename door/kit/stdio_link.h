// The caller on the door's standard input and output, as several Linux BBS
// packages run native doors: their terminal server does telnet and CR
// handling, so bytes pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/kit/fd_io.h"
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
class StdioLink : public DescriptorLink {
public:
    explicit StdioLink(int inFd = 0, int outFd = 1);
    ~StdioLink() override;

    LinkKind Kind() const override { return LinkKind::stdio; }
    bool CarrierPresent() override { return !gone_; }
    int ChildFd() const override { return kChildUsesDoorStdio; }

    int InputFd() const { return inFd_; }
    int OutputFd() const { return outFd_; }
};

}  // namespace kit
