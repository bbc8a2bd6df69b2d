// The caller's link: what every kind of line (socket, standard I/O, serial,
// memory for tests) offers the kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

enum class LinkKind { memory, telnet, rawSocket, stdio, serial };

class Link {
public:
    virtual ~Link() = default;
    virtual LinkKind Kind() const = 0;
    // Descriptor to poll for input (POLLIN); -1 when there is none. On
    // Windows a wait-source number (wait_sources.h) for PollSet.
    virtual int PollFd() const = 0;
    // Data bytes the caller sent (after the telnet layer where there is one).
    // Returns the count, 0 when nothing is there now, -1 when the carrier is
    // gone. Never blocks.
    virtual long Read(uint8_t* buffer, std::size_t capacity) = 0;
    // The kit's poll has just seen input or a hang-up on PollFd: the next
    // Read need not ask again before it reads.
    virtual void InputSeen() {}
    // Sends all of the data (IAC doubled on a telnet link), waiting in poll()
    // while the caller is slow; false when the carrier is gone.
    virtual bool Write(const uint8_t* data, std::size_t n) = 0;
    // Carrier as far as the line tells it without reading (DCD on a serial
    // line); true means still there.
    virtual bool CarrierPresent() { return true; }
    // The window width the caller's client reported on the line itself
    // (telnet NAWS); 0 when it has not.
    virtual int ReportedColumns() const { return 0; }
    // A descriptor a child program may use as its stdin and stdout directly,
    // or -1 when the kit must relay its bytes through Read and Write. On
    // Windows the socket's handle value, for the child's command line
    // (socket_link_windows.h).
    virtual int ChildFd() const { return -1; }
    // A child is about to use ChildFd itself: nothing of the line may be
    // read here meanwhile (an outstanding read would take the child's
    // bytes). The link takes the line up again at its next read, write or
    // wait.
    virtual void LendToChild() {}
    // The host turns LF into CR LF on the way to the caller (WWIV's STDIO
    // doors): only a transfer that escapes every control character, ZMODEM
    // as the door asks for it on standard I/O, gets through.
    virtual bool ChangesLineEnds() const { return false; }
    // Puts the descriptor back as it was handed over (blocking mode,
    // terminal settings). Never shuts a socket down.
    virtual void Restore() {}
};

// ChildFd of the standard I/O link: the child keeps the door's own stdin and
// stdout, which already reach the caller (they may be two different pipes,
// so no one descriptor would do).
inline constexpr int kChildUsesDoorStdio = -2;

// A link in memory for tests: what the caller "types" is fed in, what the
// door sends is kept.
class MemoryLink : public Link {
public:
    LinkKind Kind() const override { return kind_; }
    int PollFd() const override { return -1; }
    long Read(uint8_t* buffer, std::size_t capacity) override;
    bool Write(const uint8_t* data, std::size_t n) override;

    // Bytes the caller sends next.
    void Feed(std::string_view bytes) { input_.append(bytes); }
    // Once the fed input is used up, the carrier drops (the default), or
    // the line just stays quiet.
    void SetHangUpWhenDrained(bool hangUp) { hangUpWhenDrained_ = hangUp; }
    // The kind of line the session takes it for (the kit acts on a hang-up
    // by what the line is).
    void SetKind(LinkKind kind) { kind_ = kind; }
    const std::string& Output() const { return output_; }
    std::string TakeOutput();
    // Calls of Write so far (one per screen change is the aim).
    int Writes() const { return writes_; }

private:
    std::string input_;
    std::size_t inputPos_ = 0;
    std::string output_;
    bool hangUpWhenDrained_ = true;
    int writes_ = 0;
    LinkKind kind_ = LinkKind::memory;
};

}   // namespace kit
