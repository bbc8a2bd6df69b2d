// The descriptor I/O the Unix links share (socket, standard I/O, serial):
// a write that sends everything, waiting in poll() for a slow caller but
// giving up when the session is over (fd_io.h's check), and a read that
// never blocks.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "door/kit/fd_io.h"
#include "door/kit/link.h"

namespace kit {

// Writes all n bytes to fd, waiting in poll() whenever the other end is
// not taking more. asSocket sends without SIGPIPE and without waiting.
// False on a lost connection (EPIPE, ECONNRESET, EIO, a hang-up).
bool WriteAll(int fd, const uint8_t* data, std::size_t n, bool asSocket);
// True when a read of fd would not block now (data, end of file or error).
bool ReadableNow(int fd);
// Reads what fd has now, never blocking even on a descriptor handed over in
// blocking mode: the count, 0 when nothing is there, -1 on end of file or
// an error (a hung-up line reads as either).
long ReadAvailable(int fd, uint8_t* buffer, std::size_t capacity);

// A link on plain descriptors (standard I/O, a serial line): reads that
// never block, writes that send everything, the carrier gone for good once
// either fails, and the terminal's settings put back by Restore.
class DescriptorLink : public Link {
public:
    DescriptorLink(const DescriptorLink&) = delete;
    DescriptorLink& operator=(const DescriptorLink&) = delete;

    int PollFd() const override { return inFd_; }
    long Read(uint8_t* buffer, std::size_t capacity) override;
    void InputSeen() override { inputSeen_ = true; }
    bool Write(const uint8_t* data, std::size_t n) override;
    void Restore() override;

protected:
    DescriptorLink(int inFd, int outFd);
    // Sets the terminal on the input descriptor raw (8 bits, no echo, no
    // translation, a byte at a time); a modem line also has CLOCAL off so
    // that DCD counts. Once its settings are read Restore puts them back.
    // False (errno set) when they cannot be read or set.
    bool MakeRaw(bool modemLine);

    int inFd_;
    int outFd_;
    bool gone_ = false;

private:
    bool termiosSaved_ = false;
    termios savedTermios_{};
    bool inputSeen_ = false;   // for the next Read only
    // Output on a socket (a host's socket pair as standard output) is sent
    // without waits as it is; a pipe or terminal is made non-blocking for
    // each write instead.
    bool outputIsSocket_ = false;
};

}   // namespace kit
