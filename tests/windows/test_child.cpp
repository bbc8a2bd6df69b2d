// A small program for the child-process tests to start. What it does is
// its first argument's:
//   exit N          ends with exit code N
//   hang            never ends by itself
//   echo            copies standard input to standard output until a "."
//                   has passed, then writes "bye" and ends with 7
//   args            writes each further argument, as its C runtime split
//                   them, each followed by a NUL, to standard output
//   spew N          writes N bytes ("0123456789" over again) and ends
//   env NAME        writes the variable's value (or "<unset>")
//   write H TEXT    writes TEXT to handle number H; 0 when that worked, 3
//                   when not
//   socket H        reads a line from handle number H (an inherited
//                   socket; ReadFile, as a Winsock that does not know the
//                   handle cannot recv on it) and answers "got:" and it
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HANDLE HandleArgument(const char* text) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::strtoll(text, nullptr, 10)));
}

// Overlapped where the handle is (a socket), plain where it is not.
bool Transfer(HANDLE handle, void* data, DWORD n, DWORD& done, bool write) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok =
        write ? WriteFile(handle, data, n, nullptr, &overlapped) : ReadFile(handle, data, n, nullptr, &overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(overlapped.hEvent);
        return false;
    }
    ok = GetOverlappedResult(handle, &overlapped, &done, TRUE);
    CloseHandle(overlapped.hEvent);
    return ok != 0;
}

bool WriteAll(HANDLE handle, const std::string& text) {
    std::string copy = text;
    std::size_t sent = 0;
    while (sent < copy.size()) {
        DWORD n = 0;
        if (!Transfer(handle, copy.data() + sent, static_cast<DWORD>(copy.size() - sent), n, true) || n == 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

int Echo() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr) || n == 0) {
            return 0;
        }
        const char* dot = static_cast<const char*>(std::memchr(buffer, '.', n));
        if (!WriteAll(out, std::string(buffer, dot != nullptr ? static_cast<std::size_t>(dot - buffer + 1) : n))) {
            return 1;
        }
        if (dot != nullptr) {
            return WriteAll(out, "bye") ? 7 : 1;
        }
    }
}

int AnswerOnSocket(HANDLE socket) {
    std::string line;
    char c = 0;
    DWORD n = 0;
    while (line.size() < 200 && Transfer(socket, &c, 1, n, false) && n == 1) {
        line += c;
        if (c == '\n') {
            return WriteAll(socket, "got:" + line) ? 0 : 4;
        }
    }
    return 5;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "hang") {
        Sleep(INFINITE);
        return 0;
    }
    if (mode == "hold" && argc == 3) {
        // Holds the file, shared with nobody, until it is ended.
        const HANDLE held = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 4;
        Sleep(INFINITE);
        return 0;
    }
    if (mode == "echo") return Echo();
    if (mode == "args") {
        std::string all;
        for (int i = 2; i < argc; ++i) {
            all += argv[i];
            all += '\0';
        }
        return WriteAll(out, all) ? 0 : 1;
    }
    if (mode == "spew" && argc == 3) {
        std::string all;
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) all += static_cast<char>('0' + i % 10);
        return WriteAll(out, all) ? 0 : 1;
    }
    if (mode == "env" && argc == 3) {
        const char* value = std::getenv(argv[2]);
        return WriteAll(out, value != nullptr ? value : "<unset>") ? 0 : 1;
    }
    if (mode == "write" && argc == 4) return WriteAll(HandleArgument(argv[2]), argv[3]) ? 0 : 3;
    if (mode == "socket" && argc == 3) return AnswerOnSocket(HandleArgument(argv[2]));
    return 101;
}
