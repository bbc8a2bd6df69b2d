// testhost: a Windows BBS host in miniature for the end-to-end tests. It
// listens on a loopback TCP port, takes one caller, writes DOOR32.SYS (type
// 2, the accepted socket's handle) into a node folder as a Windows host
// does, and starts the door with the socket inherited, as Windows hosts
// start their socket doors. It waits for the door, says how it ended on
// standard output and ends with the door's exit code; the caller's socket
// stays open until the door has ended. Telnet negotiation is the door's
// business: the host sends the caller nothing.
//
//   testhost [--minutes N] [--bbs NAME] [--alias NAME] [--node N]
//            PORT NODE-FOLDER PROGRAM [ARGUMENT...]
//
// PORT 0 takes any free port; the port listened on is always written out
// first ("testhost: listening on 127.0.0.1:PORT for one caller"). In the
// door's arguments %f stands for the drop file's full path and %h for the
// socket's handle; with no arguments the door gets the drop file's path.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/e2e/handle_io.h"

namespace {

struct Options {
    int minutes = 60;
    std::string bbs = "Kestrel test host for Windows";
    std::string alias = "Tester";
    int node = 1;
    unsigned port = 0;
    std::string nodeFolder;
    std::vector<std::string> door;   // program and arguments
};

int Usage() {
    std::fprintf(stderr,
                 "usage: testhost [--minutes N] [--bbs NAME] [--alias NAME] [--node N]\n"
                 "                PORT NODE-FOLDER PROGRAM [ARGUMENT...]   (%%f: the drop file, %%h: the handle)\n");
    return 2;
}

bool ParseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = value;
    return true;
}

bool Parse(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string name = argv[i];
        long number = 0;
        if (name == "--minutes" && ParseNumber(argv[i + 1], 0, 32767, number)) {
            options.minutes = static_cast<int>(number);
        } else if (name == "--node" && ParseNumber(argv[i + 1], 1, 999, number)) {
            options.node = static_cast<int>(number);
        } else if (name == "--bbs") {
            options.bbs = argv[i + 1];
        } else if (name == "--alias") {
            options.alias = argv[i + 1];
        } else {
            return false;
        }
    }
    long port = 0;
    if (argc - i < 3 || !ParseNumber(argv[i], 0, 65535, port)) return false;
    options.port = static_cast<unsigned>(port);
    options.nodeFolder = argv[i + 1];
    options.door.assign(argv + i + 2, argv + argc);
    return true;
}

// The listening socket, on 127.0.0.1 only, not inherited by the door.
SOCKET Listen(unsigned port, unsigned& bound) {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    bound = ntohs(address.sin_port);
    return s;
}

// DOOR32.SYS as a Windows host writes it: CR LF, eleven lines, type 2 and
// the socket's handle value.
bool WriteDropFile(const std::string& path, const Options& options, SOCKET caller) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::fprintf(file, "2\r\n%llu\r\n38400\r\n%s\r\n1\r\nTest Caller\r\n%s\r\n10\r\n%d\r\n1\r\n%d\r\n",
                 static_cast<unsigned long long>(caller), options.bbs.c_str(), options.alias.c_str(),
                 options.minutes, options.node);
    return std::fclose(file) == 0;
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

std::string DoorCommandLine(const Options& options, const std::string& dropFile, SOCKET caller) {
    std::vector<std::string> words = options.door;
    if (words.size() == 1) words.push_back("%f");
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        if (i > 0) {
            if (word == "%f") word = dropFile;
            if (word == "%h") word = std::to_string(static_cast<unsigned long long>(caller));
        }
        line += (i ? " " : "") + e2e::QuoteArgument(word);
    }
    return line;
}

// Starts the door with the caller's socket inherited and waits for it: its
// exit code, or -1 when it could not be started.
int RunDoor(const Options& options, const std::string& dropFile, SOCKET caller) {
    std::string command = DoorCommandLine(options, dropFile, caller);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "testhost: cannot start %s (error %lu)\n", command.c_str(), GetLastError());
        return -1;
    }
    CloseHandle(process.hThread);
    std::printf("testhost: started the door: %s\n", command.c_str());
    std::fflush(stdout);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}   // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) return Usage();
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "testhost: no Winsock\n");
        return 1;
    }
    unsigned port = 0;
    SOCKET listener = Listen(options.port, port);
    if (listener == INVALID_SOCKET) {
        std::fprintf(stderr, "testhost: cannot listen on 127.0.0.1:%u (error %d)\n", options.port, WSAGetLastError());
        return 1;
    }
    std::printf("testhost: listening on 127.0.0.1:%u for one caller\n", port);
    std::fflush(stdout);

    SOCKET caller = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (caller == INVALID_SOCKET) {
        std::fprintf(stderr, "testhost: accept failed (error %d)\n", WSAGetLastError());
        return 1;
    }
    // Only the door gets the socket: the host's own listener is closed and
    // was never inheritable.
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(caller), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        std::fprintf(stderr, "testhost: cannot make the socket inheritable (error %lu)\n", GetLastError());
        return 1;
    }
    CreateDirectoryA(options.nodeFolder.c_str(), nullptr);
    const std::string dropFile = FullPath(options.nodeFolder + "\\DOOR32.SYS");
    if (!WriteDropFile(dropFile, options, caller)) {
        std::fprintf(stderr, "testhost: cannot write %s\n", dropFile.c_str());
        return 1;
    }
    const int code = RunDoor(options, dropFile, caller);
    if (code >= 0) {
        std::printf("testhost: the door ended with exit code %d.\n", code);
        std::fflush(stdout);
    }
    // The caller is let go only now, after the door.
    closesocket(caller);
    WSACleanup();
    return code >= 0 ? code : 1;
}
