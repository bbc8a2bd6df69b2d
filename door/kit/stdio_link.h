// The caller on the door's standard input and output, as several Linux BBS
// packages run native doors: their terminal server does telnet and CR
// handling, so bytes pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/kit/descriptor_link.h"
#include "door/kit/link.h"

namespace kit {

// What the host does to the door's standard output on its way to the
// caller.
struct StdioHostPath {
    bool copiedRaw = false;         // to a telnet caller unescaped: 0xFF is doubled
    bool changesLineEnds = false;   // LF made CR LF
};

// When standard input is a terminal (a pty from the host) it is put in raw
// mode, so that keys come one at a time and the line discipline echoes
// nothing; Restore puts its settings back. SIGPIPE is ignored so that a
// closed pipe is an EPIPE (carrier lost), not the end of the process.
//
// ChildFd gives kChildUsesDoorStdio: a child program reaches the caller by
// keeping the door's own standard input and output (0 and 1, which may be
// the two ends of different pipes, so no single descriptor would do).
//
// Some hosts copy a door's standard output to a telnet caller as it is
// (WWIV 5's STDIO mode; Synchronet's standard I/O with "Translate Character
// Set: Yes"): there every 0xFF would reach the caller's telnet client as a
// command. With doubleFf set, Write sends each 0xFF as two, the telnet
// form, for the door's screens and a transfer alike.
class StdioLink : public DescriptorLink {
public:
    explicit StdioLink(int inFd = 0, int outFd = 1, StdioHostPath path = StdioHostPath());
    ~StdioLink() override;

    LinkKind Kind() const override { return LinkKind::stdio; }
    bool Write(const uint8_t* data, std::size_t n) override;
    bool ChangesLineEnds() const override { return path_.changesLineEnds; }
    bool DoublesFf() const { return path_.copiedRaw; }
    bool CarrierPresent() override { return !gone_; }
    int ChildFd() const override { return kChildUsesDoorStdio; }

    int InputFd() const { return inFd_; }
    int OutputFd() const { return outFd_; }

private:
    StdioHostPath path_;
    std::string doubled_;
};

}   // namespace kit
