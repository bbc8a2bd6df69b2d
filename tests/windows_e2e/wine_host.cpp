/*
 * Runs Windows programs under wine on a pty and plays the parts around them that stay on the Unix
 * side. WineCall starts the test host with a door, reads the port off its console and dials in as
 * the caller. SzSender listens on a thread of its own and runs sz on a connection that asks for a
 * file, while CallerReceiver feeds the caller's bytes to rz and sends its answers back. Paths
 * cross between the two systems through WinePath and UnixPath. WhyNotRunnable comes first in a
 * test, since the rest relies on wine, lrzsz and the built programs being there.
 */
#include "tests/windows_e2e/wine_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "tests/download/rz_receiver.h"
#include "tests/download/telnet_codec.h"

extern char** environ;

namespace e2e {

namespace {

// The limit applies to each byte, since ReadLine polls anew for every one, and not to the line as
// a whole.
constexpr int kLineTimeoutMs = 10000;

// An unset variable and an empty one look the same to the callers, which then fall back to their
// defaults.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Wine() {
    for (const char* name : {"wine", "wine64"}) {
        if (harness::Installed(name)) return name;
    }
    return "";
}

// One line from the connection, read a byte at a time: what follows the
// line end is sz's.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kLineTimeoutMs) <= 0) return false;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A connection that ends before the line end is a failure, even if part of a line has
        // come.
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

// sz on the connection; its exit code, 128 + signal, or 127.
int RunSz(int connection, const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The connection was accepted close-on-exec, a flag dup2 does not copy, so sz holds it only as
    // its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, connection, 0);
    posix_spawn_file_actions_adddup2(&actions, connection, 1);
    // Messages from sz must not mix with the file data on the connection.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv needs writable characters, so the words live in local strings that outlast the spawn.
    std::string program = "sz";
    std::string file = path;
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, "sz", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A sz killed by SIGTERM, signal 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Resolves links and dot-dot parts. The result is empty when the path does not exist; realpath
// allocates its answer, which is freed here.
std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string result = real;
    std::free(real);
    return result;
}

// The file's real path when it is a regular file inside root, else empty.
std::string InsideRoot(const std::string& root, const std::string& path) {
    const std::string real = RealPath(path);
    struct stat info {};
    // The slash is part of the comparison, so with root /tmp/a the file /tmp/ab/x is outside. Both
    // sides are real paths, so a link inside root that points elsewhere is refused too.
    if (root.empty() || real.size() <= root.size() + 1 || real.compare(0, root.size() + 1, root + "/") != 0 ||
        stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return "";
    }
    return real;
}

}   // namespace

std::string WindowsBuild() {
    const std::string given = Environment("KESTREL_E2E_WINDOWS_BUILD");
    return given.empty() ? std::string(KESTREL_WINDOWS_BUILD_DEFAULT) : given;
}

// The first folder with a readable file of that name wins; an empty result means none has it.
std::string WindowsProgram(const std::string& name) {
    const std::string build = WindowsBuild();
    for (const char* folder : {"", "/door", "/setup", "/kstimp", "/tests/windows"}) {
        const std::string path = build + folder + "/" + name;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return "";
}

// Returns the first reason found, or an empty string when the tests can run. The test host is
// looked for whatever the caller lists.
std::string WhyNotRunnable(const std::vector<std::string>& programs) {
    if (Wine().empty()) return "no wine on PATH";
    if (!harness::Installed("sz") || !harness::Installed("rz")) return "no lrzsz (sz, rz) on PATH";
    std::vector<std::string> wanted = {"testhost.exe"};
    wanted.insert(wanted.end(), programs.begin(), programs.end());
    for (const std::string& program : wanted) {
        if (WindowsProgram(program).empty()) {
            return program + " is not in the Windows build " + WindowsBuild() +
                   " (KESTREL_E2E_WINDOWS_BUILD names another)";
        }
    }
    return "";
}

// Wine's Z: drive is the Unix root, so /tmp/a becomes Z:\tmp\a. The path must be absolute: a
// relative one would give Z:a, which UnixPath turns down.
std::string WinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Undoes WinePath: Z:\tmp\a gives /tmp/a, as dropping two characters keeps the leading slash.
// Another drive or a path without a slash after the colon gives an empty string, which InsideRoot
// then refuses.
std::string UnixPath(const std::string& winePath) {
    if (winePath.size() < 3 || (winePath[0] != 'Z' && winePath[0] != 'z') || winePath[1] != ':' ||
        (winePath[2] != '\\' && winePath[2] != '/')) {
        return "";
    }
    std::string path = winePath.substr(2);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

namespace {

// Headless wine in its prefix, working in directory.
harness::SessionOptions WineSession(const std::string& directory) {
    // No display for wine to open a window on.
    unsetenv("DISPLAY");
    // Both are removed from the test process itself, so they stay gone for whatever it starts
    // later.
    unsetenv("WAYLAND_DISPLAY");
    harness::SessionOptions session;
    session.workingDirectory = directory;
    // A WINEPREFIX from outside wins over the one in the build directory. The override below
    // disables mscoree and mshtml, which keeps wine from stopping to offer Mono and Gecko.
    const std::string prefix = Environment("WINEPREFIX");
    // KESTREL_E2E_WINEDEBUG (warn+heap, say) shows wine's word on a crash.
    session.environment = {{"WINEPREFIX", prefix.empty() ? WindowsBuild() + "/wine-prefix" : prefix},
                           {"WINEDEBUG", Environment("KESTREL_E2E_WINEDEBUG").empty() ? "-all" : Environment("KESTREL_E2E_WINEDEBUG")},
                           {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    return session;
}

}   // namespace

std::unique_ptr<harness::Session> WineOnConsole(const std::string& directory, const std::vector<std::string>& argv) {
    std::vector<std::string> command = {Wine()};
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<harness::Session>(command, harness::Link::Pty(), WineSession(directory));
}

// Waits until line mode and echo are both off. Keys typed earlier would be held by the terminal
// until a line end and echoed onto the screen the tests compare.
bool WineHasTheTerminal(harness::Session& session, int timeoutMs) {
    // Nothing need be written when wine changes the settings, so the wait
    // looks again every few milliseconds rather than on output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto settings = session.ConsoleTermios();
        if (settings && (settings->c_lflag & (ICANON | ECHO)) == 0) return true;
        // The deadline is tested after the settings, so even a timeout of 0 looks once. A program
        // that has ended can no longer change them.
        if (std::chrono::steady_clock::now() >= deadline || !session.Running()) return false;
        session.Pump(10);
    }
}

// Failures do not throw: they leave a text in failure_ and connected_ unset, so a test has to
// check Connected before using the caller's side.
WineCall::WineCall(const std::string& directory, const HostOptions& options, const std::vector<std::string>& door) {
    harness::SessionOptions session = WineSession(directory);
    session.environment.insert(session.environment.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> argv = {Wine(), WindowsProgram("testhost.exe"), "--minutes",
                                     std::to_string(options.minutes), "--alias", options.alias, "--node",
                                     std::to_string(options.node)};
    if (!options.bbs.empty()) argv.insert(argv.end(), {"--bbs", options.bbs});
    // The node directory is a relative name, node3 for node 3, and so lands in the session's
    // working directory. The door's own command line must come last.
    argv.insert(argv.end(), {"0", "node" + std::to_string(options.node)});
    argv.insert(argv.end(), door.begin(), door.end());
    session_ = std::make_unique<harness::Session>(argv, harness::Link::Pty(), session);

    // The host says which port it took; the test dials it.
    harness::TerminalScreen& console = session_->Console();
    const std::regex listening("testhost: listening on 127\\.0\\.0\\.1:([0-9]+) for one caller");
    std::smatch match;
    // The match keeps iterators into this string, so it lives outside the lambda and must not
    // change before the port is read from the match.
    std::string row;
    auto found = [&] {
        const int at = console.FindRow("testhost: listening on");
        row = at ? console.Text(at) : "";
        return std::regex_search(row, match, listening);
    };
    if (!session_->WaitFor(found, kWineStartMs)) {
        failure_ = "the test host did not listen:\n" + console.Dump();
        return;
    }
    const int port = std::stoi(match[1].str());
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!socket.Valid() || connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        failure_ = "cannot connect to the test host on port " + std::to_string(port);
        return;
    }
    session_->AttachCaller(std::move(socket));
    connected_ = true;
}

// Searches what the screen shows now, so it gives -1 if the host has not reported yet or the row
// has scrolled away.
int WineCall::ReportedExitCode() {
    harness::TerminalScreen& console = session_->Console();
    const std::regex ended("testhost: the door ended with exit code ([0-9]+)\\.");
    std::smatch match;
    for (int row = 1; row <= console.Rows(); ++row) {
        const std::string text = console.Text(row);
        if (std::regex_search(text, match, ended)) return std::stoi(match[1].str());
    }
    return -1;
}

// The root is resolved once, as InsideRoot compares it with resolved paths. Port 0 lets the kernel
// choose, and getsockname then tells which port it was. The thread starts last because Serve uses
// the listener and the stop pipe from its first step.
SzSender::SzSender(const std::string& root) : root_(RealPath(root)) {
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int stop[2];
    if (!listener_.Valid() || bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.Get(), 4) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "the sz sender cannot listen";
        return;
    }
    stopRead_.Reset(stop[0]);
    stopWrite_.Reset(stop[1]);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

SzSender::~SzSender() {
    stopWrite_.Reset();   // the end of the pipe stops the server
    // There is no thread to join if the constructor failed. Otherwise the join waits for a request
    // under way, sz included, to finish.
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> SzSender::Requests() {
    // The server thread appends to the list, so callers get a copy made under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Takes one connection at a time, so a second request waits in the listen queue until sz has
// finished with the first.
void SzSender::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Closing the write end raises POLLHUP here, which poll reports without being asked, so
        // any event on the pipe means stop.
        if (fds[1].revents) return;
        UniqueFd connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Valid()) Answer(std::move(connection));
    }
}

// Each connection carries one line: STATUS is answered with the last result as text, and SZ with a
// Windows path sends that file. Anything else is dropped without an answer.
void SzSender::Answer(UniqueFd connection) {
    std::string line;
    if (!ReadLine(connection.Get(), line)) return;
    if (line == "STATUS") {
        const std::string answer = std::to_string(lastStatus_) + "\n";
        [[maybe_unused]] auto n = write(connection.Get(), answer.data(), answer.size());
        return;
    }
    if (line.rfind("SZ ", 0) != 0) return;
    const std::string named = line.substr(3);
    {
        // The name is noted as it was sent and before it is checked, so Requests also shows files
        // that were refused.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(named);
    }
    const std::string path = InsideRoot(root_, UnixPath(named));
    // A refused or missing file counts as status 2 without sz being started; a later STATUS then
    // answers 2.
    lastStatus_ = path.empty() ? 2 : RunSz(connection.Get(), path);
}

// Shared between the receiver and the callback it leaves with the session, so it lasts as long as
// either needs it.
struct CallerReceiver::State {
    explicit State(std::string m, bool telnet) : marker(std::move(m)), codec(telnet) {}
    std::string marker;
    download_test::TelnetCodec codec;
    std::string seen;
    bool armed = false;
    bool done = false;
    std::string forRz;
};

CallerReceiver::CallerReceiver(harness::Session& door, std::string marker, bool telnet)
    : door_(door), state_(std::make_shared<State>(std::move(marker), telnet)) {
    // The callback holds the state and not the receiver, so it may still be called after the
    // receiver is gone; done then makes it ignore the bytes.
    door_.OnCallerBytes([state = state_](harness::Session&, std::string_view bytes) {
        if (state->done) return;
        const std::string plain = state->codec.Decode(bytes);
        if (state->armed) {
            state->forRz += plain;
            return;
        }
        // Text is gathered across calls, so a marker split between two reads is still found.
        // Whatever follows the marker in the same read already belongs to rz.
        state->seen += plain;
        const std::size_t at = state->seen.find(state->marker);
        if (at != std::string::npos) {
            state->armed = true;
            state->forRz = state->seen.substr(at + state->marker.size());
        }
    });
}

CallerReceiver::~CallerReceiver() { state_->done = true; }

// Returns rz's status, or -1 if the marker did not come or rz did not end in time. One deadline
// covers both the wait for the marker and the transfer.
int CallerReceiver::Receive(const std::string& directory, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!door_.WaitFor([this] { return state_->armed; }, timeoutMs)) return -1;
    // Started only once the marker has been seen, so rz never gets the door's text before it. With
    // -y it overwrites a file of the same name.
    download_test::Receiver rz({"rz", "-y"}, directory);
    while (!rz.Exited() && Clock::now() < deadline) {
        if (!state_->forRz.empty()) {
            rz.Write(state_->forRz);
            state_->forRz.clear();
        }
        const std::string reply = rz.Read(10);
        if (!reply.empty()) door_.SendCaller(state_->codec.Encode(reply));
        door_.Pump(10);
    }
    if (!rz.Exited()) return -1;
    // Its last answer may still be in the pipe.
    door_.SendCaller(state_->codec.Encode(rz.Read(0)));
    // Bytes after the transfer are the door's screen again and are no longer gathered for rz.
    state_->done = true;
    return rz.Status();
}

}   // namespace e2e
