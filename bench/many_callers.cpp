// Many remote callers at once, each on its own door: the memory a session
// costs (PSS and anonymous memory from /proc/PID/smaps_rollup), the CPU the
// doors use idle at the main menu, the CPU a key costs (the Down arrow,
// which moves the menu's bar) and the time from a key to the first byte of
// its answer (p50, p99, p99.9).
//
// One thread cannot press thousands of keys a second and read their frames
// on time, so the callers are spread over several driver processes, each
// with its own epoll loop, pinned to the processors the doors do not use.
// The doors can be pinned to a few processors (-c), as a small host is.
// Prints rows of the bench table; never fails a build.
//
//   bench_callers [-n CALLERS] [-d DRIVERS] [-c CPUS] [-s SECONDS] [-r KEYS_PER_S]
//                 [-i IDLE_S] [-l socket|stdio|pty] DOORDIR [-- COMMAND...]
//
// -l is how the caller reaches the door: a socket handed over in DOOR32.SYS
// (the default), standard input and output on a socket pair (a host's
// pipes), or standard input and output on a pty (a host's terminal server).
//
// COMMAND is the door (default ./kstread beside this program's build:
// ../door/kstread); the drop file's path is appended. A command such as
// "valgrind --tool=callgrind kstread" with -n 1 counts the work of the keys.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"

namespace {

// StartAll takes this deadline once, before its first fork, so it covers a driver's whole share of
// doors and not each door.
constexpr int kStartDeadlineMs = 60'000;
// With 16, the seventeenth door is forked only after one of the first sixteen has drawn its menu.
constexpr int kStartingAtOnce = 16;   // doors a driver brings up together
// StartAll looks for this word in the collected output, so it is found even when two reads split
// it. A door used as COMMAND has to print it, as bench_floor_door does.
constexpr std::string_view kMenuMarker = "Redraw";
constexpr std::string_view kDownArrow = "\x1b[B";

// The monotonic clock does not jump when the wall clock is set, so differences between two calls
// can serve as durations and deadlines.
double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Filled in by main before the drivers are forked. Each driver then works on its own copy, which
// its Driver refers to.
struct Options {
    int callers = 500;
    int drivers = 4;
    std::string cpus = "0,1";   // the doors' processors; empty: not pinned
    double seconds = 10;
    double rate = 1;   // keys a second, each caller
    double idleSeconds = 5;
    std::string link = "socket";   // socket, stdio or pty
    std::string dir;
    std::string drop;
    std::vector<std::string> command;
};

// "0,2-4" gives 0, 2, 3, 4, with both ends of a range included. Empty text gives an empty list,
// which the callers take as "do not pin".
std::vector<int> ParseCpus(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const auto dash = part.find('-');
        if (dash == std::string::npos) {
            cpus.push_back(std::atoi(part.c_str()));
        } else {
            for (int c = std::atoi(part.substr(0, dash).c_str()); c <= std::atoi(part.substr(dash + 1).c_str()); ++c) {
                cpus.push_back(c);
            }
        }
    }
    return cpus;
}

// With exclude false the process gets the listed processors, with exclude true the others: "0,1"
// on a host with four gives the doors 0 and 1 and the drivers 2 and 3. Numbers past the online
// count are dropped, because the loop never reaches them.
void Pin(const std::vector<int>& cpus, bool exclude) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    for (int c = 0; c < count; ++c) {
        const bool listed = std::find(cpus.begin(), cpus.end(), c) != cpus.end();
        if (listed != exclude) CPU_SET(c, &set);
    }
    // The set is empty when the list covers the whole host, for instance "0,1" on two processors
    // with exclude true. The affinity then stays as it was.
    if (CPU_COUNT(&set) > 0) sched_setaffinity(0, sizeof set, &set);
}

// One door with the driver's end of its line. Its index in callers_ is what epoll hands back, so
// the vector may grow but must not be reordered or shortened.
struct Caller {
    pid_t pid = -1;
    int fd = -1;
    std::string got;   // start-up output, until the menu is drawn
    // Where the next search of got for a position request begins, so that an answered request is
    // not answered again.
    std::size_t scanned = 0;
    int reports = 0;
    bool drawn = false;
    bool waiting = false;   // a key sent, no byte of its answer yet
    double sentMs = 0;
    // Place of this caller's key within the period, from 0 up to the period's length. Keys draws
    // it anew on each run.
    double offsetMs = 0;
};

// The 8-bit ANSI terminal of bench_probe: answers the position requests.
void AnswerQueries(Caller& c) {
    static constexpr std::string_view kQuery = "\x1b[6n";
    for (;;) {
        const std::size_t at = c.got.find(kQuery, c.scanned);
        if (at == std::string::npos) {
            // The request is four bytes long, so up to three of them may already stand at the end
            // of got. Going back three bytes finds it once the rest arrives: after 100 bytes the
            // next search starts at 97. An answered request cannot match again, since its last
            // three bytes lack the escape.
            c.scanned = c.got.size() >= 3 ? c.got.size() - 3 : 0;
            return;
        }
        c.scanned = at + kQuery.size();
        // The first request is answered with row 2, column 1, and later ones with row 2, column 3.
        // The count lives in the caller, so it carries over from one read to the next.
        const std::string_view reply = c.reports++ == 0 ? "\x1b[2;1R" : "\x1b[2;3R";
        if (write(c.fd, reply.data(), reply.size()) < 0) return;
    }
}

// The first field of schedstat is the time spent on a processor in nanoseconds, counted since the
// start. A single value means little, so main subtracts two readings. If the file cannot be read
// the result is 0.
unsigned long long CpuNs(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
    std::ifstream in(path);
    unsigned long long ns = 0;
    in >> ns;
    return ns;
}

// Totals over a driver's doors in kB. sessions counts the doors that gave a Pss line, so main's
// averages divide by the doors really measured.
struct Memory {
    long pssKb = 0, anonKb = 0, rssKb = 0, sessions = 0;
};

void AddMemory(pid_t pid, Memory& m) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    std::ifstream in(path);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        // The heading line of smaps_rollup has no number as its second word and is passed over
        // here.
        if (!(fields >> key >> value)) continue;
        // The whole key is compared, so longer names such as Pss_Anon: are not added in as well.
        if (key == "Pss:")
            m.pssKb += value, any = true;
        else if (key == "Anonymous:")
            m.anonKb += value;
        else if (key == "Rss:")
            m.rssKb += value;
    }
    m.sessions += any ? 1 : 0;
}

// One driver process: a single thread that owns its share of the callers. Run brings the doors up,
// then takes one-letter commands from a pipe and answers each measuring command with one line,
// which Ask reads in main. The Options are held by reference and must outlive the object.
class Driver {
public:
    Driver(const Options& o, int count, int commandIn, int reportOut, const std::string& latencyFile)
        : o_(o), count_(count), in_(commandIn), out_(reportOut), latencyFile_(latencyFile) {}

    int Run() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        // A failed start returns without Stop. The doors already running are killed when this
        // process exits, through the death signal Spawn sets.
        if (!StartAll()) {
            Report("fail\n");
            return 1;
        }
        Report("ready " + std::to_string(callers_.size()) + "\n");
        char command = 0;
        // The read gives 0 once main has closed its end of the pipe, so a driver also stops when
        // no quit letter arrives.
        while (read(in_, &command, 1) == 1) {
            switch (command) {
                case 'c': {
                    unsigned long long ns = 0;
                    for (const Caller& c : callers_) ns += CpuNs(c.pid);
                    Report("cpu " + std::to_string(ns) + "\n");
                    break;
                }
                case 'm': {
                    Memory m;
                    for (const Caller& c : callers_) AddMemory(c.pid, m);
                    Report("mem " + std::to_string(m.pssKb) + " " + std::to_string(m.anonKb) + " " +
                           std::to_string(m.rssKb) + " " + std::to_string(m.sessions) + "\n");
                    break;
                }
                case 'k':
                    Keys();
                    break;
                default:
                    Stop();
                    return 0;
            }
        }
        Stop();
        return 0;
    }

private:
    void Report(const std::string& line) {
        if (write(out_, line.data(), line.size()) < 0) _exit(1);
    }

    // Starts one door and adds its caller. pair[0] stays with the driver and pair[1] becomes the
    // door's end. True means that the fork worked; a failed exec shows later as a closed line in
    // StartAll.
    bool Spawn(const std::string& drop) {
        int pair[2];
        if (o_.link == "pty") {
            winsize size{};
            size.ws_row = 25;
            size.ws_col = 80;
            if (openpty(&pair[0], &pair[1], nullptr, nullptr, &size) != 0) return false;
            // openpty takes no close-on-exec flag, so it is set here. Without it later doors would
            // inherit these descriptors and hold the line open after the driver hangs up.
            fcntl(pair[0], F_SETFD, FD_CLOEXEC);
            fcntl(pair[1], F_SETFD, FD_CLOEXEC);
        } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return false;
        }
        const std::vector<int> doorCpus = ParseCpus(o_.cpus);
        const pid_t pid = fork();
        if (pid == 0) {
            // Ties the door's life to its driver; the setting survives the exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child inherits the driver's affinity, which leaves out the doors' processors, so
            // it has to be set again here.
            if (!doorCpus.empty()) Pin(doorCpus, false);
            if (chdir(o_.dir.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            // A command of several words, such as a profiler with its door, keeps standard error
            // so that its messages can be seen.
            if (o_.command.size() == 1) dup2(null, 2);
            if (o_.link == "socket") {
                dup2(null, 0);
                dup2(null, 1);
                // The copy made by dup2 does not carry close-on-exec, so descriptor 3 survives the
                // exec while pair[1] itself is closed. The number must match the one main writes
                // in the drop file.
                dup2(pair[1], 3);
            } else {
                if (o_.link == "pty") {
                    // A process has to lead a session before it can take a controlling terminal,
                    // so setsid comes before TIOCSCTTY.
                    setsid();
                    ioctl(pair[1], TIOCSCTTY, 0);
                }
                dup2(pair[1], 0);
                dup2(pair[1], 1);
            }
            std::vector<char*> args;
            for (const std::string& a : o_.command) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(const_cast<char*>(drop.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        // If the driver kept the door's end open, its reads would not report a closed line when
        // the door ends.
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            return false;
        }
        // Drain reads until nothing is left and would block on the last read without this.
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        Caller c;
        c.pid = pid;
        c.fd = pair[0];
        callers_.push_back(std::move(c));
        epoll_event e{};
        e.events = EPOLLIN;
        // An index and not a pointer, because a later push_back may move the callers in memory.
        e.data.u32 = static_cast<uint32_t>(callers_.size() - 1);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, pair[0], &e);
        return true;
    }

    // Reads what a caller's door sent; false when its line closed.
    bool Drain(Caller& c, std::string* keep) {
        // Reading goes on until the line is empty. That outcome (EAGAIN) is the good one; end of
        // file or another error gives false. With keep null the bytes are thrown away.
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(c.fd, buffer, sizeof buffer);
            if (n > 0) {
                if (keep) keep->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    bool StartAll() {
        const std::string& drop = o_.drop;
        int started = 0, drawn = 0;
        const double deadline = NowMs() + kStartDeadlineMs;
        std::vector<epoll_event> events(256);
        while (drawn < count_) {
            // started - drawn is the number of doors still on their way to the menu.
            while (started < count_ && started - drawn < kStartingAtOnce) {
                if (!Spawn(drop)) return false;
                ++started;
            }
            if (NowMs() > deadline) return false;
            // The wait is at most 100 ms, so the deadline above is checked even while no door
            // sends anything.
            const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
            for (int k = 0; k < n; ++k) {
                Caller& c = callers_[events[k].data.u32];
                if (c.drawn) {
                    // Doors already at the menu must still be read: epoll keeps reporting unread
                    // bytes, and the loop would spin on them.
                    Drain(c, nullptr);
                    continue;
                }
                if (!Drain(c, &c.got)) {
                    std::fprintf(stderr, "bench_callers: a door ended during its start\n");
                    return false;
                }
                AnswerQueries(c);
                if (c.got.find(kMenuMarker) != std::string::npos) {
                    c.drawn = true;
                    // Swapping with an empty string gives the memory back, which clear need not
                    // do.
                    std::string().swap(c.got);
                    ++drawn;
                }
            }
        }
        // Let the last frames settle.
        const double quietUntil = NowMs() + 300;
        // Keys takes the first output after a key as its answer, so what follows the menu's marker
        // is read and dropped here first.
        while (NowMs() < quietUntil) {
            const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
            for (int k = 0; k < n; ++k) Drain(callers_[events[k].data.u32], nullptr);
        }
        return true;
    }

    // Every caller presses Down once a period, at its own offset in the
    // period; a key is not pressed while the last one has no answer yet.
    void Keys() {
        // A rate of 4 gives a period of 250 ms. main keeps the rate at 0.01 or more, so this never
        // divides by zero.
        const double period = 1000.0 / o_.rate;
        // Seeded with the process number, so that the drivers do not all draw the same offsets.
        std::mt19937 random(static_cast<unsigned>(getpid()));
        std::uniform_real_distribution<double> offset(0, period);
        for (Caller& c : callers_) c.offsetMs = offset(random);
        std::vector<std::size_t> order(callers_.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // In offset order the due times never go back from one key to the next, so the loop below
        // can stop at the first key that is not yet due.
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return callers_[a].offsetMs < callers_[b].offsetMs; });
        std::vector<float> latencies;
        // Room for the planned keys, so that the vector need not grow while times are taken: 125
        // callers for 10 s at 1 key a second give 1250 + 16.
        latencies.reserve(static_cast<std::size_t>(callers_.size() * o_.seconds * o_.rate) + 16);
        long sent = 0, skipped = 0;
        const double start = NowMs();
        const double end = start + o_.seconds * 1000;
        std::size_t next = 0;
        long round = 0;
        std::vector<epoll_event> events(512);
        for (;;) {
            double now = NowMs();
            // Press every key that is due.
            while (!order.empty()) {
                Caller& c = callers_[order[next]];
                // Counted from the start and not from the last press, so a late key does not shift
                // the later ones. Offset 250 and period 1000 make the key of round 3 due at 3250
                // ms.
                const double due = start + round * period + c.offsetMs;
                if (due > now || due >= end) break;
                if (c.waiting) {
                    // The key is dropped, not postponed. A second key in flight would leave it
                    // unclear which one an answer belongs to.
                    ++skipped;
                } else if (write(c.fd, kDownArrow.data(), kDownArrow.size()) ==
                           static_cast<ssize_t>(kDownArrow.size())) {
                    c.waiting = true;
                    c.sentMs = NowMs();
                    ++sent;
                }
                if (++next == order.size()) {
                    next = 0;
                    ++round;
                }
            }
            now = NowMs();
            double nextDue = end;
            if (!order.empty()) {
                nextDue = std::min(end, start + round * period + callers_[order[next]].offsetMs);
            }
            const bool answersDue =
                std::any_of(callers_.begin(), callers_.end(), [](const Caller& c) { return c.waiting; });
            // No key is pressed after end, but answers still outstanding get up to two more
            // seconds.
            if (now >= end && (!answersDue || now > end + 2000)) break;
            // Rounded up: 0.4 ms cut down to 0 would make the loop spin until the key is due.
            // After end there is no next key, so a fixed 50 ms is used.
            const int timeout = now >= end ? 50 : static_cast<int>(std::max(0.0, std::ceil(nextDue - now)));
            const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
            // One time for the whole batch, taken before any reading, so that draining one caller
            // does not count as another's delay.
            const double woke = NowMs();
            for (int k = 0; k < n; ++k) {
                Caller& c = callers_[events[k].data.u32];
                // Only the first event after a key is timed. Later parts of the same frame find
                // waiting false and are merely read.
                if (c.waiting) {
                    latencies.push_back(static_cast<float>(woke - c.sentMs));
                    c.waiting = false;
                }
                Drain(c, nullptr);
            }
        }
        long unanswered = 0;
        for (Caller& c : callers_) unanswered += c.waiting ? 1 : 0;
        // The raw floats go to a file because they would not fit in a report line; main reads them
        // back in the same form.
        FILE* f = std::fopen(latencyFile_.c_str(), "wb");
        if (f) {
            std::fwrite(latencies.data(), sizeof(float), latencies.size(), f);
            std::fclose(f);
        }
        Report("keys " + std::to_string(sent) + " " + std::to_string(skipped) + " " + std::to_string(unanswered) +
               "\n");
    }

    // The callers hang up; a door still there after a few seconds is
    // killed. (A door that ends by itself lets a profiler it runs under
    // write its counts.)
    void Stop() {
        // Closing the driver's end is the hang-up the door sees.
        for (Caller& c : callers_) close(c.fd);
        const double deadline = NowMs() + 5000;
        std::size_t left = callers_.size();
        while (left > 0 && NowMs() < deadline) {
            left = 0;
            for (Caller& c : callers_) {
                // 0 means that the door still runs. Otherwise it has been reaped, and pid becomes
                // -1 so that the kill below cannot hit a process that was given the same number.
                if (c.pid > 0 && waitpid(c.pid, nullptr, WNOHANG) == 0) {
                    ++left;
                } else {
                    c.pid = -1;
                }
            }
            if (left > 0) usleep(20'000);
        }
        for (Caller& c : callers_) {
            if (c.pid > 0) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, nullptr, 0);
            }
        }
    }

    const Options& o_;
    int count_;
    int in_, out_;
    std::string latencyFile_;
    int epoll_ = -1;
    std::vector<Caller> callers_;
};

// main's side of a driver: the write end for commands, the read end for reports, and the file the
// driver leaves its latencies in.
struct DriverHandle {
    pid_t pid = -1;
    int command = -1;
    FILE* report = nullptr;
    std::string latencyFile;
};

// One line from every driver, the first word `word`; the numbers after it.
bool Ask(std::vector<DriverHandle>& drivers, char command, const char* word, std::vector<std::vector<long long>>& out) {
    out.clear();
    // Every driver gets the command before any answer is read, so they work at the same time.
    // Command 0 sends nothing and just waits for the line a driver writes by itself after its
    // start.
    for (DriverHandle& d : drivers) {
        if (command != 0 && write(d.command, &command, 1) != 1) return false;
    }
    for (DriverHandle& d : drivers) {
        char line[256];
        if (!std::fgets(line, sizeof line, d.report)) return false;
        std::istringstream in(line);
        std::string first;
        in >> first;
        // A driver that reports "fail" ends up here, and out then holds just the rows read before
        // it.
        if (first != word) return false;
        std::vector<long long> numbers;
        long long v = 0;
        while (in >> v) numbers.push_back(v);
        out.push_back(numbers);
    }
    return true;
}

long long Sum(const std::vector<std::vector<long long>>& rows, std::size_t column) {
    long long total = 0;
    for (const auto& r : rows) total += column < r.size() ? r[column] : 0;
    return total;
}

// The nearest-rank percentile of values in ascending order: for p 50 of five values the rank is
// ceil(2.5) = 3, index 2. p must be above 0; an empty list gives 0.
double Percentile(const std::vector<float>& sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t at =
        std::min(sorted.size() - 1, static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size())) - 1);
    return sorted[at];
}

int Usage() {
    std::fputs(
        "usage: bench_callers [-n CALLERS] [-d DRIVERS] [-c CPUS] [-s SECONDS] [-r KEYS_PER_S] [-i IDLE_S]\n"
        "                     [-l socket|stdio|pty] DOORDIR [-- COMMAND...]\n",
        stderr);
    return 2;
}

}   // namespace

int main(int argc, char** argv) {
    Options o;
    int a = 1;
    for (; a < argc; ++a) {
        const std::string_view arg = argv[a];
        // a stays on the separator, so a < argc after the loop means that a command was given.
        if (arg == "--") break;
        if (arg.size() == 2 && arg[0] == '-' && a + 1 < argc) {
            const char* value = argv[++a];
            switch (arg[1]) {
                case 'n':
                    o.callers = std::max(1, std::atoi(value));
                    break;
                case 'd':
                    o.drivers = std::max(1, std::atoi(value));
                    break;
                case 'c':
                    o.cpus = value;
                    break;
                case 's':
                    o.seconds = std::max(0.5, std::atof(value));
                    break;
                case 'r':
                    o.rate = std::max(0.01, std::atof(value));
                    break;
                case 'i':
                    o.idleSeconds = std::max(0.0, std::atof(value));
                    break;
                case 'l':
                    o.link = value;
                    break;
                default:
                    return Usage();
            }
        } else if (o.dir.empty()) {
            o.dir = argv[a];
        } else {
            return Usage();
        }
    }
    if (o.dir.empty() || (o.link != "socket" && o.link != "stdio" && o.link != "pty")) return Usage();
    o.dir = bench::AbsolutePath(o.dir.c_str());
    if (o.dir.empty()) return 2;
    if (a < argc) {
        for (++a; a < argc; ++a) o.command.push_back(argv[a]);
    }
    if (o.command.empty()) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink writes no terminator; the size passed above leaves a byte for it.
        if (n <= 0) return 2;
        self[n] = '\0';
        std::string path = self;
        path = path.substr(0, path.rfind('/')) + "/../door/kstread";
        o.command.push_back(bench::AbsolutePath(path.c_str()));
        if (o.command[0].empty()) return 2;
    } else if (o.command[0].find('/') != std::string::npos) {
        // Absolute: the door runs in DOORDIR.
        std::string& last = o.command.back();
        if (last.find('/') != std::string::npos) last = bench::AbsolutePath(last.c_str());
    }
    // No more drivers than callers, so each one has at least one: 2 callers with -d 4 run on 2
    // drivers.
    o.drivers = std::min(o.drivers, o.callers);

    // Each driver holds its callers' sockets; the doors their own.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    char tmp[] = "/tmp/kstcallersXXXXXX";
    if (mkdtemp(tmp) == nullptr) return 2;
    // All doors are started with this one file, so it has to stay until the drivers have ended.
    o.drop = std::string(tmp) + "/DOOR32.SYS";
    {
        std::ofstream out(o.drop);
        // A stdio door's host names no socket.
        out << (o.link == "socket" ? "2\r\n3\r\n" : "2\r\n-1\r\n")
            << "38400\r\nbench 1.0\r\n1\r\nBench Caller\r\nbench\r\n10\r\n600\r\n1\r\n1\r\n";
    }

    const std::vector<int> doorCpus = ParseCpus(o.cpus);
    std::vector<DriverHandle> drivers;
    for (int d = 0; d < o.drivers; ++d) {
        int toDriver[2], fromDriver[2];
        if (pipe2(toDriver, O_CLOEXEC) != 0 || pipe2(fromDriver, O_CLOEXEC) != 0) return 2;
        // The remainder goes to the first drivers: 10 callers on 4 drivers make 3, 3, 2 and 2.
        const int count = o.callers / o.drivers + (d < o.callers % o.drivers ? 1 : 0);
        DriverHandle h;
        h.latencyFile = std::string(tmp) + "/latencies." + std::to_string(d);
        h.pid = fork();
        if (h.pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The fork copied the pipe ends of the earlier drivers. Left open here, they would
            // keep those drivers from seeing their command pipe close.
            for (DriverHandle& other : drivers) {
                close(other.command);
                std::fclose(other.report);
            }
            close(toDriver[1]);
            close(fromDriver[0]);
            if (!doorCpus.empty()) Pin(doorCpus, true);
            Driver driver(o, count, toDriver[0], fromDriver[1], h.latencyFile);
            _exit(driver.Run());
        }
        // Without main's copies of these ends, a driver that dies gives end of file in Ask instead
        // of an endless wait.
        close(toDriver[0]);
        close(fromDriver[1]);
        h.command = toDriver[1];
        h.report = fdopen(fromDriver[0], "r");
        drivers.push_back(h);
    }

    int status = 0;
    std::vector<std::vector<long long>> rows;
    const double startBegan = NowMs();
    // The start-up time ends with the slowest driver's line and includes the 300 ms in which
    // StartAll lets the frames settle.
    if (!Ask(drivers, 0, "ready", rows)) {
        std::printf("| %d remote callers | not measured (the doors did not all reach the main menu) | |\n", o.callers);
        status = 1;
    } else {
        const double startMs = NowMs() - startBegan;
        const std::string where = o.cpus.empty() ? std::string("unpinned") : "on CPUs " + o.cpus;
        const std::string who = std::to_string(o.callers) + " remote callers (" + o.link + ", " +
                                std::to_string(o.drivers) + " drivers, doors " + where + ")";
        Ask(drivers, 'm', "mem", rows);
        // At least 1, so that the averages never divide by zero.
        const double sessions = std::max<long long>(1, Sum(rows, 3));
        std::printf("| PSS per remote session, %s | %.3f MB (anonymous %.0f kB, RSS %.2f MB) | |\n", who.c_str(),
                    Sum(rows, 0) / sessions / 1024.0, Sum(rows, 1) / sessions, Sum(rows, 2) / sessions / 1024.0);
        std::printf("| all %d doors started and at the main menu | %.1f s | |\n", o.callers, startMs / 1000);

        Ask(drivers, 'c', "cpu", rows);
        const long long idleFrom = Sum(rows, 0);
        const double idleBegan = NowMs();
        usleep(static_cast<useconds_t>(o.idleSeconds * 1e6));
        Ask(drivers, 'c', "cpu", rows);
        // The time that really passed, not the time asked for. Scaled to 10 s, 1000 ms of CPU by
        // 500 callers in 5000 ms is 2 ms each, printed as 4.000.
        const double idleMs = NowMs() - idleBegan;
        const double idleNs = static_cast<double>(Sum(rows, 0) - idleFrom);
        if (o.idleSeconds > 0) {
            std::printf("| CPU idle at the main menu, per session, %s | %.3f ms in 10 s | |\n", who.c_str(),
                        idleNs / 1e6 / o.callers * (10'000.0 / idleMs));
        }

        // rows still holds the reading that closed the idle phase, which serves as the start of
        // the key phase.
        const long long keysFrom = Sum(rows, 0);
        const double keysBegan = NowMs();
        Ask(drivers, 'k', "keys", rows);
        const double keysMs = NowMs() - keysBegan;
        const long long sent = Sum(rows, 0), skipped = Sum(rows, 1), unanswered = Sum(rows, 2);
        Ask(drivers, 'c', "cpu", rows);
        double keyNs = static_cast<double>(Sum(rows, 0) - keysFrom);
        // Takes off what the doors would have used anyway: 50 ms in 5 s idle becomes 100 ms for a
        // key phase of 10 s.
        if (o.idleSeconds > 0 && idleMs > 0) keyNs -= idleNs * keysMs / idleMs;
        std::printf("| CPU per key (Down arrow, menu redraw), %s, %.0f keys/s | %.4f ms | |\n", who.c_str(),
                    o.callers * o.rate, sent > 0 ? keyNs / 1e6 / static_cast<double>(sent) : 0.0);

        // The single latencies are merged first, since percentiles of separate drivers cannot be
        // combined into one for all.
        std::vector<float> all;
        for (const DriverHandle& d : drivers) {
            FILE* f = std::fopen(d.latencyFile.c_str(), "rb");
            if (!f) continue;
            float v = 0;
            while (std::fread(&v, sizeof v, 1, f) == 1) all.push_back(v);
            std::fclose(f);
            // The directory must be empty for the rmdir at the end.
            unlink(d.latencyFile.c_str());
        }
        std::sort(all.begin(), all.end());
        std::printf(
            "| key to first byte, %s, %.0f keys/s | p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms, max %.1f ms "
            "(%lld keys, %lld skipped as unanswered, %lld unanswered at the end) | |\n",
            who.c_str(), o.callers * o.rate, Percentile(all, 50), Percentile(all, 99), Percentile(all, 99.9),
            all.empty() ? 0.0 : all.back(), sent, skipped, unanswered);
    }
    // All drivers are told to quit before the first is waited for, so the seconds each may spend
    // in Stop overlap.
    for (DriverHandle& d : drivers) {
        const char quit = 'q';
        if (write(d.command, &quit, 1) < 0) {
        }
        close(d.command);
    }
    for (DriverHandle& d : drivers) {
        waitpid(d.pid, nullptr, 0);
        std::fclose(d.report);
    }
    unlink(o.drop.c_str());
    rmdir(tmp);
    return status;
}
