// The inherited socket link on Windows: Winsock where this process knows
// the socket, overlapped ReadFile and WriteFile on the same handle where it
// does not.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "door/kit/fd_io.h"
#include "door/kit/poll_set.h"
#include "door/kit/socket_link_windows.h"
#include "door/kit/wait_sources.h"

namespace kit {

namespace {

// While a write waits for a slow caller it looks at the session's check
// this often.
constexpr int kWaitSliceMs = 200;
constexpr long kSelected = FD_READ | FD_WRITE | FD_CLOSE;

void StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

SOCKET AsSocket(uintptr_t handle) { return static_cast<SOCKET>(handle); }
HANDLE AsHandle(uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Waits, a slice at a time, until source has room for more (POLLOUT), the
// line is gone (false) or the session's check says it is over (false).
bool WaitToWrite(int source) {
    bool (*const hungUp)() = LinkHangUpCheck();
    for (;;) {
        if (hungUp != nullptr && hungUp()) {
            return false;
        }
        PollSet set;
        const int slot = set.Add(source, POLLOUT);
        if (hungUp != nullptr) {
            set.Add(LinkWakeFd());
        }
        if (set.Wait(kWaitSliceMs) > 0) {
            if (set.Events(slot) & POLLOUT) {
                return true;
            }
            if (set.Events(slot) & (POLLERR | POLLHUP | POLLNVAL)) {
                return false;
            }
        }
    }
}

short WriteDone(void* context, short events) {
    const HANDLE event = static_cast<HANDLE>(context);
    return (events & POLLOUT) != 0 && WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? POLLOUT : 0;
}

}   // namespace

bool WinsockKnows(uintptr_t handle) {
    StartWinsock();
    int type = 0;
    int length = sizeof type;
    return getsockopt(AsSocket(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

bool IsCallerSocket(uintptr_t handle) {
    if (handle == 0 || AsSocket(handle) == INVALID_SOCKET) {
        return false;
    }
    StartWinsock();
    int type = 0;
    int length = sizeof type;
    if (getsockopt(AsSocket(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0) {
        BOOL listening = FALSE;
        length = sizeof listening;
        return type == SOCK_STREAM &&
               getsockopt(AsSocket(handle), SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening),
                          &length) == 0 &&
               !listening;
    }
    if (WSAGetLastError() != WSAENOTSOCK) {
        return false;
    }
    // Not this Winsock's: an open handle of the kind a socket is (Windows
    // calls sockets pipes by type), that is no pipe.
    DWORD flags = 0;
    return GetHandleInformation(AsHandle(handle), &flags) != 0 && GetFileType(AsHandle(handle)) == FILE_TYPE_PIPE &&
           !GetNamedPipeInfo(AsHandle(handle), nullptr, nullptr, nullptr, nullptr);
}

SocketLink::SocketLink(uintptr_t handle, bool telnet, SocketIo io) : handle_(handle), telnet_(telnet), io_(io) {
    StartWinsock();
    if (io_ == SocketIo::automatic) {
        io_ = WinsockKnows(handle) ? SocketIo::winsock : SocketIo::fileIo;
    }
    if (io_ == SocketIo::winsock) {
        event_ = WSACreateEvent();
        if (event_ == WSA_INVALID_EVENT) {
            event_ = nullptr;
        }
    } else {
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (writeEvent_ != nullptr) {
            writeSource_ = AddWaitSource({writeEvent_, WriteDone, writeEvent_});
        }
    }
    if (event_ == nullptr || (io_ == SocketIo::fileIo && writeEvent_ == nullptr)) {
        gone_ = true;
        return;
    }
    readOverlapped_.hEvent = event_;
    source_ = AddWaitSource({event_, Ready, this});
    Arm();
}

SocketLink::~SocketLink() {
    Restore();
    if (source_ >= 0) {
        RemoveWaitSource(source_);
    }
    if (writeSource_ >= 0) {
        RemoveWaitSource(writeSource_);
    }
    if (event_ != nullptr) {
        CloseHandle(event_);
    }
    if (writeEvent_ != nullptr) {
        CloseHandle(writeEvent_);
    }
}

bool SocketLink::Arm() {
    if (gone_) {
        return false;
    }
    if (io_ == SocketIo::winsock) {
        if (!selected_) {
            // Makes the socket non-blocking too, for recv and send.
            if (WSAEventSelect(AsSocket(handle_), event_, kSelected) != 0) {
                return false;
            }
            selected_ = true;
        }
        return true;
    }
    if (readPending_ || readEnded_ || readTaken_ < readFilled_) {
        return true;
    }
    readFilled_ = readTaken_ = 0;
    readOverlapped_ = OVERLAPPED{};
    readOverlapped_.hEvent = event_;
    // Resets the event as it starts; a read that finishes at once still
    // gives its count through GetOverlappedResult.
    if (ReadFile(AsHandle(handle_), readBuffer_, sizeof readBuffer_, nullptr, &readOverlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
        readPending_ = true;
    } else {
        readEnded_ = true;
    }
    return true;
}

bool SocketLink::CollectRead() {
    if (readPending_) {
        DWORD count = 0;
        if (GetOverlappedResult(AsHandle(handle_), &readOverlapped_, &count, FALSE)) {
            readPending_ = false;
            readFilled_ = count;
            readTaken_ = 0;
            readEnded_ = count == 0;   // the caller's end closed
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
            readPending_ = false;
            // A read cancelled under the link is started again; any other
            // failure is the line gone (reset, aborted, closed).
            if (GetLastError() == ERROR_OPERATION_ABORTED) {
                Arm();
            } else {
                readEnded_ = true;
            }
        }
    }
    return readTaken_ < readFilled_ || readEnded_;
}

short SocketLink::Ready(void* context, short events) { return static_cast<SocketLink*>(context)->ReadyNow(events); }

short SocketLink::ReadyNow(short events) {
    if (gone_) {
        return POLLHUP;
    }
    Arm();
    if (io_ == SocketIo::fileIo) {
        CollectRead();
        const bool buffered = readTaken_ < readFilled_;
        short ready = 0;
        if ((events & POLLIN) && (buffered || readEnded_)) {
            ready |= POLLIN;
        }
        if (readEnded_ && !buffered) {
            ready |= POLLHUP;
        } else if (events & POLLOUT) {
            ready |= POLLOUT;   // a write waits for its own completion
        }
        return ready;
    }
    // The event is reset and the network events taken; what is ready is
    // then asked of the socket as it is now, so nothing that came before
    // is missed and what comes after sets the event again.
    WSANETWORKEVENTS networkEvents;
    WSAEnumNetworkEvents(AsSocket(handle_), event_, &networkEvents);
    WSAPOLLFD poll{};
    poll.fd = AsSocket(handle_);
    poll.events = static_cast<short>(((events & POLLIN) ? POLLRDNORM : 0) | ((events & POLLOUT) ? POLLWRNORM : 0));
    if (WSAPoll(&poll, 1, 0) < 0) {
        return POLLERR;
    }
    short ready = static_cast<short>(poll.revents & (POLLHUP | POLLERR | POLLNVAL));
    if (poll.revents & (POLLRDNORM | POLLRDBAND)) {
        ready |= POLLIN;
    }
    if (poll.revents & POLLWRNORM) {
        ready |= POLLOUT;
    }
    return ready;
}

long SocketLink::ReadBytes(uint8_t* buffer, std::size_t capacity) {
    if (io_ == SocketIo::winsock) {
        if (!Arm()) {
            return -1;
        }
        const int asked = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
        for (;;) {
            const int r = recv(AsSocket(handle_), reinterpret_cast<char*>(buffer), asked, 0);
            if (r > 0) {
                return r;
            }
            if (r == 0) {
                return capacity == 0 ? 0 : -1;   // the caller's end closed
            }
            const int error = WSAGetLastError();
            if (error == WSAEINTR) {
                continue;
            }
            if (error == WSAEWOULDBLOCK) {
                quiet_ = true;
                return 0;
            }
            return -1;   // reset, aborted or another error
        }
    }
    std::size_t copied = 0;
    while (copied < capacity) {
        if (readTaken_ < readFilled_) {
            const std::size_t n = std::min(capacity - copied, readFilled_ - readTaken_);
            std::memcpy(buffer + copied, readBuffer_ + readTaken_, n);
            readTaken_ += n;
            copied += n;
            continue;
        }
        // All that was read is handed out: the next read starts now, and
        // what it finds at once is taken too.
        Arm();
        if (!CollectRead() || readEnded_) {
            break;
        }
    }
    if (copied == 0 && readEnded_ && readTaken_ >= readFilled_) {
        return capacity == 0 ? 0 : -1;
    }
    if (copied == 0) {
        quiet_ = true;
    }
    return static_cast<long>(copied);
}

long SocketLink::Read(uint8_t* buffer, std::size_t capacity) {
    if (gone_) {
        return -1;
    }
    quiet_ = false;
    const long r = ReadBytes(buffer, capacity);
    if (r < 0) {
        gone_ = true;
        return -1;
    }
    return telnet_ && r > 0 ? static_cast<long>(filter_.Decode(buffer, static_cast<std::size_t>(r))) : r;
}

bool SocketLink::SendAll(const uint8_t* data, std::size_t n) {
    if (!Arm()) {
        return false;
    }
    bool (*const hungUp)() = LinkHangUpCheck();
    while (n > 0) {
        const int asked = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        const int r = send(AsSocket(handle_), reinterpret_cast<const char*>(data), asked, 0);
        if (r > 0) {
            data += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        const int error = r == 0 ? WSAEWOULDBLOCK : WSAGetLastError();
        if (error == WSAEINTR) {
            if (hungUp != nullptr && hungUp()) {
                return false;
            }
            continue;
        }
        if (error != WSAEWOULDBLOCK || !WaitToWrite(source_)) {
            return false;   // reset, aborted: the caller is gone
        }
    }
    return true;
}

bool SocketLink::WriteFileAll(const uint8_t* data, std::size_t n) {
    bool (*const hungUp)() = LinkHangUpCheck();
    while (n > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeEvent_;
        const DWORD asked = n > 0x100000 ? 0x100000 : static_cast<DWORD>(n);
        if (!WriteFile(AsHandle(handle_), data, asked, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        DWORD wrote = 0;
        for (;;) {
            if (GetOverlappedResult(AsHandle(handle_), &overlapped, &wrote, FALSE)) {
                break;
            }
            if (GetLastError() != ERROR_IO_INCOMPLETE) {
                return false;
            }
            // The caller takes nothing: the session's check may end it.
            if (hungUp != nullptr && hungUp()) {
                CancelIoEx(AsHandle(handle_), &overlapped);
                GetOverlappedResult(AsHandle(handle_), &overlapped, &wrote, TRUE);
                return false;
            }
            PollSet set;
            set.Add(writeSource_, POLLOUT);
            if (hungUp != nullptr) {
                set.Add(LinkWakeFd());
            }
            set.Wait(kWaitSliceMs);
        }
        if (wrote == 0) {
            return false;
        }
        data += wrote;
        n -= wrote;
    }
    return true;
}

bool SocketLink::Write(const uint8_t* data, std::size_t n) {
    if (gone_) {
        return false;
    }
    // Text without an IAC byte (255) is its own telnet form: sent as it is.
    if (telnet_ && std::memchr(data, 0xFF, n) != nullptr) {
        encoded_.clear();
        TelnetFilter::Encode(data, n, encoded_);
        data = reinterpret_cast<const uint8_t*>(encoded_.data());
        n = encoded_.size();
    }
    const bool sent = io_ == SocketIo::winsock ? SendAll(data, n) : WriteFileAll(data, n);
    gone_ = !sent;
    return sent;
}

bool SocketLink::CarrierPresent() {
    if (gone_) {
        return false;
    }
    if (io_ == SocketIo::fileIo) {
        CollectRead();
        return !(readEnded_ && readTaken_ >= readFilled_);
    }
    // A socket that just said "nothing yet" has neither an end of stream
    // nor an error waiting: recv would have returned those first.
    if (!quiet_) {
        WSAPOLLFD poll{};
        poll.fd = AsSocket(handle_);
        poll.events = POLLRDNORM;
        if (WSAPoll(&poll, 1, 0) > 0 && (poll.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            gone_ = true;
        }
    }
    return !gone_;
}

void SocketLink::Restore() {
    if (io_ == SocketIo::winsock) {
        if (selected_) {
            WSAEventSelect(AsSocket(handle_), nullptr, 0);
            u_long blocking = 0;
            ioctlsocket(AsSocket(handle_), FIONBIO, &blocking);
            selected_ = false;
        }
    } else if (readPending_) {
        // What the read had already brought stays the link's.
        CancelIoEx(AsHandle(handle_), &readOverlapped_);
        DWORD count = 0;
        readPending_ = false;
        if (GetOverlappedResult(AsHandle(handle_), &readOverlapped_, &count, TRUE)) {
            readFilled_ = count;
            readTaken_ = 0;
            readEnded_ = count == 0;
        } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
            readEnded_ = true;
        }
    }
    if (event_ != nullptr) {
        ResetEvent(event_);
    }
}

}   // namespace kit
