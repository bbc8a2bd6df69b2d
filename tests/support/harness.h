// The end-to-end harness: run a real program on a pty or a socketpair and
// read what a real terminal (libvterm) would show.
//
//   #include "tests/support/harness.h"
//
//   // The sysop's console: the program on a pty, read as UTF-8.
//   harness::Session door({KSTREAD_BIN, "LOCAL"}, harness::Link::Pty(),
//                         {.workingDirectory = dir.Path()});
//   ASSERT_TRUE(door.WaitForText("Read Articles", 3000)) << door.Console().Dump();
//   door.SendConsole("x");
//   EXPECT_EQ(door.WaitExit(3000), 0);
//   EXPECT_TRUE(harness::IsCooked(*door.ConsoleTermios()));
//
//   // A telnet caller: the door inherits a socket at descriptor 5; the test
//   // is the caller's terminal (CP437) and answers the RIPscrip query.
//   harness::Session call({KSTREAD_BIN, drop}, harness::Link::SocketAtFd(5));
//   call.AnswerQuery("\x1b[!", "RIPSCRIP015400");
//   ASSERT_TRUE(call.WaitForText("Main Menu", 3000)) << call.Caller().Dump();
//   EXPECT_EQ(call.Caller().Attribute(1, 1), 0x1F);
//   call.CloseCaller();                       // hang up
//   EXPECT_EQ(call.WaitExit(3000), 2);
//
// Rows and columns count from 1. Every wait pumps the child's output with
// poll() and a deadline; nothing spins, and a wait gives up early once the
// child has exited and everything it wrote has been read. A Session still
// running when it is destroyed is killed (SIGKILL to its process group) and
// reaped.
//
// What the child gets: its own session (setsid), the pty as controlling
// terminal when there is one (a caller's socket beside that console: the
// door runs as the foreground job of a stand-in for the sysop's shell,
// which leads the session; Pid() is the door's), TERM=xterm-256color on a pty, LANG=C.UTF-8
// when the test has no locale set, no LINES/COLUMNS on a pty (ncurses would
// prefer them to the pty's size), default signal dispositions, and no
// descriptor of the test's beyond the ones the link names.
//
// The caller's screen behaves as an ANSI-BBS terminal: CP437, the cursor
// wraps as soon as column 80 is written (the bottom-right cell scrolls),
// "\x1b[!" is a complete query, and cursor-position/DA queries are answered
// (SessionOptions turns that off). The console's screen is an xterm.
//
// Session can be neither copied nor moved; a helper may still return one
// by value (Session MakeDoor(...) { return Session(...); }).
//
// Fixtures (fixtures.h): TempDir, WriteFile/ReadFile, MakePacket,
// WriteConfig, WriteDoor32Sys, WriteDoorSys.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "tests/support/fixtures.h"

namespace harness {

// What kstread sends a caller's terminal to probe it, after its delay line:
// where the cursor is, the test character and where it went, the width,
// the terminal's identity, the RIP query with the byte that ends it for
// ECMA-48 parsers, the row erased, and the last position request.
inline constexpr std::string_view kProbeDelayLine = "RIP detection and setup delay...\r\n";
inline constexpr std::string_view kProbeQueries =
    "\x1b[6n\xC3\xA9\x1b[6n\x1b[999C\x1b[6n\r\x1b[>c\x1b[!m\r\x1b[K\x1b[6n";
// The same without the test character (KSTREAD_CHARSET other than auto).
inline constexpr std::string_view kProbeQueriesUnmeasured = "\x1b[6n\x1b[999C\x1b[6n\r\x1b[>c\x1b[!m\r\x1b[K\x1b[6n";
// The RIP query as it goes out, with its end.
inline constexpr std::string_view kSentRipQuery = "\x1b[!m\r\x1b[K\x1b[6n";

// How the bytes fed to a screen are decoded.
enum class Decoding {
    cp437,   // a BBS caller's terminal: 0x80-0xFF are CP437 glyphs
    utf8,    // the sysop's console (ncurses output)
};

// CP437 text (bytes 0x80-0xFF as glyphs, the rest unchanged) as UTF-8, so a
// test can write what the door sends: Contains(Cp437ToUtf8("\xDA\xC4\xBF")).
std::string Cp437ToUtf8(std::string_view cp437);

// PC text attribute from ANSI SGR state. fg/bg are ANSI colour indexes 0-7
// (30-37 / 40-47); bold brightens the foreground. Handy for expected values.
uint8_t PcAttribute(int ansiFg, int ansiBg, bool bold);

// What writing the last column does.
enum class Wrap {
    deferred,    // xterm, ncurses' terminals: the cursor waits there
    immediate,   // BBS terminals: the cursor wraps at once, so the bottom-right cell scrolls
};

// A libvterm terminal. A CP437 screen wraps immediately, a UTF-8 one
// deferred (SetWrap changes it).
class TerminalScreen {
public:
    explicit TerminalScreen(Decoding decoding, int rows = 25, int columns = 80);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void Feed(std::string_view bytes);
    void Resize(int rows, int columns);
    void SetWrap(Wrap wrap) { wrap_ = wrap; }

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

    // One row as UTF-8; trailing blanks trimmed unless keepTrailing.
    std::string Text(int row, bool keepTrailing = false) const;
    // One cell as UTF-8 (a blank cell is " ").
    std::string Cell(int row, int column) const;
    // PC attribute byte: background 0-7 high nibble, foreground 0-15 low.
    // Default colours are 7 on 0; reverse video swaps the two colours (bold
    // still brightens the foreground shown).
    uint8_t Attribute(int row, int column) const;
    // The same as a terminal shows it that does not brighten bold
    // (alacritty, kitty): only a bright colour (90-97) is bright.
    uint8_t AttributeWithoutBoldBright(int row, int column) const;
    // Where the next character goes.
    int CursorRow() const;
    int CursorColumn() const;
    bool CursorVisible() const { return cursorVisible_; }
    // Anywhere on the screen (rows are searched one by one, so a text
    // does not match across a line end).
    bool Contains(std::string_view utf8) const;
    // First row holding the text, or 0.
    int FindRow(std::string_view utf8) const;
    // The whole screen with row numbers and the cursor, for failure messages.
    std::string Dump() const;
    // BEL bytes received so far.
    int Bells() const { return bells_; }
    // RIPscrip queries ("\x1b[!") received so far. A CP437 screen takes the
    // query as complete, as a BBS terminal does; libvterm alone would wait
    // for a final byte and swallow the next character.
    int RipQueries() const { return ripQueries_; }

    // What the terminal would answer to queries (DA, DSR ...) since the last
    // call. Session sends these back to the child when asked to.
    std::string TakeReplies();

private:
    friend struct ScreenCallbacks;

    void FeedCp437(std::string_view bytes);

    Decoding decoding_;
    Wrap wrap_;
    enum class Parse { text, escape, escapeIntermediate, csi, string } parse_ = Parse::text;
    int rows_;
    int columns_;
    struct VTerm* vt_ = nullptr;
    struct VTermScreen* screen_ = nullptr;
    int bells_ = 0;
    int ripQueries_ = 0;
    std::string held_;   // an ESC or ESC [ at the end of a feed
    bool cursorVisible_ = true;
    std::string replies_;
};

// The child's link setup.
struct Link {
    enum class Kind { pty, socketAtFd, stdio };
    Kind kind = Kind::pty;
    int fd = -1;              // socketAtFd: the child's descriptor number (>= 3)
    bool consolePty = true;   // socketAtFd: stdin/stdout/stderr on a pty, else /dev/null

    // stdin/stdout/stderr on a new pty; output read by a UTF-8 screen.
    static Link Pty() { return {}; }
    // A socketpair end at descriptor fd in the child (the inherited telnet
    // socket); the test holds the caller's end, read by a CP437 screen.
    static Link SocketAtFd(int fd, bool consoleOnPty = true) { return {Kind::socketAtFd, fd, consoleOnPty}; }
    // stdin and stdout are one socketpair end (the caller), stderr a pipe.
    static Link Stdio() { return {Kind::stdio, -1, false}; }
};

struct SessionOptions {
    // Added to (or replacing in) the test's own environment.
    std::vector<std::pair<std::string, std::string>> environment{};
    std::string workingDirectory{};   // empty: the test's own
    int consoleRows = 25;
    int consoleColumns = 80;
    int callerRows = 25;
    int callerColumns = 80;
    std::string term = "xterm-256color";   // TERM on a pty console
    // Send libvterm's answers to terminal queries (DA, cursor position)
    // back to the child, as a real terminal does.
    bool answerConsoleQueries = true;
    bool answerCallerQueries = true;
    // The caller's terminal: a CP437 BBS terminal, or one that decodes
    // UTF-8 (a telnet client in a UTF-8 terminal; deferred wrap, as xterm).
    Decoding callerDecoding = Decoding::cp437;
    // The console pty as the controlling terminal (closing it then sends
    // SIGHUP); false: the child's stdio is on it, but a hang-up comes only as
    // end of file or EIO.
    bool controllingTerminal = true;
    // A caller's socket beside the console pty: the pty is a sysop's own
    // terminal, the door a job of a shell leading its session (the default);
    // false: the door leads the pty's session itself, as a host's forkpty
    // child does (Magicka's stdio doors).
    bool sysopShell = true;
};

// Exit status as the harness reports it: the exit code, or 128 + signal.
inline constexpr int kTimedOut = -1;

class Session {
public:
    // Starts argv[0] (searched in PATH when it has no slash). A failure to
    // set up or to exec is reported as a test failure; the session then
    // behaves as one whose child exited with 127.
    Session(std::vector<std::string> argv, Link link, SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return started_; }
    bool HasCaller() const { return link_.kind != Link::Kind::pty || callerAttached_; }
    bool HasConsole() const { return consoleScreenUsed_; }

    // Sends to the caller's link when there is one, else to the console.
    bool Send(std::string_view bytes);
    bool SendCaller(std::string_view bytes);
    bool SendConsole(std::string_view bytes);

    // Reads whatever arrives for up to ms milliseconds (0: only what is
    // there now). Returns the number of bytes read.
    std::size_t Pump(int ms);
    // Pumps until pred() holds or timeoutMs passes; also gives up once the
    // child has exited and nothing more is pending.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
    // Text on the caller's screen when there is a caller, else the console's.
    bool WaitForText(std::string_view utf8, int timeoutMs);
    bool WaitForCallerText(std::string_view utf8, int timeoutMs);
    bool WaitForConsoleText(std::string_view utf8, int timeoutMs);

    // Exit code or 128 + signal; kTimedOut (-1) when still running.
    int WaitExit(int timeoutMs);
    bool Exited() const { return exitStatus_.has_value(); }
    // Non-blocking: reaps the child when it has exited.
    bool Running();

    // A caller who reached the program some other way (a host under wine
    // listens on a TCP port and the test connects): the connected socket
    // becomes the caller's end of a pty session, read into Caller() and
    // written by SendCaller as a socketpair's end is.
    void AttachCaller(UniqueFd socket);
    // Hangs up the caller: closes the test's end.
    void CloseCaller();
    // Hangs up the console: closes the pty master (the child gets SIGHUP).
    void CloseConsole();
    // Stop (or go back to) reading one side, as a terminal nobody drains or
    // a caller whose client stops reading; the other sides are still read.
    void HoldConsole(bool hold) { consoleHeld_ = hold; }
    void HoldCaller(bool hold) { callerHeld_ = hold; }
    bool Signal(int sig);
    // utime + stime of the child (from /proc while it runs, from its
    // resource usage once reaped).
    long CpuTimeMs();

    // Screens. Caller(): CP437; Console(): UTF-8. Only the ones the link has
    // are meaningful (an unused one stays blank).
    TerminalScreen& Caller() { return callerScreen_; }
    TerminalScreen& Console() { return consoleScreen_; }
    // The screen WaitForText uses.
    TerminalScreen& Screen() { return HasCaller() ? callerScreen_ : consoleScreen_; }
    const std::string& CallerBytes() const { return callerBytes_; }
    const std::string& ConsoleBytes() const { return consoleBytes_; }
    const std::string& StderrBytes() const { return stderrBytes_; }
    bool CallerEof() const { return callerEof_; }

    // Run on each chunk of caller bytes, after it has reached the screen; the
    // callback may Send.
    void OnCallerBytes(std::function<void(Session&, std::string_view)> callback);
    // Answers each occurrence of query in the caller's bytes (also when split
    // across reads) with reply, e.g. AnswerQuery("\x1b[!", "RIPSCRIP015400").
    void AnswerQuery(std::string query, std::string reply);

    // The pty's settings, now or after the child has gone.
    std::optional<struct termios> ConsoleTermios() const;
    // Resizes the console pty (the child gets SIGWINCH) and its screen.
    bool ResizeConsole(int rows, int columns);

private:
    void Start(const std::vector<std::string>& argv);
    bool PumpOnce(int timeoutMs);
    bool ReadReady(int timeoutMs);
    bool Drain(UniqueFd& fd, std::string& log, TerminalScreen* screen, bool& eof);
    bool WriteAll(UniqueFd& fd, std::string_view bytes, bool socket);
    void AfterRead();
    void Reap(bool block);
    void Fail(const std::string& what);

    Link link_;
    SessionOptions options_;
    TerminalScreen callerScreen_;
    TerminalScreen consoleScreen_;
    // The process waited for: the door, or the shell stand-in that leads
    // the console's session with the door as its job.
    pid_t ReapedPid() const { return leader_ > 0 ? leader_ : pid_; }

    pid_t pid_ = -1;
    pid_t leader_ = -1;   // the shell stand-in, where there is one
    UniqueFd pidFd_;      // readable once the child has exited
    UniqueFd master_;     // the console pty, the test's side
    UniqueFd slave_;      // kept open: termios readable after exit, no lost output
    UniqueFd caller_;     // the caller's end of the socketpair
    UniqueFd stderr_;     // stdio link: the child's stderr
    bool started_ = false;
    bool consoleScreenUsed_ = false;
    bool callerAttached_ = false;
    bool busy_ = false;
    bool callerEof_ = false;
    bool consoleEof_ = false;
    bool consoleHeld_ = false;
    bool callerHeld_ = false;
    bool stderrEof_ = false;
    std::optional<int> exitStatus_;
    long reapedCpuMs_ = 0;
    std::string callerBytes_;
    std::string consoleBytes_;
    std::string stderrBytes_;
    std::size_t dispatched_ = 0;
    std::vector<std::function<void(Session&, std::string_view)>> callerCallbacks_;
};

using ChildProcess = Session;

// ICANON and ECHO both set: the terminal is back in cooked mode.
bool IsCooked(const struct termios& settings);

}   // namespace harness
