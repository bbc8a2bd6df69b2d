// Reading and writing a socket that was handed over as a handle: overlapped
// ReadFile and WriteFile on it, which standard providers support and which
// work where this process's Winsock does not know the socket (under wine an
// inherited socket answers send and recv with WSAENOTSOCK).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <string>

namespace e2e {

class HandleIo {
public:
    explicit HandleIo(HANDLE handle) : handle_(handle), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~HandleIo() {
        if (event_) CloseHandle(event_);
    }
    HandleIo(const HandleIo&) = delete;
    HandleIo& operator=(const HandleIo&) = delete;

    // Waits for bytes: how many came, 0 at the end of the stream (the peer
    // closed or reset the connection), -1 on any other failure.
    long Read(char* buffer, DWORD size) {
        DWORD got = 0;
        if (!Finish(ReadFile(handle_, buffer, size, nullptr, Start()), got)) {
            return Ended() ? 0 : -1;
        }
        return static_cast<long>(got);
    }

    // Writes everything; false when the connection is gone.
    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            DWORD put = 0;
            const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
            if (!Finish(WriteFile(handle_, data, chunk, nullptr, Start()), put) || put == 0) {
                return false;
            }
            data += put;
            size -= put;
        }
        return true;
    }

private:
    OVERLAPPED* Start() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        ResetEvent(event_);
        return &overlapped_;
    }
    // Waits for the request begun with Start(), done at once or pending.
    bool Finish(BOOL begun, DWORD& count) {
        if (!begun && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        return GetOverlappedResult(handle_, &overlapped_, &count, TRUE) != 0;
    }
    static bool Ended() {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE || error == ERROR_NETNAME_DELETED ||
               error == ERROR_CONNECTION_ABORTED || error == WSAECONNRESET || error == WSAECONNABORTED;
    }

    HANDLE handle_;
    HANDLE event_;
    OVERLAPPED overlapped_{};
};

// Quotes one argument for a CreateProcess command line as the C runtime
// splits it again: backslashes are literal except before a quote.
inline std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}   // namespace e2e
