// The door on a pty as the sysop's console, measured from outside:
// start-up to the drawn main menu (median of many runs) beside a program
// that only writes the same bytes to the same pty and the trivial ncurses
// programs built beside this one (bench_curses_floor, bench_curses_menu_floor),
// peak memory, and the CPU used idle at the main menu and after a lone ESC.
// Prints rows of the bench table.
//
//   bench_startup KSTREAD DOORDIR [RUNS [IDLE_MS]]
//
// DOORDIR holds KSTREAD.CFG and its packets; the door runs there as
// `kstread LOCAL`.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

constexpr int kQuietMs = 400;   // no output this long: the screen is drawn
constexpr int kDeadlineMs = 5000;

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Child {
    pid_t pid = -1;
    int master = -1;
};

// argv on a new 80 x 25 pty, in dir, as a terminal the door knows.
Child Start(const std::vector<std::string>& argv, const std::string& dir) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    Child child;
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("LINES");
        unsetenv("COLUMNS");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return child;
}

// Reads what comes for up to ms; false once the pty is closed.
bool ReadFor(int fd, int ms, std::string& got) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready <= 0) return ready == 0;
    char buffer[8192];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Reads until marker has arrived; false at the deadline or when the pty closes.
bool ReadUntil(int fd, const std::string& marker, std::string& got) {
    const double deadline = NowMs() + kDeadlineMs;
    while (got.find(marker) == std::string::npos) {
        const double left = deadline - NowMs();
        if (left <= 0 || !ReadFor(fd, static_cast<int>(left), got)) return false;
    }
    return true;
}

// Reads until the output has been quiet for quietMs.
void ReadUntilQuiet(int fd, int quietMs, std::string& got) {
    const double deadline = NowMs() + kDeadlineMs;
    for (;;) {
        const std::size_t before = got.size();
        if (!ReadFor(fd, quietMs, got) || got.size() == before || NowMs() > deadline) return;
    }
}

// Keeps the pty drained for ms, so the child never blocks on output.
void Drain(int fd, int ms) {
    const double end = NowMs() + ms;
    std::string ignored;
    for (double left = ms; left > 0; left = end - NowMs()) {
        if (!ReadFor(fd, static_cast<int>(left), ignored)) return;
        ignored.clear();
    }
}

// Time the process has run on a processor, in milliseconds: schedstat's
// nanoseconds where the kernel keeps them, else utime + stime in ticks.
double CpuMs(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) return ns / 1e6;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Ends the child and returns its peak resident memory in KB.
long Finish(Child& child, int sig) {
    kill(child.pid, sig);
    std::string ignored;
    // Drain so that a door writing its last screen does not block.
    for (int k = 0; k < 50 && ReadFor(child.master, 20, ignored); ++k) ignored.clear();
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    close(child.master);
    child = Child{};
    return usage.ru_maxrss;
}

// The door for a remote caller: DOOR32.SYS hands it one end of a socket
// pair (at descriptor 3), the other end is the caller; no console. Returns
// the CPU used while that caller sits idle at the main menu for idleMs, or a
// negative number when the menu never came.
double RemoteIdleCpuMs(const std::string& door, const std::string& dir, int idleMs) {
    char dropDir[] = "/tmp/kstdropXXXXXX";
    if (mkdtemp(dropDir) == nullptr) return -1;
    const std::string drop = std::string(dropDir) + "/DOOR32.SYS";
    {
        std::ofstream out(drop);
        out << "2\r\n3\r\n38400\r\nbench 1.0\r\n1\r\nBench Caller\r\nbench\r\n10\r\n60\r\n1\r\n1\r\n";
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    const pid_t pid = bench::StartDoorOnSocket(door, dir, drop, pair[1]);
    close(pair[1]);
    std::string got;
    double used = -1;
    // No answer to the RIPscrip query: the door waits its second, then ANSI.
    if (ReadUntil(pair[0], "Redraw", got)) {
        Drain(pair[0], 500);
        const double before = CpuMs(pid);
        Drain(pair[0], idleMs);
        used = CpuMs(pid) - before;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pair[0]);
    unlink(drop.c_str());
    rmdir(dropDir);
    return used;
}

// A program built beside this one (a yardstick), or empty when it was not
// built.
std::string BesideThis(const char* name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + name;
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_startup KSTREAD DOORDIR [RUNS [IDLE_MS]]\n", stderr);
        return 2;
    }
    const std::string door = bench::AbsolutePath(argv[1]);
    if (door.empty()) {
        return 1;
    }
    const std::string dir = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 51;
    const int idleMs = argc > 4 ? std::max(1000, std::atoi(argv[4])) : 10000;
    const std::vector<std::string> doorArgv = {door, "LOCAL"};

    // One run to learn the bytes of the drawn main menu; its last bytes mark
    // the end of the drawing in the timed runs.
    Child child = Start(doorArgv, dir);
    std::string screen;
    if (!ReadUntil(child.master, "Redraw", screen)) {
        std::fprintf(stderr, "bench_startup: the main menu never came:\n%s\n", screen.c_str());
        Finish(child, SIGKILL);
        return 1;
    }
    ReadUntilQuiet(child.master, kQuietMs, screen);
    Finish(child, SIGKILL);
    const std::string marker = screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 32));

    char bytesPath[] = "/tmp/kstscreenXXXXXX";
    const int bytesFd = mkstemp(bytesPath);
    if (bytesFd < 0 || write(bytesFd, screen.data(), screen.size()) != static_cast<ssize_t>(screen.size())) {
        std::perror("bench_startup: temporary file");
        return 1;
    }
    close(bytesFd);

    auto timeToMarker = [&](const std::vector<std::string>& program, const std::string& last,
                            std::vector<double>& times) {
        std::string got;
        const double start = NowMs();
        Child c = Start(program, dir);
        const bool seen = ReadUntil(c.master, last, got);
        const double took = NowMs() - start;
        Finish(c, SIGKILL);
        if (seen) times.push_back(took);
        return seen;
    };
    // The trivial ncurses programs beside this one (a small menu of their
    // own, and the door's main menu cell for cell): their last bytes,
    // learnt the same way.
    auto lastBytes = [&](const std::vector<std::string>& program) {
        if (program[0].empty()) return std::string();
        Child c = Start(program, dir);
        std::string drawn;
        ReadUntilQuiet(c.master, kQuietMs, drawn);
        Finish(c, SIGKILL);
        return drawn.size() > 32 ? drawn.substr(drawn.size() - 32) : std::string();
    };
    const std::vector<std::string> cursesArgv = {BesideThis("bench_curses_floor")};
    const std::vector<std::string> menuArgv = {BesideThis("bench_curses_menu_floor")};
    const std::string cursesMarker = lastBytes(cursesArgv);
    const std::string menuMarker = lastBytes(menuArgv);
    // The programs take turns, so that the machine's ups and downs fall on
    // all of them alike.
    std::vector<double> doorTimes, writerTimes, cursesTimes, menuTimes;
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        ok = timeToMarker(doorArgv, marker, doorTimes) && timeToMarker({"/bin/cat", bytesPath}, marker, writerTimes);
        if (ok && !cursesMarker.empty()) timeToMarker(cursesArgv, cursesMarker, cursesTimes);
        if (ok && !menuMarker.empty()) timeToMarker(menuArgv, menuMarker, menuTimes);
    }
    unlink(bytesPath);
    if (!ok) {
        std::fprintf(stderr, "bench_startup: a timed run did not draw the main menu\n");
        return 1;
    }
    const double doorMedian = bench::Median(doorTimes);
    const double writerMedian = bench::Median(writerTimes);
    const double cursesMedian = cursesTimes.size() == doorTimes.size() ? bench::Median(cursesTimes) : 0;
    const double menuMedian = menuTimes.size() == doorTimes.size() ? bench::Median(menuTimes) : 0;

    // Idle at the main menu, then a lone ESC, then the reading screens for
    // the peak memory.
    child = Start(doorArgv, dir);
    std::string got;
    if (!ReadUntil(child.master, marker, got)) {
        Finish(child, SIGKILL);
        return 1;
    }
    Drain(child.master, 500);
    const double idle0 = CpuMs(child.pid);
    Drain(child.master, idleMs);
    const double idle1 = CpuMs(child.pid);
    if (write(child.master, "\x1b", 1) != 1) return 1;
    Drain(child.master, 2000);
    const double esc1 = CpuMs(child.pid);
    for (const char* keys : {"\r", "\r", "\x1b[6~", "x", "x"}) {   // section menu, article, page on, back
        if (write(child.master, keys, std::strlen(keys)) < 0) break;
        Drain(child.master, 300);
    }
    const long peakKb = Finish(child, SIGTERM);
    const double remoteIdle = RemoteIdleCpuMs(door, dir, idleMs);

    std::printf("| start-up to the drawn main menu (kstread LOCAL on a pty, median of %d) | %.2f ms | < 20 ms |\n",
                runs, doorMedian);
    std::printf(
        "| the same %zu bytes written to the same pty by /bin/cat (median of %d) | %.2f ms; door/writer %.2fx | door "
        "within 3x |\n",
        screen.size(), runs, writerMedian, doorMedian / writerMedian);
    if (cursesMedian > 0) {
        std::printf(
            "| a trivial ncurses program drawing a menu on the same pty (bench_curses_floor, median of %d) | "
            "%.2f ms; door/ncurses %.2fx | door within 1.10x |\n",
            runs, cursesMedian, doorMedian / cursesMedian);
    }
    if (menuMedian > 0) {
        std::printf(
            "| a trivial ncurses program drawing the door's main menu, cell for cell, on the same pty "
            "(bench_curses_menu_floor, median of %d) | %.2f ms; door/ncurses %.2fx | door within 1.10x |\n",
            runs, menuMedian, doorMedian / menuMedian);
    }
    std::printf("| peak memory (max RSS: menus, an article, paging) | %.2f MB | < 4 MB |\n", peakKb / 1024.0);
    std::printf("| CPU idle at the main menu for %d s | %.2f ms | < 10 ms in 10 s |\n", idleMs / 1000, idle1 - idle0);
    std::printf("| CPU over the 2 s after a lone ESC | %.2f ms | |\n", esc1 - idle1);
    if (remoteIdle >= 0) {
        std::printf(
            "| CPU idle at the main menu for %d s, remote caller on a socket (DOOR32.SYS) | %.2f ms | < 10 ms in 10 s "
            "|\n",
            idleMs / 1000, remoteIdle);
    } else {
        std::printf("| CPU idle, remote caller on a socket | not measured (no main menu) | |\n");
    }
    return 0;
}
