// Windows: the caller's socket from DOOR32.SYS (line 1 type 2, line 2 the
// value of a SOCKET handle the BBS let the door inherit), with or without
// the telnet layer, as socket_link.h's link is on Unix.
//
// The socket is used with send and recv. Where this process's Winsock does
// not know the handle (WSAENOTSOCK: always so under wine for an inherited
// socket, and possible behind a layered provider) the link reads and
// writes the same handle with overlapped ReadFile and WriteFile instead,
// which the standard providers support on their sockets.
//
// PollFd() is a wait-source number (wait_sources.h): with Winsock, an event
// that WSAEventSelect signals for FD_READ, FD_WRITE and FD_CLOSE; with
// ReadFile, the event of the one overlapped read the link keeps
// outstanding into a buffer of its own. Its check reports POLLIN for data
// (or the end), POLLHUP and POLLERR for a line that is gone, and POLLOUT
// for room to write.
//
// ChildFd() is the socket handle's value, for the raw and the telnet link
// alike: Windows transfer programs take the handle on their command line
// and speak to the socket themselves. Before a child gets the handle the
// link must be Restore()d (that cancels its outstanding read, so no byte
// meant for the child lands in the door, and gives the socket back in
// blocking mode without the event selection), and the link's PollFd must
// not be waited on while the child has it: the link's next Read, Write or
// wait takes the socket up again.
//
// The socket is the host's: it is never shut down or closed here.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/kit/link.h"
#include "door/kit/telnet.h"

namespace kit {

// How the link reaches the socket: found out at the start (automatic), or
// one way forced (for the tests).
enum class SocketIo { automatic, winsock, fileIo };

// True when handle can be the caller's socket: a connected stream socket
// Winsock knows (not a listening one), or a handle Winsock does not know
// that is an open handle of the pipe type but no pipe (a socket as wine and
// layered providers hand it over). Starts Winsock.
bool IsCallerSocket(uintptr_t handle);
// Winsock knows handle as a socket of this process.
bool WinsockKnows(uintptr_t handle);

class SocketLink : public Link {
public:
    SocketLink(uintptr_t handle, bool telnet, SocketIo io = SocketIo::automatic);
    ~SocketLink() override;
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    LinkKind Kind() const override { return telnet_ ? LinkKind::telnet : LinkKind::rawSocket; }
    int PollFd() const override { return source_; }
    long Read(uint8_t* buffer, std::size_t capacity) override;
    bool Write(const uint8_t* data, std::size_t n) override;
    bool CarrierPresent() override;
    int ReportedColumns() const override { return telnet_ ? filter_.Columns() : 0; }
    int ChildFd() const override { return static_cast<int>(handle_); }
    void Restore() override;
    // The outstanding read cancelled and the event selection undone, as
    // Restore does.
    void LendToChild() override { Restore(); }

    // The way the link reaches the socket (winsock or fileIo).
    SocketIo Io() const { return io_; }

private:
    static short Ready(void* context, short events);
    short ReadyNow(short events);
    // Takes the socket up: the event selection (Winsock) or an outstanding
    // read (ReadFile). False when the socket is gone.
    bool Arm();
    // ReadFile: collects a finished read; true when data or the end is
    // there to hand out.
    bool CollectRead();
    long ReadBytes(uint8_t* buffer, std::size_t capacity);
    bool SendAll(const uint8_t* data, std::size_t n);
    bool WriteFileAll(const uint8_t* data, std::size_t n);

    uintptr_t handle_;
    bool telnet_;
    SocketIo io_;
    int source_ = -1;
    HANDLE event_ = nullptr;   // Winsock: the selection's; ReadFile: the read's
    bool selected_ = false;    // Winsock: the event selection is in place
    bool gone_ = false;
    bool quiet_ = false;   // the last recv found nothing waiting

    // ReadFile: the one read outstanding, and what it brought.
    OVERLAPPED readOverlapped_{};
    bool readPending_ = false;
    bool readEnded_ = false;   // the end of the stream, or an error
    uint8_t readBuffer_[4096];
    std::size_t readFilled_ = 0;
    std::size_t readTaken_ = 0;

    // ReadFile: the write in progress, waited for as a wait source.
    HANDLE writeEvent_ = nullptr;
    int writeSource_ = -1;

    TelnetFilter filter_;
    std::string encoded_;
};

}   // namespace kit
