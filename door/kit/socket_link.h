// The inherited socket as the caller's link, with or without the telnet
// layer, on Unix (socket_link_posix.cpp; Windows: socket_link_windows.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/kit/link.h"
#include "door/kit/telnet.h"

namespace kit {

// True when fd is an open, connected stream socket in this process (not a
// listening one): only then is a handle from the drop file used.
bool IsCallerSocket(int fd);

// The socket is the host's: it is never shut down or closed here. Its
// file status flags are left alone (reads and writes ask for non-blocking
// behaviour per call, so the host and a child program on ChildFd keep the
// descriptor as it was handed over); Restore puts back the flags it had at
// the start should anything have changed them since.
class SocketLink : public Link {
public:
    SocketLink(int fd, bool telnet);
    ~SocketLink() override;
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    LinkKind Kind() const override { return telnet_ ? LinkKind::telnet : LinkKind::rawSocket; }
    int PollFd() const override { return fd_; }
    long Read(uint8_t* buffer, std::size_t capacity) override;
    bool Write(const uint8_t* data, std::size_t n) override;
    bool CarrierPresent() override;
    int ReportedColumns() const override { return telnet_ ? filter_.Columns() : 0; }
    // The raw socket can be a child's stdin and stdout; a telnet one cannot,
    // since the child does not speak telnet.
    int ChildFd() const override { return telnet_ ? -1 : fd_; }
    void Restore() override;

private:
    int fd_;
    bool telnet_;
    int originalFlags_;
    bool gone_ = false;
    bool quiet_ = false;   // the last recv found nothing waiting
    TelnetFilter filter_;
    std::string encoded_;
};

}   // namespace kit
