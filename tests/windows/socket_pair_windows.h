// A connected loopback TCP pair for the Windows tests: the door's end and
// the caller's, both this process's Winsock sockets (made overlapped, as
// socket() makes them and as hosts' accepted sockets are).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

namespace kit::testing {

struct SocketPair {
    SOCKET door = INVALID_SOCKET;
    SOCKET caller = INVALID_SOCKET;

    SocketPair() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            closesocket(listener);
            return;
        }
        caller = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            door = accept(listener, nullptr, nullptr);
        }
        closesocket(listener);
    }
    ~SocketPair() {
        CloseCaller();
        if (door != INVALID_SOCKET) closesocket(door);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    bool Valid() const { return door != INVALID_SOCKET && caller != INVALID_SOCKET; }
    void CloseCaller() {
        if (caller != INVALID_SOCKET) closesocket(caller);
        caller = INVALID_SOCKET;
    }
    // The caller sends all of bytes (blocking).
    bool CallerSends(const std::string& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int r = send(caller, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (r <= 0) return false;
            sent += static_cast<std::size_t>(r);
        }
        return true;
    }
    // The caller reads exactly n bytes (blocking); shorter when the door's
    // end closed.
    std::string CallerReceives(std::size_t n) const {
        std::string got;
        char buffer[4096];
        while (got.size() < n) {
            const int want = static_cast<int>(std::min(n - got.size(), sizeof buffer));
            const int r = recv(caller, buffer, want, 0);
            if (r <= 0) break;
            got.append(buffer, static_cast<std::size_t>(r));
        }
        return got;
    }
};

}   // namespace kit::testing
