// kstread against real terminal programs under Xvfb, as callers meet it:
// the door on the terminal's own pty (standard I/O, as Linux BBS hosts run
// native doors), or PuTTY calling a socket door over telnet. What the door
// decides is read from its bytes (script(1) keeps them, PuTTY's session
// log for the telnet call): the face, the character set, the erase for GNU
// screen; a screenshot shows xterm (black on white by default) the DOS
// colours. A terminal that is not installed, or cannot run here, is
// skipped with the reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr const char* kPacketDateLine = "DEC 21, 2026";

using harness::CommandOutput;
using harness::Installed;

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Not ended yet (a zombie nobody reaps has ended).
bool Alive(pid_t pid) {
    const std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A process group of its own, ended with the test.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 100 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Running()) kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool Running() {
        if (pid_ <= 0 || exited_) return false;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// A display of its own for each test.
class VirtualDisplay {
public:
    VirtualDisplay() {
        if (!Installed("Xvfb")) return;
        for (int n = 40 + getpid() % 200; n < 400 && !server_; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
            name_ = ":" + std::to_string(n);
            server_ = std::make_unique<Child>(
                std::vector<std::string>{"Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                std::vector<std::string>{});
            // A loaded machine takes its time to start a server.
            for (int waited = 0; waited < kWaitMs && access(socket.c_str(), F_OK) != 0 && server_->Running();
                 waited += 30) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            if (access(socket.c_str(), F_OK) != 0) {
                server_.reset();
                name_.clear();
                return;
            }
        }
    }
    bool Up() const { return server_ != nullptr; }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<Child> server_;
};

struct TerminalCase {
    const char* name;
    const char* program;   // the terminal, or the multiplexer (screen, tmux)
    const char* host;      // the terminal window a multiplexer runs in, or ""
    bool telnet;           // PuTTY calls the socket door
    bool paintsErasedCells;
    int columns = 80;   // the window's width
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

// The colours (#RRGGBB) in ImageMagick's txt: output.
std::set<std::string> Colours(const std::string& pixels) {
    std::set<std::string> colours;
    for (std::size_t at = pixels.find("  #"); at != std::string::npos; at = pixels.find("  #", at + 3)) {
        colours.insert(pixels.substr(at + 2, 7));
    }
    return colours;
}

const std::string kBoxTopUtf8 = "\u250C\u2500\u2500\u2500";
const std::string kBoxTopCp437 = "\xDA\xC4\xC4\xC4";

class RealTerminal : public ::testing::TestWithParam<TerminalCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(dir.File("today"), kPacketDateLine));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {dir.File("today")}));
        ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS")));
    }
    // The door's bytes so far, once they hold text (or the time is up).
    std::string WaitForLog(const std::string& path, const std::string& text, Child& terminal) {
        std::string log;
        for (int waited = 0; waited < kWaitMs; waited += 50) {
            log = harness::ReadFile(path);
            if (log.find(text) != std::string::npos || !terminal.Running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return log;
    }
    // The command line of the terminal running the door, with its log.
    static std::vector<std::string> TerminalCommand(const std::string& program, const std::string& door, int columns) {
        const std::string size = std::to_string(columns) + "x25";
        if (program == "xterm") return {"xterm", "-geometry", size, "-e", "sh", "-c", door};
        if (program == "urxvt") return {"urxvt", "-geometry", size, "-e", "sh", "-c", door};
        if (program == "mlterm") return {"mlterm", "-g", size, "-e", "sh", "-c", door};
        if (program == "kitty") {
            return {"kitty",
                    "-o",
                    "remember_window_size=no",
                    "-o",
                    "initial_window_width=" + std::to_string(columns) + "c",
                    "-o",
                    "initial_window_height=25c",
                    "sh",
                    "-c",
                    door};
        }
        if (program == "alacritty") {
            return {"alacritty",
                    "-o",
                    "window.dimensions.columns=" + std::to_string(columns),
                    "-o",
                    "window.dimensions.lines=25",
                    "-e",
                    "sh",
                    "-c",
                    door};
        }
        return {};
    }
    // The door ends with its pty (script(1) closing it), and so do screen's
    // and tmux's sessions with their one window.
    void TearDown() override {
        const pid_t door = static_cast<pid_t>(std::atoi(harness::ReadFile(dir.File("door.pid")).c_str()));
        if (door > 0 && kill(door, SIGTERM) == 0) {
            for (int i = 0; i < 100 && Alive(door); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    harness::TempDir dir;
};

TEST_P(RealTerminal, MeasuredAndDrawnRight) {
    const TerminalCase& c = GetParam();
    if (!Installed(c.program) || (*c.host && !Installed(c.host)) || !Installed("script")) {
        GTEST_SKIP() << c.program << (*c.host ? std::string(" or ") + c.host : "") << " is not installed";
    }
    VirtualDisplay display;
    if (!display.Up()) GTEST_SKIP() << "no X display could be started (Xvfb)";

    const std::string log = dir.File("door.log");
    std::vector<std::string> environment = {"DISPLAY=" + display.Name(),
                                            "LANG=C.UTF-8",
                                            "LC_ALL=C.UTF-8",
                                            "LIBGL_ALWAYS_SOFTWARE=1",
                                            "TERM=xterm",
                                            "HOME=" + dir.Path(),
                                            "XDG_CONFIG_HOME=" + dir.File("config"),
                                            "XDG_RUNTIME_DIR=" + dir.Path()};
    std::unique_ptr<Child> host;
    std::vector<std::string> command;
    if (c.telnet) {
        const std::string portFile = dir.File("port");
        host = std::make_unique<Child>(std::vector<std::string>{DOOR_HOST_BIN, dir.Path(), portFile, KSTREAD_BIN},
                                       std::vector<std::string>{});
        for (int waited = 0; harness::ReadFile(portFile).empty() && waited < kWaitMs; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int port = std::atoi(harness::ReadFile(portFile).c_str());
        ASSERT_GT(port, 0);
        command = {"putty", "-telnet", "127.0.0.1", "-P", std::to_string(port), "-sessionlog", log};
    } else {
        // The door on the pty script(1) gives it inside the terminal, its
        // bytes kept; the door sees the terminal's answers unchanged.
        std::string door = "cd " + Quoted(dir.Path()) +
                           " && echo $$ > door.pid && KSTREAD_LINK=stdio exec script -qfec " +
                           Quoted(std::string(KSTREAD_BIN) + " DOOR32.SYS") + " " + Quoted(log);
        const std::string program = c.program;
        if (program == "screen") {
            door = "screen -q sh -c " + Quoted(door);
        } else if (program == "tmux") {
            door = "tmux -f /dev/null -S " + Quoted(dir.File("tmux.socket")) + " new-session sh -c " + Quoted(door);
        }
        command = TerminalCommand(*c.host ? c.host : c.program, door, c.columns);
    }
    ASSERT_FALSE(command.empty());
    Child terminal(command, environment);

    const std::string sent = WaitForLog(log, "Redraw", terminal);
    if (sent.find("RIP detection") == std::string::npos && !terminal.Running()) {
        GTEST_SKIP() << c.name << " does not run under Xvfb here (it ended before the door started)";
    }
    ASSERT_NE(sent.find("Redraw"), std::string::npos) << sent;

    // Measured as a UTF-8 terminal, in one probe: the box in Unicode, no
    // CP437 line characters, no RIP scene.
    EXPECT_NE(sent.find(std::string(harness::kProbeQueries)), std::string::npos);
    EXPECT_NE(sent.find(kBoxTopUtf8), std::string::npos) << c.name;
    EXPECT_EQ(sent.find(kBoxTopCp437), std::string::npos) << c.name;
    EXPECT_EQ(sent.find("!|1K"), std::string::npos);
    // The title frame's colours spelled out, not left to the terminal, its
    // bright white as 97 too (bold alone is grey on alacritty and kitty).
    EXPECT_NE(sent.find("\x1b[0;1;47;37;97m"), std::string::npos);
    // GNU screen alone gets the erased rows drawn as blanks.
    const bool blanks = sent.find("\x1b[K" + std::string(80, ' ')) != std::string::npos;
    EXPECT_EQ(blanks, !c.paintsErasedCells) << c.name;
    // A window wider than 80 columns gets each title box row at its start;
    // an 80-column one today's rows, one wrapping into the next.
    EXPECT_EQ(sent.find("\x1b[2;1H\u2502") != std::string::npos, c.columns > 80) << c.name;

    // The picture: xterm is black on white by default; the door's screen
    // is DOS's all the same (cleared rows black, the frame's line white).
    // alacritty does not brighten bold: its frame's line shows on the light
    // grey only because the bright colour is spelled out (its palette is
    // its own, so there the frame's cell must only hold a second colour).
    const std::string name = c.name;
    const std::string window = name == "xterm" ? "\"xterm\"" : name == "alacritty" ? "\"Alacritty\"" : "";
    const bool blackCleared = name == "xterm";
    if (!window.empty() && Installed("import") && Installed("xwininfo")) {
        const std::string shot = dir.File("shot.png");
        int width = 0, height = 0, x = 0, y = 0;
        std::string tree;
        // The window is mapped and painted in its own time: looked at again
        // until the door's screen shows, or the time is up.
        std::string cleared;
        std::string frame;
        auto frameShows = [&] {
            return blackCleared ? frame.find("#FFFFFF") != std::string::npos : Colours(frame).size() > 1;
        };
        auto drawn = [&] {
            const bool rows = !blackCleared || (cleared.find("#000000") != std::string::npos &&
                                                cleared.find("#FFFFFF") == std::string::npos);
            return rows && frameShows();
        };
        for (int waited = 0; waited < kWaitMs && !drawn(); waited += 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            tree = CommandOutput("xwininfo -display " + display.Name() + " -root -tree 2>/dev/null");
            width = 0;
            for (std::size_t at = tree.find(window); at != std::string::npos; at = tree.find(window, at + 1)) {
                const std::size_t line = tree.find(')', at);
                if (line != std::string::npos &&
                    std::sscanf(tree.c_str() + line + 1, " %dx%d+%d+%d", &width, &height, &x, &y) == 4 && width > 400) {
                    break;
                }
            }
            if (width <= 400 || height <= 200) continue;
            CommandOutput("DISPLAY=" + display.Name() + " import -window root " + Quoted(shot) + " 2>/dev/null");
            const int cellWidth = width / 80;
            const int cellHeight = height / 25;
            auto pixels = [&](int row, int column) {
                const std::string crop = std::to_string(cellWidth) + "x" + std::to_string(cellHeight) + "+" +
                                         std::to_string(x + (column - 1) * cellWidth) + "+" +
                                         std::to_string(y + (row - 1) * cellHeight);
                return CommandOutput("convert " + Quoted(shot) + " -crop " + crop + " -depth 8 txt:- 2>/dev/null");
            };
            cleared = pixels(20, 40);
            frame = pixels(1, 40);
        }
        ASSERT_GT(width, 400) << tree;
        if (blackCleared) {
            EXPECT_NE(cleared.find("#000000"), std::string::npos) << cleared.substr(0, 300);
            EXPECT_EQ(cleared.find("#FFFFFF"), std::string::npos);
        }
        EXPECT_TRUE(frameShows()) << name << ": " << frame.substr(0, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal,
                         ::testing::Values(TerminalCase{"xterm", "xterm", "", false, true},
                                           TerminalCase{"rxvt_unicode", "urxvt", "", false, true},
                                           TerminalCase{"mlterm", "mlterm", "", false, true},
                                           TerminalCase{"kitty", "kitty", "", false, true},
                                           TerminalCase{"alacritty", "alacritty", "", false, true},
                                           TerminalCase{"tmux", "tmux", "xterm", false, true},
                                           TerminalCase{"gnu_screen", "screen", "xterm", false, false},
                                           TerminalCase{"putty_telnet", "putty", "", true, true},
                                           TerminalCase{"xterm_wide", "xterm", "", false, true, 100},
                                           TerminalCase{"kitty_wide", "kitty", "", false, true, 120}),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) {
                             return std::string(info.param.name);
                         });

}   // namespace
