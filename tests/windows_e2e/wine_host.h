// The Windows programs under wine, driven from Linux: the project's Win32
// test host (tests/windows/e2e/) listens on a loopback port, the test
// connects as the caller and reads the door through the harness's CP437
// screen; lrzsz's sz sends on the Linux side of the stand-in transfer
// program, which wine could not start itself.
//
//   if (auto why = e2e::WhyNotRunnable({"kstread.exe"}); !why.empty()) GTEST_SKIP() << why;
//   e2e::WineCall call(dir.Path(), {}, {e2e::WindowsProgram("kstread.exe")});
//   ASSERT_TRUE(call.Connected());
//   ASSERT_TRUE(call.Door().WaitForText("Read Articles", 30000));
//
// The Windows build is KESTREL_E2E_WINDOWS_BUILD when set (tools/test-
// windows.sh sets it), else the build directory this program was configured
// with; wine runs headless in the prefix WINEPREFIX names, else the one
// inside that build.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "tests/support/harness.h"

namespace e2e {

// Waits long enough for a wine start on a loaded machine.
inline constexpr int kWineStartMs = 60000;

std::string WindowsBuild();
// The path of a program of the Windows build (found in the folders the
// build puts programs in), or empty.
std::string WindowsProgram(const std::string& name);
// Empty when wine and the named programs of the Windows build (and the test
// host) are there, else why the test cannot run.
std::string WhyNotRunnable(const std::vector<std::string>& programs);

// A Unix path as a Windows program under wine names it (drive Z: is the
// root), and back: empty for a path on no drive but Z:.
std::string WinePath(const std::string& unixPath);
std::string UnixPath(const std::string& winePath);

// A Windows program (argv[0] a Unix path to it, the rest its arguments)
// under wine on a pty in directory: wine makes the pty the program's Win32
// console, drawn on the session's Console() screen and typed into with
// SendConsole. Nobody on a line.
std::unique_ptr<harness::Session> WineOnConsole(const std::string& directory, const std::vector<std::string>& argv);
// Wine puts the pty in raw mode a moment after the program has started
// (and may have drawn): a key typed before that is the line discipline's,
// echoed and held until Enter. True once the pty is raw.
bool WineHasTheTerminal(harness::Session& session, int timeoutMs);

struct HostOptions {
    int minutes = 60;
    std::string bbs{};   // empty: the host's own name
    std::string alias = "Tester";
    int node = 1;
    // Added to the environment the host (and so the door) gets.
    std::vector<std::pair<std::string, std::string>> environment{};
};

// The test host under wine, in directory (its working directory, which the
// door inherits; the node folder is node<N> there), starting door (program
// and arguments; %f is the drop file, %h the handle), with the test as the
// caller over TCP. The host's own lines go to the session's console.
class WineCall {
public:
    WineCall(const std::string& directory, const HostOptions& options, const std::vector<std::string>& door);
    WineCall(const WineCall&) = delete;
    WineCall& operator=(const WineCall&) = delete;

    harness::Session& Door() { return *session_; }
    bool Connected() const { return connected_; }
    const std::string& Failure() const { return failure_; }
    // The host's exit code (the door's), as wine reports it.
    int WaitExit(int timeoutMs) { return session_->WaitExit(timeoutMs); }
    // What the host said of the door's end: its exit code, or -1.
    int ReportedExitCode();

private:
    std::unique_ptr<harness::Session> session_;
    bool connected_ = false;
    std::string failure_;
};

// The Linux side of the transfer stand-in: listens on a loopback port;
// "SZ <path>" runs sz on that file (a wine path is taken back to the Unix
// one) over the connection; "STATUS" answers with the last sz's exit code.
// Only a regular file inside root is sent (anyone on the machine can reach
// a loopback port); anything else ends as sz would without a file, 2.
class SzSender {
public:
    explicit SzSender(const std::string& root);
    ~SzSender();
    SzSender(const SzSender&) = delete;
    SzSender& operator=(const SzSender&) = delete;

    int Port() const { return port_; }
    // The paths the transfer program asked for, as it named them.
    std::vector<std::string> Requests();

private:
    void Serve();
    void Answer(UniqueFd connection);

    std::string root_;
    UniqueFd listener_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    int port_ = 0;
    int lastStatus_ = -1;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The caller's lrzsz receiver: once made, everything the door sends after
// the marker line goes to rz (run in a folder of the test's), and rz's
// answers go back, through the telnet layer when there is one, until rz
// ends. Make it before the key that starts the transfer.
class CallerReceiver {
public:
    CallerReceiver(harness::Session& door, std::string marker, bool telnet);
    ~CallerReceiver();
    CallerReceiver(const CallerReceiver&) = delete;
    CallerReceiver& operator=(const CallerReceiver&) = delete;

    // Waits for the marker, then runs rz in directory: rz's exit code, or
    // -1 when the marker never came or rz did not end in time.
    int Receive(const std::string& directory, int timeoutMs);

private:
    struct State;
    harness::Session& door_;
    std::shared_ptr<State> state_;
};

}   // namespace e2e
