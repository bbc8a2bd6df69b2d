// Downloads as today's hosts really carry them, with lrzsz's rz as the
// caller's terminal program: stand-ins for Synchronet's socket relay (telnet
// already removed on the way in, escaped by the BBS on the way out) and for
// ENiGMA's bridge (the door's output decoded as CP437 text, every LF turned
// into CR LF, encoded again), and a plain host pty, where sz's closing
// flush used to leave the receiver's end frame for the menu. Then signals
// in the middle of a transfer, and too few descriptors.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "tests/download/rz_receiver.h"
#include "tests/support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBeginMarker = "CTRL-X several times to abort.";
constexpr std::string_view kMenuMark = "Read Articles";
constexpr int kSocketFd = 5;
// After the transfer program the door drops the caller's bytes until the
// line is quiet, for 2.5 s at most; the rest is room for a slow machine.
constexpr int kMenuBackMs = 2500 + 2500;

// 8 KB of every byte value (LF, CR, IAC, CAN, XON among them).
std::string ArchiveBytes() {
    std::string data(8192, '\0');
    std::mt19937 random(2026);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i < 256 ? i : random());
    return data;
}

// What lies between the door and the caller's terminal program.
enum class Host {
    plainPty,           // a host's pty, 8-bit clean (the sz flush case)
    enigmaBridge,       // a pty, output as CP437 text with LF made CR LF
    synchronetSocket,   // the loopback relay socket, handed over on fd 5
    stdioPipes,         // standard I/O on a socketpair
    // Synchronet's standard I/O with "Translate Character Set: Yes": the
    // pty's bytes go to the telnet caller with 0xFF unescaped, so the
    // caller's telnet client takes 0xFF and the byte after it as a command.
    synchronetTranslated,
    // Magicka's stdio doors: a pty the host made (the door leads its
    // session), relayed to the telnet caller with 0xFF doubled and the
    // caller's LF and NUL dropped, while the caller's socket, still named in
    // DOOR32.SYS type 2, is inherited on fd 5 and read by the host.
    magickaPty,
    // WWIV 5's "DOOR32 (Socket)" doors: DOOR32.SYS type 0 with the telnet
    // socket on fd 5, standard input /dev/null, standard output the log.
    wwivSocket,
    // WWIV 5's STDIO doors: a pty whose output goes to the telnet caller
    // raw but for LF made CR LF; the caller's Ctrl-C and IAC commands are
    // dropped on the way in.
    wwivPty,
};

bool OnAPty(Host host) {
    return host == Host::plainPty || host == Host::enigmaBridge || host == Host::synchronetTranslated ||
           host == Host::magickaPty || host == Host::wwivPty;
}

bool SocketAtFd(Host host) {
    return host == Host::synchronetSocket || host == Host::wwivSocket || host == Host::magickaPty;
}

// Bytes a telnet client sends for data: 0xFF doubled.
std::string TelnetEscaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        out += c;
        if (c == '\xFF') out += c;
    }
    return out;
}

// Magicka's relay from the caller's socket to the door's pty: telnet
// commands taken out, LF and NUL dropped.
class MagickaInput {
public:
    std::string Carry(std::string_view bytes) {
        std::string out;
        for (char c : bytes) {
            if (skip_ > 0) {
                --skip_;
                continue;
            }
            if (command_) {
                command_ = false;
                if (c == '\xFF')
                    out += c;
                else if (c >= '\xFB' && c <= '\xFE')
                    skip_ = 1;
                continue;
            }
            if (c == '\xFF')
                command_ = true;
            else if (c != '\n' && c != '\0')
                out += c;
        }
        return out;
    }

private:
    bool command_ = false;
    int skip_ = 0;
};

// The caller's telnet client reading a stream whose 0xFF nobody escaped.
class UnescapedTelnet {
public:
    std::string Carry(std::string_view bytes) {
        std::string out;
        for (char c : bytes) {
            if (command_) {
                command_ = false;
                if (c == '\xFF') out += c;
                // DO, DONT, WILL, WONT take one more byte.
                else if (c >= '\xFB' && c <= '\xFE')
                    option_ = true;
                continue;
            }
            if (option_) {
                option_ = false;
                continue;
            }
            if (c == '\xFF') {
                command_ = true;
                continue;
            }
            out += c;
        }
        return out;
    }

private:
    bool command_ = false;
    bool option_ = false;
};

// ENiGMA's bridge in the door-to-caller direction: bytes decoded as CP437
// into text, each LF written as CR LF, the text encoded as CP437 again.
class Cp437TextBridge {
public:
    Cp437TextBridge() {
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            const std::string text = b < 0x80 ? one : harness::Cp437ToUtf8(one);
            encode_[text] = static_cast<char>(b);
        }
    }
    std::string Carry(std::string_view bytes) {
        std::string text;
        for (char c : bytes) {
            const std::string one(1, c);
            const std::string decoded = static_cast<unsigned char>(c) < 0x80 ? one : harness::Cp437ToUtf8(one);
            text += decoded == "\n" ? std::string("\r\n") : decoded;
        }
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            out += encode_.at(text.substr(i, length));
            i += length;
        }
        return out;
    }

private:
    std::map<std::string, char> encode_;
};

using download_test::Receiver;

// The door behind one host, and the caller's side of it.
class HostedDoor {
public:
    HostedDoor(Host host, const std::vector<std::string>& argv, const std::string& dir,
               const std::vector<std::pair<std::string, std::string>>& environment)
        : host_(host) {
        int errorPipe[2];
        if (pipe(errorPipe) != 0) return;
        int doorSide = -1;
        int doorSocket = -1;
        if (host == Host::magickaPty) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
            hostSocket_.Reset(dup(pair[0]));   // the host reads the socket it hands over
            doorSocket = pair[0];
            callerSocket_.Reset(pair[1]);
            fcntl(hostSocket_.Get(), F_SETFL, O_NONBLOCK);
            fcntl(callerSocket_.Get(), F_SETFL, O_NONBLOCK);
        }
        if (OnAPty(host)) {
            int master = -1;
            int slave = -1;
            struct winsize size {};
            size.ws_row = 25;
            size.ws_col = 80;
            if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
            caller_.Reset(master);
            doorSide = slave;
        } else {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
            caller_.Reset(pair[0]);
            doorSide = pair[1];
        }
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int null = open("/dev/null", O_RDWR);
            if (host == Host::synchronetSocket || host == Host::wwivSocket) {
                // stdin is /dev/null, stderr the BBS's log (and stdout too
                // on WWIV).
                dup2(doorSide, kSocketFd);
                dup2(null, 0);
                dup2(host == Host::wwivSocket ? errorPipe[1] : null, 1);
            } else {
                if (host != Host::stdioPipes) ioctl(doorSide, TIOCSCTTY, 0);
                dup2(doorSide, 0);
                dup2(doorSide, 1);
            }
            if (doorSocket >= 0) dup2(doorSocket, kSocketFd);
            dup2(errorPipe[1], 2);
            for (int fd = 3; fd < 64; ++fd) {
                if (fd != kSocketFd || !SocketAtFd(host)) close(fd);
            }
            if (chdir(dir.c_str()) != 0) _exit(126);
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(doorSide);
        if (doorSocket >= 0) close(doorSocket);
        close(errorPipe[1]);
        stderr_.Reset(errorPipe[0]);
        fcntl(stderr_.Get(), F_SETFL, O_NONBLOCK);
        fcntl(caller_.Get(), F_SETFL, O_NONBLOCK);
    }
    ~HostedDoor() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }

    // The caller's bytes reach the door as they are (Synchronet has already
    // removed telnet; ENiGMA writes the caller's bytes to the pty), or
    // through the host's own changes.
    void Send(std::string_view bytes) {
        if (host_ == Host::magickaPty) {
            WriteOut(callerSocket_.Get(), TelnetEscaped(bytes));
            return;
        }
        std::string carried(bytes);
        if (host_ == Host::wwivSocket) carried = TelnetEscaped(bytes);
        if (host_ == Host::wwivPty) std::erase(carried, '\x03');
        WriteOut(caller_.Get(), carried);
    }
    void WriteOut(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = write(fd, bytes.data(), bytes.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                Pump(10);
                continue;
            }
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads what the door sent, through the host, for up to ms; with a
    // receiver attached the bytes go to it and its answers to the door.
    void Pump(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            pollfd fds[3] = {{caller_.Get(), POLLIN, 0}, {stderr_.Get(), POLLIN, 0}, {-1, POLLIN, 0}};
            if (receiver_ != nullptr) fds[2].fd = receiver_->ReadFd();
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            poll(fds, 3, left > 0 ? (left < 20 ? left : 20) : 0);
            char buffer[8192];
            ssize_t n;
            if (host_ == Host::magickaPty) RelayAsMagicka();
            const int from = host_ == Host::magickaPty ? callerSocket_.Get() : caller_.Get();
            while ((n = read(from, buffer, sizeof buffer)) > 0) {
                std::string bytes(buffer, static_cast<std::size_t>(n));
                if (host_ == Host::enigmaBridge) bytes = bridge_.Carry(bytes);
                if (host_ == Host::wwivPty) bytes = WithCrLf(bytes);
                if (host_ == Host::synchronetTranslated || host_ == Host::magickaPty || host_ == Host::wwivSocket ||
                    host_ == Host::wwivPty) {
                    bytes = telnet_.Carry(bytes);
                }
                seen_ += bytes;
                if (receiver_ != nullptr) receiver_->Write(bytes);
            }
            if (n == 0 || (n < 0 && errno == EIO)) callerGone_ = true;
            while ((n = read(stderr_.Get(), buffer, sizeof buffer)) > 0)
                log_.append(buffer, static_cast<std::size_t>(n));
            if (receiver_ != nullptr) {
                const std::string answer = receiver_->Read();
                if (!answer.empty()) Send(answer);
            }
            Reap();
        } while (Clock::now() < end && !(status_ && callerGone_));
    }
    bool WaitForText(std::string_view text, int ms, std::size_t from = 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (seen_.find(text, from) == std::string::npos) {
            if (Clock::now() >= end || (status_ && callerGone_)) return false;
            Pump(20);
        }
        return true;
    }
    int WaitExit(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!status_ && Clock::now() < end) Pump(20);
        return status_.value_or(-1);
    }
    void Attach(Receiver* receiver) { receiver_ = receiver; }
    const std::string& Seen() const { return seen_; }
    const std::string& Log() const { return log_; }

private:
    // WWIV's pump: LF becomes CR LF, nothing else changes.
    static std::string WithCrLf(std::string_view bytes) {
        std::string out;
        for (char c : bytes) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }
    // Magicka between the door's pty and the caller's socket, both ways.
    void RelayAsMagicka() {
        char buffer[8192];
        ssize_t n;
        while ((n = read(caller_.Get(), buffer, sizeof buffer)) > 0) {
            WriteOut(hostSocket_.Get(), TelnetEscaped(std::string_view(buffer, static_cast<std::size_t>(n))));
        }
        if (n == 0 || (n < 0 && errno == EIO)) {
            hostSocket_.Reset();   // the door's pty closed: Magicka hangs up
            if (!closedAfterDoor_) {
                closedAfterDoor_ = true;
                shutdown(callerSocket_.Get(), SHUT_WR);
            }
            return;
        }
        while (hostSocket_.Valid() && (n = read(hostSocket_.Get(), buffer, sizeof buffer)) > 0) {
            WriteOut(caller_.Get(), magickaIn_.Carry(std::string_view(buffer, static_cast<std::size_t>(n))));
        }
    }

    void Reap() {
        if (status_ || pid_ <= 0) return;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    Host host_;
    pid_t pid_ = -1;
    UniqueFd caller_;
    UniqueFd stderr_;
    Cp437TextBridge bridge_;
    UnescapedTelnet telnet_;
    MagickaInput magickaIn_;
    UniqueFd hostSocket_;     // Magicka's own hold on the socket it hands over
    UniqueFd callerSocket_;   // the caller's end of that socket
    bool closedAfterDoor_ = false;
    Receiver* receiver_ = nullptr;
    std::string seen_;
    std::string log_;
    bool callerGone_ = false;
    std::optional<int> status_;
};

class RealHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A receiver that gave up closes its input.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(harness::MakePacket(dir_.File("today"), "DEC 21, 2026", {.zip = archive_}));
        ASSERT_TRUE(harness::MakeDirectories(dir_.File("received")));
        ASSERT_TRUE(harness::WriteConfig(dir_.Path(), {dir_.File("today")},
                                         {.downloadEnabled = 1, .transferCommand = std::string(KSTDSZ_BIN)}));
    }
    // DOOR32.SYS as the host writes it.
    std::string WriteDrop(Host host, const std::string& bbsName = "Test BBS 1.0") {
        harness::DropInfo info;
        info.bbsName = bbsName;
        if (host == Host::synchronetSocket || host == Host::magickaPty) {
            info.commType = 2;
            info.handle = kSocketFd;
        } else if (host == Host::wwivSocket || host == Host::wwivPty) {
            info.commType = 0;   // WWIV's type for socket doors, the socket on line 2
            info.handle = kSocketFd;
        } else {
            info.commType = host == Host::enigmaBridge ? 2 : 0;
            info.handle = -1;
        }
        EXPECT_TRUE(harness::WriteDoor32Sys(dir_.File("DOOR32.SYS"), info));
        return dir_.File("DOOR32.SYS");
    }
    std::unique_ptr<HostedDoor> Start(Host host, std::vector<std::string> argv,
                                      std::vector<std::pair<std::string, std::string>> environment = {}) {
        auto door = std::make_unique<HostedDoor>(host, argv, dir_.Path(), environment);
        EXPECT_TRUE(door->WaitForText(kMenuMark, 15000)) << door->Seen() << door->Log();
        return door;
    }
    // From the main menu to a running transfer program.
    static void BeginDownload(HostedDoor& door, const std::string& key) {
        door.Send("D\r");
        ASSERT_TRUE(door.WaitForText("Select Transfer Protocol", 5000)) << door.Seen();
        door.Send(key + "\r");
        ASSERT_TRUE(door.WaitForText(kBeginMarker, 5000)) << door.Seen();
    }

    std::string archive_ = ArchiveBytes();
    harness::TempDir dir_;
};

struct ProtocolCase {
    const char* name;
    Host host;
    std::string key;
    std::vector<std::string> receiver;
    bool arrives;   // the archive survives this host with this protocol
    std::vector<std::pair<std::string, std::string>> environment;
    const char* bbsName = nullptr;   // DOOR32.SYS line 4, when not the host's own
    const char* word = nullptr;      // the link word after the drop file (%P)
    // The receiver's end-of-session frame comes again just after the
    // transfer, as from a receiver that missed sz's "OO".
    bool lateFrame = false;
};

class HostDownloadTest : public RealHostTest, public ::testing::WithParamInterface<ProtocolCase> {};

// The archive arrives byte for byte where the host can carry the protocol;
// either way the menu is back within a couple of seconds of the transfer's
// end (no second transfer from the receiver's end frame) and X returns to
// the BBS.
TEST_P(HostDownloadTest, ArchiveThenTheMenuThenX) {
    const ProtocolCase& c = GetParam();
    const char* bbsName = c.bbsName != nullptr                                    ? c.bbsName
                          : c.host == Host::synchronetSocket                      ? "Synchronet 3.22a"
                          : c.host == Host::magickaPty                            ? "Magicka BBS v0.9"
                          : c.host == Host::wwivSocket || c.host == Host::wwivPty ? "WWIV 5.7.2.1"
                                                                                  : "ENiGMA 0.0.14";
    std::vector<std::string> argv{KSTREAD_BIN, WriteDrop(c.host, bbsName)};
    if (c.word != nullptr) argv.push_back(c.word);
    auto door = Start(c.host, argv, c.environment);
    BeginDownload(*door, c.key);
    const std::size_t begin = door->Seen().find(kBeginMarker) + kBeginMarker.size();
    Receiver rz(c.receiver, dir_.File("received"));
    rz.Write(door->Seen().substr(begin));
    door->Attach(&rz);
    const auto deadline = Clock::now() + std::chrono::seconds(c.arrives ? 60 : 8);
    while (!rz.Exited() && Clock::now() < deadline) door->Pump(20);
    // What the receiver wrote just before it ended (YMODEM's last ACK) is
    // still the sender's.
    door->Send(rz.Read());
    // As the door says: Ctrl-X several times to abort, whenever the
    // receiver did not get the file: still waiting, or given up while the
    // sender goes on retrying (which can take lrzsz's sz minutes).
    const std::string cancel(10, '\x18');
    const bool cancelled = !rz.Exited() || rz.Status() != 0;
    if (cancelled) {
        door->Attach(nullptr);
        door->Send(cancel);
    }
    door->Attach(nullptr);
    const auto ended = Clock::now();
    if (c.lateFrame) {
        door->Send(
            "**\x18"
            "B0800000000022d\r\x8a");
    }
    // The menu may come before the receiver's end is seen here (the door
    // waits for the program, not for the receiver): it is looked for from
    // the transfer's start, where no menu text is.
    if (c.arrives) {
        EXPECT_EQ(rz.Status(), 0);
        EXPECT_EQ(harness::ReadFile(dir_.File("received/KESTREL.ZIP")), archive_) << "the archive differs";
        EXPECT_TRUE(door->WaitForText(kMenuMark, kMenuBackMs, begin)) << door->Seen().substr(begin);
        EXPECT_LT(Clock::now() - ended, std::chrono::milliseconds(kMenuBackMs));
        // The menu reads keys again, and no transfer runs a second time.
        EXPECT_EQ(door->Seen().find(kBeginMarker, begin), std::string::npos) << door->Seen().substr(begin);
    } else {
        EXPECT_NE(harness::ReadFile(dir_.File("received/KESTREL.ZIP")), archive_);
        // A failed transfer leaves its lines readable for a while; a key
        // ends that. The Ctrl-X's go again now and then, as a caller's
        // would: sz throws away what it has read when it clears the line
        // for a retry, so one burst of them can be lost, and on a busy
        // machine several can.
        const auto until = Clock::now() + std::chrono::seconds(60);
        bool back = false;
        while (!back && Clock::now() < until) {
            door->Pump(1500);
            door->Send(cancelled ? cancel + " " : " ");
            back = door->WaitForText(kMenuMark, 1500, begin);
        }
        EXPECT_TRUE(back) << door->Seen().substr(begin);
    }
    door->Pump(200);
    door->Send("X\r");
    EXPECT_EQ(door->WaitExit(5000), 0) << door->Log();
}

const ProtocolCase kProtocolCases[] = {
    {"SzFlushOnAPlainPty", Host::plainPty, "Z", {"rz", "-y"}, true, {{"KSTREAD_8BIT_CLEAN", "yes"}}},
    {"EnigmaZmodemEscaped", Host::enigmaBridge, "Z", {"rz", "-y"}, true, {}},
    {"EnigmaYmodem", Host::enigmaBridge, "Y", {"rz", "--ymodem", "-y"}, false, {}},
    {"EnigmaXmodem", Host::enigmaBridge, "M", {"rz", "--xmodem", "KESTREL.ZIP"}, false, {}},
    {"EnigmaXmodem1k", Host::enigmaBridge, "K", {"rz", "--xmodem", "KESTREL.ZIP"}, false, {}},
    // Said 8-bit clean when it is not: plain ZMODEM fails, and the door
    // still comes back.
    {"EnigmaZmodemUnescaped", Host::enigmaBridge, "Z", {"rz", "-y"}, false, {{"KSTREAD_8BIT_CLEAN", "yes"}}},
    {"SynchronetSocketZmodem", Host::synchronetSocket, "Z", {"rz", "-y"}, true, {}},
    {"SynchronetSocketYmodem", Host::synchronetSocket, "Y", {"rz", "--ymodem", "-y"}, true, {}},
    {"StdioPipesZmodem", Host::stdioPipes, "Z", {"rz", "-y"}, true, {}},
    // Measured: not even escaped ZMODEM survives 0xFF sent unescaped to a
    // telnet caller (lrzsz escapes control characters, not 0xFF), hence
    // "Translate Character Set: No" for downloads.
    {"SynchronetTranslatedZmodemEscaped", Host::synchronetTranslated, "Z", {"rz", "-y"}, false, {}, "Synchronet 3.22a"},
    {"SynchronetUntranslatedZmodem", Host::plainPty, "Z", {"rz", "-y"}, true, {}, "Synchronet 3.22a"},
    {"LateEndFrameIsNoMenuKeys", Host::plainPty, "Z", {"rz", "-y"}, true, {}, nullptr, nullptr, true},
    // A relay socket of a host that does not name itself: %P says raw.
    {"RawWordOnTheCommandLine", Host::synchronetSocket, "Z", {"rz", "-y"}, true, {}, "Test BBS 1.0", "raw"},
    // The caller doubles 0xFF where the host does not: then even
    // "Translate Character Set: Yes" carries escaped ZMODEM.
    {"SynchronetTranslatedZmodemDoubled",
     Host::synchronetTranslated,
     "Z",
     {"rz", "-y"},
     true,
     {{"KSTREAD_DOUBLE_FF", "yes"}},
     "Synchronet 3.22a"},
    // Magicka's pty is 8-bit clean and the host doubles 0xFF itself.
    {"MagickaStdioZmodem", Host::magickaPty, "Z", {"rz", "-y"}, true, {}},
    {"MagickaStdioYmodem", Host::magickaPty, "Y", {"rz", "--ymodem", "-y"}, true, {}},
    {"WwivSocketZmodem", Host::wwivSocket, "Z", {"rz", "-y"}, true, {}},
    {"WwivSocketYmodem", Host::wwivSocket, "Y", {"rz", "--ymodem", "-y"}, true, {}},
    // WWIV's STDIO pump: the door doubles 0xFF, known from the BBS line.
    {"WwivStdioZmodem", Host::wwivPty, "Z", {"rz", "-y"}, true, {}},
    {"WwivStdioZmodemNotDoubled", Host::wwivPty, "Z", {"rz", "-y"}, false, {{"KSTREAD_DOUBLE_FF", "no"}}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostDownloadTest, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& info) { return std::string(info.param.name); });

// WWIV's STDIO pump turns LF into CR LF: X- and YMODEM cannot get through
// it, so the door says so instead of starting a transfer the caller's
// client would wait on for ever, and the menus go on.
TEST_F(RealHostTest, WwivStdioSaysOnlyZmodemGetsThrough) {
    auto door = Start(Host::wwivPty, {KSTREAD_BIN, WriteDrop(Host::wwivPty, "WWIV 5.7.2.1")});
    for (const char* key : {"Y", "M", "K"}) {
        const std::size_t from = door->Seen().size();
        door->Send("D\r");
        ASSERT_TRUE(door->WaitForText("Select Transfer Protocol", 5000, from)) << door->Seen().substr(from);
        door->Send(std::string(key) + "\r");
        ASSERT_TRUE(door->WaitForText("Only Zmodem downloads get through this BBS's line", 5000, from)) << key;
        door->Send(" ");
        EXPECT_TRUE(door->WaitForText(kMenuMark, 5000, door->Seen().find("Only Zmodem", from))) << key;
        EXPECT_EQ(door->Seen().find(kBeginMarker, from), std::string::npos) << key;
    }
    door->Pump(200);
    door->Send("X\r");
    EXPECT_EQ(door->WaitExit(5000), 0) << door->Log();
}

// --- Signals in the middle of a transfer --------------------------------

struct SignalCase {
    const char* name;
    Host host;
    const char* bbsName;   // Synchronet's relay is raw, any other socket telnet
    int signal;
};

class SignalDuringDownloadTest : public RealHostTest, public ::testing::WithParamInterface<SignalCase> {};

// SIGINT or SIGTERM while sz waits for a receiver: the transfer program is
// stopped and the door ends at once with errorlevel 1; nothing stays behind.
TEST_P(SignalDuringDownloadTest, EndsTheDoorWithOne) {
    const SignalCase& c = GetParam();
    auto door = Start(c.host, {KSTREAD_BIN, WriteDrop(c.host, c.bbsName)});
    BeginDownload(*door, "Z");
    door->Pump(500);   // sz is running now
    ASSERT_EQ(kill(door->Pid(), c.signal), 0);
    const auto sent = Clock::now();
    EXPECT_EQ(door->WaitExit(4000), 1) << door->Log();
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(3000));
    // The door leads its own process group here: sz went with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(kill(-door->Pid(), 0), 0) << "the transfer program is still running";
    EXPECT_EQ(door->Seen().find("Select Transfer Protocol", door->Seen().find(kBeginMarker)), std::string::npos);
}

const SignalCase kSignalCases[] = {
    {"PtyInterrupt", Host::plainPty, "Test BBS", SIGINT},
    {"PtyTerminate", Host::plainPty, "Test BBS", SIGTERM},
    {"PipesInterrupt", Host::stdioPipes, "Test BBS", SIGINT},
    {"PipesTerminate", Host::stdioPipes, "Test BBS", SIGTERM},
    {"TelnetSocketInterrupt", Host::synchronetSocket, "Test BBS", SIGINT},
    {"TelnetSocketTerminate", Host::synchronetSocket, "Test BBS", SIGTERM},
    {"RawSocketInterrupt", Host::synchronetSocket, "Synchronet 3.22a", SIGINT},
    {"RawSocketTerminate", Host::synchronetSocket, "Synchronet 3.22a", SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Links, SignalDuringDownloadTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Too few descriptors ----------------------------------------------------

// The door started under "ulimit -n N".
std::vector<std::string> UnderLimit(int limit, const std::string& drop) {
    return {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", KSTREAD_BIN, drop};
}

using harness::kSanitized;

class DescriptorLimitTest : public RealHostTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The sanitizers' runtime checks memory through a pipe of its own;
        // with every descriptor taken it reports good objects as bad ones
        // ("memory cannot be printed"). The plain builds test this limit.
        if (kSanitized && GetParam() < kSanitizerLeastLimit) {
            GTEST_SKIP() << "the sanitizers need descriptors of their own under this limit";
        }
        RealHostTest::SetUp();
    }
    static constexpr int kSanitizerLeastLimit = 8;
};

// Started with too few descriptors: the door says what is wrong (never
// "No packets found" for packets that are there), or runs.
TEST_P(DescriptorLimitTest, AtStartUpTheCauseIsSaid) {
    HostedDoor door(Host::stdioPipes, UnderLimit(GetParam(), WriteDrop(Host::stdioPipes)), dir_.Path(), {});
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (door.Seen().find(kMenuMark) == std::string::npos && door.Seen().find("Press any key") == std::string::npos &&
           Clock::now() < end) {
        door.Pump(20);
    }
    if (door.Seen().find(kMenuMark) != std::string::npos) {
        door.Send("X\r");
        EXPECT_EQ(door.WaitExit(5000), 0);
        return;
    }
    door.Send(" ");
    EXPECT_EQ(door.WaitExit(5000), 1) << door.Seen() << door.Log();
    EXPECT_EQ(door.Seen().find("No packets found"), std::string::npos) << door.Seen();
    const bool said = door.Seen().find("Too many open files") != std::string::npos ||
                      door.Log().find("Too many open files") != std::string::npos;
    EXPECT_TRUE(said) << door.Seen() << "\n" << door.Log();
    EXPECT_NE(door.Seen().find("The packets cannot be read (Too many open files)"), std::string::npos) << door.Seen();
}

// The limit lowered under a running door: the transfer program cannot be
// started, the log says why, the caller gets the failed-transfer line and
// the menu again.
TEST_P(DescriptorLimitTest, AtADownloadTheCauseIsSaid) {
    auto door = Start(Host::stdioPipes, {KSTREAD_BIN, WriteDrop(Host::stdioPipes)});
    const rlimit limit{static_cast<rlim_t>(GetParam()), static_cast<rlim_t>(GetParam())};
    ASSERT_EQ(prlimit(door->Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    BeginDownload(*door, "Z");
    EXPECT_TRUE(door->WaitForText("The file transfer could not be started; please tell the sysop.", 5000))
        << door->Seen().substr(door->Seen().find(kBeginMarker));
    door->Pump(300);
    EXPECT_NE(door->Log().find("cannot start"), std::string::npos) << door->Log();
    EXPECT_NE(door->Log().find("Too many open files"), std::string::npos) << door->Log();
    const std::size_t after = door->Seen().size();
    door->Send(" ");
    EXPECT_TRUE(door->WaitForText(kMenuMark, 8000, after)) << door->Seen().substr(after);
    door->Pump(200);
    door->Send("X\r");
    EXPECT_EQ(door->WaitExit(5000), 0) << door->Log();
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimitTest, ::testing::Values(5, 8),
                         [](const auto& info) { return "Limit" + std::to_string(info.param); });

}   // namespace
