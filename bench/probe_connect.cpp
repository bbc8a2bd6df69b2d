// A remote caller's wait from the connect to the drawn main menu, for the
// kinds of terminal the start-up meets: ones that answer the cursor position
// request (8-bit and UTF-8, wide, GNU screen), RIP terminals (with and
// without a status bar), and one that answers nothing. The door gets one end of a socket pair in
// DOOR32.SYS, the bench is the caller's terminal and answers as that
// terminal would, and the time runs from the fork to the last byte of the
// main menu. Prints rows of the bench table.
//
//   bench_probe KSTREAD DOORDIR [RUNS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"

namespace {

constexpr int kDeadlineMs = 5000;
constexpr int kQuietMs = 300;   // nothing more this long after the menu: drawn

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Terminal {
    const char* name;
    bool reports;             // answers ESC [ 6 n
    bool utf8;                // the second report: one column moved, else two
    bool rip;                 // answers the RIP query
    int columns;              // the width it reports at the right margin
    int identity;             // the first number of its ESC [ > c answer; -1: none
    bool statusBar;           // a RIP terminal with a status bar: YES after the report
    const char* menuMarker;   // the main menu's last part
};

// Answers the queries in what came since scanned, in the order they came,
// as the terminal would: the probe's reports (where the cursor was, after
// the test character, at the right margin, at the end), its identity, the
// RIP query, and the RIP status bar the way SyncTERM answers it.
void Answer(int fd, const Terminal& terminal, const std::string& got, std::size_t& scanned, int& reports,
            bool& statusBarAsked) {
    static constexpr std::string_view kQueries[] = {"\x1b[!", "\x1b[6n", "\x1b[>c", "$STATBAR$"};
    for (;;) {
        std::size_t at = std::string::npos;
        std::size_t which = 0;
        for (std::size_t q = 0; q < std::size(kQueries); ++q) {
            const std::size_t found = got.find(kQueries[q], scanned);
            if (found < at) {
                at = found;
                which = q;
            }
        }
        if (at == std::string::npos) {
            // Keep a query cut at the end of this read for the next one.
            scanned = got.size() >= 9 ? got.size() - 9 : 0;
            return;
        }
        scanned = at + kQueries[which].size();
        std::string reply;
        if (which == 0 && terminal.rip) {
            reply = "RIPSCRIP015400";
        } else if (which == 1 && terminal.reports) {
            // After "RIP detection and setup delay...\r\n" the cursor is on
            // row 2; the test character moves it one column or two.
            switch (reports++) {
                case 0:
                    reply = "\x1b[2;1R";
                    break;
                case 1:
                    reply = terminal.utf8 ? "\x1b[2;2R" : "\x1b[2;3R";
                    break;
                case 2:
                    reply = "\x1b[2;" + std::to_string(terminal.columns) + "R";
                    break;
                default:
                    reply = "\x1b[2;1R";
                    break;
            }
            if (statusBarAsked) {
                reply += "YES";
                statusBarAsked = false;
            }
        } else if (which == 2 && terminal.identity >= 0) {
            reply = "\x1b[>" + std::to_string(terminal.identity) + ";100;0c";
        } else if (which == 3 && terminal.statusBar) {
            statusBarAsked = true;
        }
        if (!reply.empty() && write(fd, reply.data(), reply.size()) < 0) return;
    }
}

// One call: milliseconds from the fork to the last byte of the main menu,
// or a negative number when the menu never came.
double ConnectToMenuMs(const std::string& door, const std::string& dir, const std::string& drop,
                       const Terminal& terminal) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const double start = NowMs();
    const pid_t pid = bench::StartDoorOnSocket(door, dir, drop, pair[1]);
    close(pair[1]);
    std::string got;
    std::size_t scanned = 0;
    int reports = 0;
    bool statusBarAsked = false;
    double last = -1;
    bool drawn = false;
    for (;;) {
        const double now = NowMs();
        if (now - start > kDeadlineMs || (drawn && now - last > kQuietMs)) break;
        const int wait = drawn ? static_cast<int>(kQuietMs - (now - last)) + 1 : 50;
        pollfd p{pair[0], POLLIN, 0};
        if (poll(&p, 1, std::max(wait, 1)) <= 0) continue;
        char buffer[8192];
        const ssize_t n = read(pair[0], buffer, sizeof buffer);
        if (n <= 0) break;
        last = NowMs();
        got.append(buffer, static_cast<std::size_t>(n));
        Answer(pair[0], terminal, got, scanned, reports, statusBarAsked);
        drawn = drawn || got.find(terminal.menuMarker) != std::string::npos;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pair[0]);
    return drawn ? last - start : -1;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_probe KSTREAD DOORDIR [RUNS]\n", stderr);
        return 2;
    }
    const std::string door = bench::AbsolutePath(argv[1]);
    if (door.empty()) {
        return 2;
    }
    const std::string dir = argv[2];
    const int runs = std::max(argc > 3 ? std::atoi(argv[3]) : 11, 1);

    char dropDir[] = "/tmp/kstprobeXXXXXX";
    if (mkdtemp(dropDir) == nullptr) return 2;
    const std::string drop = std::string(dropDir) + "/DOOR32.SYS";
    {
        std::ofstream out(drop);
        out << "2\r\n3\r\n38400\r\nbench 1.0\r\n1\r\nBench Caller\r\nbench\r\n10\r\n60\r\n1\r\n1\r\n";
    }

    const Terminal terminals[] = {
        {"a terminal answering the position request, 8-bit", true, false, false, 80, -1, false, "Redraw"},
        {"a terminal answering the position request, UTF-8 (xterm)", true, true, false, 80, 41, false, "Redraw"},
        {"a UTF-8 terminal 132 columns wide", true, true, false, 132, 1, false, "Redraw"},
        {"GNU screen (no erase in colour)", true, true, false, 80, 83, false, "Redraw"},
        {"a RIP terminal answering the position request", true, false, true, 80, -1, false, "!|#|#|#"},
        {"a RIP terminal with a status bar (YES after the report)", true, false, true, 80, -1, true, "!|#|#|#"},
        {"a silent terminal (no answer)", false, false, false, 80, -1, false, "Redraw"},
    };
    int status = 0;
    for (const Terminal& terminal : terminals) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            const double ms = ConnectToMenuMs(door, dir, drop, terminal);
            if (ms < 0) break;
            times.push_back(ms);
        }
        if (static_cast<int>(times.size()) < runs) {
            std::printf("| connect to the drawn main menu, %s | not measured (no main menu) | |\n", terminal.name);
            status = 1;
            continue;
        }
        std::printf("| connect to the drawn main menu, %s (socket, median of %d) | %.1f ms | %s |\n", terminal.name,
                    runs, bench::Median(times),
                    !terminal.reports                     ? "the probe's 1 s wait"
                    : terminal.rip && !terminal.statusBar ? "the status bar query's 1 s wait (no answer)"
                                                          : "round trips, no wait");
    }
    unlink(drop.c_str());
    rmdir(dropDir);
    return status;
}
