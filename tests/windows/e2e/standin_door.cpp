// A door in miniature that checks the test host: it reads DOOR32.SYS, greets
// the caller on the socket handle it names (WriteFile), answers each key,
// and on "d" starts the transfer program with the handle inherited, as the
// door starts a Windows ZMODEM driver. "q" ends it with exit code 0; the
// caller's line dropping ends it with 2.
//
//   standin-door DOOR32.SYS [TRANSFER-PROGRAM FILE]
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/windows/e2e/handle_io.h"

namespace {

std::vector<std::string> ReadLines(const char* path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The transfer program on the caller's handle; its exit code, or -1 when it
// could not be started.
int RunTransfer(const std::string& program, unsigned long long handle, const std::string& file) {
    std::string command = e2e::QuoteArgument(program) + " " + std::to_string(handle) + " sz " +
                          e2e::QuoteArgument(file);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool Say(e2e::HandleIo& io, const std::string& text) { return io.WriteAll(text.data(), text.size()); }

}   // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: standin-door DOOR32.SYS [TRANSFER-PROGRAM FILE]\n");
        return 1;
    }
    const std::vector<std::string> drop = ReadLines(argv[1]);
    if (drop.size() < 11 || drop[0] != "2") {
        std::fprintf(stderr, "standin-door: %s is no DOOR32.SYS of type 2\n", argv[1]);
        return 1;
    }
    const unsigned long long handle = std::strtoull(drop[1].c_str(), nullptr, 10);
    e2e::HandleIo io(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle)));
    if (!Say(io, "Stand-in door for " + drop[6] + ", " + drop[8] + " minutes left, node " + drop[10] + ".\r\n") ||
        !Say(io, "Keys: d downloads, q quits.\r\n")) {
        std::fprintf(stderr, "standin-door: cannot write to handle %llu (error %lu)\n", handle, GetLastError());
        return 1;
    }
    char buffer[256];
    for (long n; (n = io.Read(buffer, sizeof buffer)) > 0;) {
        for (long i = 0; i < n; ++i) {
            const char key = buffer[i];
            if (key == 'q') {
                Say(io, "Bye.\r\n");
                return 0;
            }
            if (key == 'd' && argc == 4) {
                Say(io, "Sending " + std::string(argv[3]) + ".\r\n");
                const int status = RunTransfer(argv[2], handle, argv[3]);
                Say(io, "\r\nThe transfer ended with " + std::to_string(status) + ".\r\n");
            } else if (key > ' ' && key < 0x7F) {
                Say(io, std::string("Key ") + key + ".\r\n");
            }
        }
    }
    std::fprintf(stderr, "standin-door: the caller's line dropped\n");
    return 2;
}
