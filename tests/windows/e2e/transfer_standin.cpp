// A stand-in for a Windows ZMODEM driver, for the end-to-end tests: the door
// starts it as it starts such a program, with the caller's socket handle on
// the command line, and it has lrzsz's sz on the Linux side send the file
// (wine cannot start a Linux program). It connects to the TCP port of the
// test's sender (KESTREL_E2E_SZ_PORT on 127.0.0.1), names the file there
// ("SZ <full path>" and a line end), and relays bytes both ways between that
// connection and the inherited handle until either side closes. Then it
// asks the sender how sz ended ("STATUS") and ends with sz's exit code.
//
// With KESTREL_E2E_TELNET=1 the caller's side is a telnet line, as the door
// hands it over: 0xFF is doubled towards the caller, and the caller's telnet
// commands are taken out (IAC IAC is one 0xFF, CR NUL is CR).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/windows/e2e/handle_io.h"

namespace {

struct TransferRequest {
    HANDLE socket = INVALID_HANDLE_VALUE;
    std::string file;
};

// The one place that knows the command line the door gives a transfer
// program for a caller on a socket: "<handle> sz <file>", the handle first
// as Windows ZMODEM drivers take it.
bool ParseTransferCommand(int argc, char** argv, TransferRequest& request) {
    if (argc != 4 || std::strcmp(argv[2], "sz") != 0) return false;
    char* end = nullptr;
    const unsigned long long handle = std::strtoull(argv[1], &end, 10);
    if (!*argv[1] || *end) return false;
    request.socket = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle));
    request.file = argv[3];
    return true;
}

SOCKET ConnectToSender() {
    const char* text = std::getenv("KESTREL_E2E_SZ_PORT");
    const int port = text ? std::atoi(text) : 0;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "transfer stand-in: KESTREL_E2E_SZ_PORT names no port\n");
        return INVALID_SOCKET;
    }
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "transfer stand-in: cannot reach the sender on port %d (error %d)\n", port,
                     WSAGetLastError());
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool SendAll(SOCKET s, const char* data, std::size_t size) {
    while (size > 0) {
        const int n = send(s, data, size > 65536 ? 65536 : static_cast<int>(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The caller's telnet line, as far as a transfer needs one.
class Telnet {
public:
    explicit Telnet(bool on) : on_(on) {}
    std::string Escape(const char* data, std::size_t size) const {
        std::string out;
        for (std::size_t i = 0; i < size; ++i) {
            out += data[i];
            if (on_ && data[i] == '\xFF') out += '\xFF';
        }
        return out;
    }
    std::string Unescape(const char* data, std::size_t size) {
        std::string out;
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (!on_) {
                out += c;
                continue;
            }
            switch (state_) {
            case State::data:
                if (c == '\xFF') state_ = State::command;
                else if (c == '\r') state_ = (out += c, State::cr);
                else out += c;
                break;
            case State::cr:
                state_ = State::data;
                if (c != '\0') --i;   // not CR NUL: this byte is data
                break;
            case State::command:
                if (c == '\xFF') out += c, state_ = State::data;
                else if (c == '\xFA') state_ = State::subnegotiation;
                else if (c >= '\xFB' && c <= '\xFE') state_ = State::option;
                else state_ = State::data;
                break;
            case State::option: state_ = State::data; break;
            case State::subnegotiation: state_ = c == '\xFF' ? State::subnegotiationIac : state_; break;
            case State::subnegotiationIac: state_ = c == '\xF0' ? State::data : State::subnegotiation; break;
            }
        }
        return out;
    }

private:
    enum class State { data, cr, command, option, subnegotiation, subnegotiationIac };
    bool on_;
    State state_ = State::data;
};

struct Relay {
    HANDLE caller;
    SOCKET sender;
    Telnet* telnet;
};

// The caller's bytes to sz, until the caller's side ends.
DWORD WINAPI CallerToSender(void* context) {
    Relay& relay = *static_cast<Relay*>(context);
    e2e::HandleIo io(relay.caller);
    char buffer[16384];
    for (long n; (n = io.Read(buffer, sizeof buffer)) > 0;) {
        const std::string plain = relay.telnet->Unescape(buffer, static_cast<std::size_t>(n));
        if (!SendAll(relay.sender, plain.data(), plain.size())) break;
    }
    shutdown(relay.sender, SD_SEND);
    return 0;
}

// sz's bytes to the caller, until sz is done (the sender closes).
DWORD WINAPI SenderToCaller(void* context) {
    Relay& relay = *static_cast<Relay*>(context);
    e2e::HandleIo io(relay.caller);
    char buffer[16384];
    for (int n; (n = recv(relay.sender, buffer, sizeof buffer, 0)) > 0;) {
        const std::string line = relay.telnet->Escape(buffer, static_cast<std::size_t>(n));
        if (!io.WriteAll(line.data(), line.size())) break;
    }
    return 0;
}

// sz's exit code as the sender reports it, once sz has ended.
int SenderStatus() {
    SOCKET s = ConnectToSender();
    if (s == INVALID_SOCKET) return 1;
    const DWORD timeoutMs = 60000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
    std::string answer;
    char buffer[64];
    if (SendAll(s, "STATUS\n", 7)) {
        for (int n; answer.find('\n') == std::string::npos && (n = recv(s, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    closesocket(s);
    return answer.empty() ? 1 : std::atoi(answer.c_str());
}

}   // namespace

int main(int argc, char** argv) {
    TransferRequest request;
    if (!ParseTransferCommand(argc, argv, request)) {
        std::fprintf(stderr, "usage: transfer-standin HANDLE sz FILE\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    char full[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(request.file.c_str(), sizeof full, full, nullptr);
    const std::string path = length > 0 && length < sizeof full ? std::string(full, length) : request.file;

    SOCKET sender = ConnectToSender();
    const std::string ask = "SZ " + path + "\n";
    if (sender == INVALID_SOCKET || !SendAll(sender, ask.data(), ask.size())) return 1;
    const char* telnetSetting = std::getenv("KESTREL_E2E_TELNET");
    Telnet telnet(telnetSetting && std::strcmp(telnetSetting, "1") == 0);
    Relay relay{request.socket, sender, &telnet};
    HANDLE threads[2] = {CreateThread(nullptr, 0, CallerToSender, &relay, 0, nullptr),
                         CreateThread(nullptr, 0, SenderToCaller, &relay, 0, nullptr)};
    if (!threads[0] || !threads[1]) return 1;
    // Either side's end ends the relay. sz's last bytes are written by the
    // time its direction ends; a read still waiting on the caller's socket
    // goes with the process, and the door reads the line again.
    const DWORD ended = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
    if (ended == WAIT_OBJECT_0) {
        // The caller's line went: sz gets the end of its input and stops.
        WaitForSingleObject(threads[1], 30000);
    }
    closesocket(sender);
    const int status = SenderStatus();
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(status));
}
