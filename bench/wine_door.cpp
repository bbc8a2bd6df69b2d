// The Windows door under wine, measured from outside through the project's
// Win32 test host (tests/windows/e2e/test_host.cpp): from starting wine to
// the drawn main menu (the caller connects once the host listens, and
// answers the probe as an 8-bit terminal that reports the cursor), the
// door's own part of that (from the connect), and a key's answer (Down on
// the main menu, to the last byte of the redraw). Beside it the floor: the
// same host starting the stand-in door (tests/windows/e2e/standin_door.cpp),
// which only greets and echoes a key. Prints rows of the bench table; a
// program that is missing gives a row saying so, never a failure.
//
//   bench_wine WINDOWS-BUILD DOORDIR [RUNS]
//
// DOORDIR holds KSTREAD.CFG (Windows paths) and its packets; the host and
// the door run there. wine runs headless in WINEPREFIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"

namespace {

constexpr int kStartDeadlineMs = 60000;
constexpr int kDeadlineMs = 20000;
constexpr int kQuietMs = 300;   // nothing more this long: the screen is drawn

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string Found(const std::string& build, const std::string& name) {
    for (const char* folder : {"", "/door", "/tests/windows"}) {
        const std::string path = build + folder + "/" + name;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return "";
}

std::string WinePath(const std::string& path) {
    std::string out = "Z:" + path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

struct Host {
    pid_t pid = -1;
    int output = -1;   // the host's standard output
    int caller = -1;
};

// wine testhost.exe 0 node1 DOOR %f in dir, its standard output a pipe.
Host Start(const std::string& host, const std::string& door, const std::string& dir) {
    int out[2];
    Host h;
    if (pipe2(out, O_CLOEXEC) != 0) return h;
    h.pid = fork();
    if (h.pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execlp("wine", "wine", host.c_str(), "0", "node1", door.c_str(), "%f", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    h.output = out[0];
    return h;
}

void Stop(Host& h) {
    if (h.caller >= 0) close(h.caller);
    if (h.pid > 0) {
        // The door had its goodbye key; what is left of wine goes now.
        const double until = NowMs() + 3000;
        while (waitpid(h.pid, nullptr, WNOHANG) == 0 && NowMs() < until) {
            pollfd p{h.output, POLLIN, 0};
            char sink[512];
            if (poll(&p, 1, 50) > 0 && read(h.output, sink, sizeof sink) <= 0) usleep(10000);
        }
        kill(-h.pid, SIGKILL);
        waitpid(h.pid, nullptr, 0);
    }
    if (h.output >= 0) close(h.output);
}

// Reads the host's output until it names its port; then connects.
bool Connect(Host& h) {
    std::string said;
    const double start = NowMs();
    for (;;) {
        const std::size_t at = said.find("127.0.0.1:");
        const std::size_t end = at == std::string::npos ? at : said.find(" for one caller", at);
        if (end != std::string::npos) {
            const int port = std::atoi(said.c_str() + at + 10);
            h.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            return connect(h.caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        pollfd p{h.output, POLLIN, 0};
        const int left = kStartDeadlineMs - static_cast<int>(NowMs() - start);
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buffer[512];
        const ssize_t n = read(h.output, buffer, sizeof buffer);
        if (n <= 0) return false;
        said.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads the caller's line until marker has come and the line has been
// quiet for kQuietMs, answering cursor reports (row 2, the columns an 8-bit
// terminal moves) on the way: the time of the last byte, or -1. An empty
// marker is any byte.
double ReadUntilDrawn(Host& h, std::string_view marker) {
    std::string got;
    std::size_t scanned = 0;
    int reports = 0;
    double last = -1;
    bool drawn = false;
    const double start = NowMs();
    for (;;) {
        const double now = NowMs();
        if (now - start > kDeadlineMs || (drawn && now - last > kQuietMs)) break;
        const int wait = drawn ? static_cast<int>(kQuietMs - (now - last)) + 1 : 50;
        pollfd p{h.caller, POLLIN, 0};
        if (poll(&p, 1, std::max(wait, 1)) <= 0) continue;
        char buffer[8192];
        const ssize_t n = read(h.caller, buffer, sizeof buffer);
        if (n <= 0) break;
        last = NowMs();
        got.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t at; (at = got.find("\x1b[6n", scanned)) != std::string::npos;) {
            scanned = at + 4;
            const char* replies[] = {"\x1b[2;1R", "\x1b[2;3R", "\x1b[2;80R"};
            const std::string reply = reports < 3 ? replies[reports] : "\x1b[2;1R";
            ++reports;
            if (write(h.caller, reply.data(), reply.size()) < 0) return -1;
        }
        drawn = drawn || got.find(marker) != std::string::npos;
    }
    return drawn ? last : -1;
}

struct Figures {
    std::vector<double> toMenu;      // from starting wine
    std::vector<double> fromConnect; // from the connect
    std::vector<double> key;         // a key to the last byte of its answer
};

// One call: start, connect, menu (or greeting), one key, leave.
bool OneCall(const std::string& hostExe, const std::string& door, const std::string& dir, std::string_view menu,
             const std::string& key, std::string_view answer, const std::string& leave, Figures& figures) {
    const double start = NowMs();
    Host h = Start(hostExe, door, dir);
    bool ok = h.pid > 0 && Connect(h);
    const double connected = NowMs();
    const double drawn = ok ? ReadUntilDrawn(h, menu) : -1;
    ok = ok && drawn > 0;
    double answered = -1;
    double sent = 0;
    if (ok) {
        sent = NowMs();
        ok = write(h.caller, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        answered = ok ? ReadUntilDrawn(h, answer) : -1;
        ok = ok && answered > 0;
    }
    if (ok) {
        figures.toMenu.push_back(drawn - start);
        figures.fromConnect.push_back(drawn - connected);
        figures.key.push_back(answered - sent);
        [[maybe_unused]] auto n = write(h.caller, leave.data(), leave.size());
    }
    Stop(h);
    return ok;
}

void Report(const char* what, const char* screen, const Figures& f, int runs, const char* floorNote) {
    std::printf("| %s: wine started to the drawn %s (test host, median of %d) | %.0f ms%s | |\n", what, screen, runs,
                bench::Median(f.toMenu), floorNote);
    std::printf("| %s: the caller's connect to the drawn %s (median of %d) | %.1f ms | |\n", what, screen, runs,
                bench::Median(f.fromConnect));
    std::printf("| %s: a key's answer, to its last byte (median of %d) | %.1f ms | |\n", what, runs,
                bench::Median(f.key));
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_wine WINDOWS-BUILD DOORDIR [RUNS]\n", stderr);
        return 2;
    }
    const std::string build = argv[1];
    const std::string dir = argv[2];
    const int runs = std::max(argc > 3 ? std::atoi(argv[3]) : 5, 1);
    signal(SIGPIPE, SIG_IGN);
    const std::string host = Found(build, "testhost.exe");
    const std::string standin = Found(build, "standin-door.exe");
    if (host.empty() || standin.empty()) {
        std::printf("| the door under wine | not measured (no testhost.exe in %s) | |\n", build.c_str());
        return 0;
    }

    // The floor: the host and a door that greets and echoes.
    Figures floor;
    for (int run = 0; run < runs; ++run) {
        if (!OneCall(host, WinePath(standin), dir, "Keys:", "x", "Key x.", "q", floor)) break;
    }
    const bool floorMeasured = static_cast<int>(floor.toMenu.size()) == runs;
    if (floorMeasured) {
        Report("the stand-in door (floor)", "greeting", floor, runs, "");
    } else {
        std::printf("| the stand-in door under wine | not measured (no greeting) | |\n");
    }

    const std::string door = Found(build, "kstread.exe");
    if (door.empty()) {
        std::printf("| kstread.exe under wine | not measured (no kstread.exe in %s yet) | |\n", build.c_str());
        return 0;
    }
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        // Down moves the bar: its answer is whatever comes.
        if (!OneCall(host, WinePath(door), dir, "Redraw", "\x1b[B", "", "x\r", figures)) break;
    }
    if (static_cast<int>(figures.toMenu.size()) < runs) {
        std::printf("| kstread.exe under wine | not measured (no main menu) | |\n");
        return 0;
    }
    char note[64] = "";
    if (floorMeasured) {
        std::snprintf(note, sizeof note, "; floor %.0f ms", bench::Median(floor.toMenu));
    }
    Report("kstread.exe", "main menu", figures, runs, note);
    return 0;
}
