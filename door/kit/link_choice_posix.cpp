// Choosing the caller's link from the drop file, the environment and what
// the process was handed. A drop file never makes a local session: only
// LOCAL on the command line does, and that never comes here.
//
// KSTREAD_LINK wins over everything the drop file says (hosts write the
// wrong hints for their doors, a "local" drop file included):
//   telnet          the socket (the DOOR32.SYS handle, or standard input
//                   when that is a socket), with the telnet layer
//   raw             the same socket without the telnet layer
//   stdio           standard input and output
//   serial          the serial device of the drop file's COM port
//   serial:DEVICE   that device, e.g. serial:/dev/ttyUSB0 or, for a line
//                   the host handed over on descriptor 5, serial:/dev/fd/5
// Anything else is an error, so that a misspelt setting shows at once.
//
// KSTREAD_DOUBLE_FF=yes says the host copies standard output to a telnet
// caller as it is, so a standard I/O link doubles each 0xFF itself; no
// says it does not. Unset, a DOOR32.SYS whose BBS-name line names WWIV
// (whose STDIO mode is such a host) turns it on. Sockets and serial lines
// never take it: the socket's own telnet layer escapes already.
//
// Next, the link word after the drop file on the command line (Synchronet's
// %P): what a socket handed over speaks. raw, ssh and rlogin: no telnet
// layer; telnet: the telnet layer. Without a socket it changes nothing (a
// standard I/O door's %P names the caller's protocol, not the door's line).
//
// Before the word: a terminal on standard I/O that the host made for the
// door (the door leads its session, as a forkpty child does) is the
// caller's, whatever socket the drop file also names. Such a host (Magicka)
// reads that socket itself and relays the terminal: a second reader of the
// socket would take keys from it.
//
// Without either:
//   1. DOOR32.SYS type 2 whose handle is a connected stream socket here:
//      that socket, with the telnet layer, unless the BBS-name line says
//      Synchronet, whose socket doors get a relay with the telnet layer
//      already removed (raw). A handle that is no open descriptor at all
//      is an error: the BBS did not hand the socket over.
//      WWIV writes type 0 for its socket doors: a type 0 whose handle is
//      a connected stream socket while standard input is /dev/null is that
//      socket, with the telnet layer, too.
//   2. DOOR32.SYS type 1 whose handle is a terminal here, other than
//      standard input and output: that terminal as the serial line.
//
// A serial line that is the door's own terminal (its controlling terminal,
// /dev/tty, or the terminal on its standard I/O) would give the caller the
// sysop's console: it is refused, and the caller is taken to be on
// standard I/O, without a console, with a line in the host's log.
//   3. Otherwise the caller is on standard input and output, whatever the
//      drop file says of COM ports or local mode: Unix hosts run their
//      doors on a pty or pipes and write every kind of hint for them.
// Standard input that is closed, /dev/null or a directory has no caller on
// it: with no socket and no line either, the door would run a session
// nobody sees, so that is an error (said in the host's log).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/no_case.h"
#include "door/kit/host_log.h"
#include "door/kit/link_choice.h"
#include "door/kit/link_setting.h"
#include "door/kit/serial_link.h"
#include "door/kit/socket_link.h"
#include "door/kit/stdio_link.h"

namespace kit {

namespace {

using Override = LinkSetting;

// Synchronet's socket doors get a loopback relay, telnet already removed.
bool WrittenBySynchronet(const DropFileInfo& info) { return SocketWithoutTelnetLayer(info); }

bool IsOpen(long fd) { return fd >= 0 && fd <= INT32_MAX && fcntl(static_cast<int>(fd), F_GETFD) >= 0; }

// The socket handed over: the DOOR32.SYS handle when it is one, or (for an
// override only) standard input.
int HandedSocket(const DropFileInfo& info, bool allowStdin) {
    if (info.format == DropFileFormat::door32 && info.handle >= 0 && IsCallerSocket(static_cast<int>(info.handle))) {
        return static_cast<int>(info.handle);
    }
    if (allowStdin && IsCallerSocket(STDIN_FILENO)) {
        return STDIN_FILENO;
    }
    return -1;
}

// Standard input is closed, the null device or a directory: nobody types
// there.
bool NobodyOnStdin() {
    struct stat in {};
    if (fstat(STDIN_FILENO, &in) != 0 || S_ISDIR(in.st_mode)) {
        return true;
    }
    struct stat null {};
    return S_ISCHR(in.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && in.st_rdev == null.st_rdev;
}

// WWIV's socket doors: DOOR32.SYS type 0, the caller's socket as the
// handle, standard input /dev/null.
bool HandedSocketOfTypeZero(const DropFileInfo& info) {
    return info.format == DropFileFormat::door32 && info.commType == 0 && info.handle >= 0 &&
           info.handle <= INT32_MAX && NobodyOnStdin() && IsCallerSocket(static_cast<int>(info.handle));
}

// KSTREAD_DOUBLE_FF: yes (1, on, true) or no (0, off, false); anything
// else is an error, so that a misspelt setting shows at once.
constexpr const char* kDoubleFfSetting = "KSTREAD_DOUBLE_FF";

bool ParseDoubleFf(bool& given, bool& value, std::string& error) {
    const char* setting = std::getenv(kDoubleFfSetting);
    given = setting != nullptr && *setting != '\0';
    value = false;
    if (!given) {
        return true;
    }
    const std::string_view v(setting);
    for (std::string_view yes : {"yes", "1", "on", "true"}) {
        if (nocase::Equals(v, yes)) {
            value = true;
            return true;
        }
    }
    for (std::string_view no : {"no", "0", "off", "false"}) {
        if (nocase::Equals(v, no)) {
            return true;
        }
    }
    error = std::string(kDoubleFfSetting) + "=\"" + setting + "\" is not one of yes or no";
    return false;
}

// WWIV 5 copies a STDIO door's output to its telnet caller as it is.
bool WrittenByWwiv(const DropFileInfo& info) {
    constexpr std::string_view kName = "wwiv";
    return info.format == DropFileFormat::door32 && nocase::StartsWith(info.bbsName, kName);
}

// What the host does to standard output: copied to a telnet caller
// unescaped (the sysop's KSTREAD_DOUBLE_FF, else a drop file of WWIV's),
// LF made CR LF (WWIV's pump).
StdioHostPath StdioPathOf(const DropFileInfo& info) {
    StdioHostPath path;
    bool given = false;
    bool value = false;
    std::string ignored;
    path.copiedRaw = ParseDoubleFf(given, value, ignored) && given ? value : WrittenByWwiv(info);
    path.changesLineEnds = WrittenByWwiv(info);
    return path;
}

std::unique_ptr<Link> MakeStdio(const DropFileInfo& info) {
    return std::make_unique<StdioLink>(STDIN_FILENO, STDOUT_FILENO, StdioPathOf(info));
}

constexpr const char* kNobodyOnStdio =
    "no caller on any link: standard input is closed, /dev/null or a directory, and the drop file hands "
    "over no socket the door can use; the BBS must run the door on the caller's terminal or hand it "
    "the caller's socket (DOOR32.SYS type 2 and the socket's descriptor)";

// The caller on standard I/O, when someone can be there.
std::unique_ptr<Link> OpenStdio(const DropFileInfo& info, std::string& error) {
    if (NobodyOnStdin()) {
        error = kNobodyOnStdio;
        return nullptr;
    }
    return MakeStdio(info);
}

// A serial line the host handed over on a descriptor of its own; standard
// input and output are where a stdio door's caller is, never a "line".
bool HandedTerminal(const DropFileInfo& info) {
    return info.format == DropFileFormat::door32 && info.commType == 1 && info.handle > STDOUT_FILENO &&
           IsOpen(info.handle) && isatty(static_cast<int>(info.handle));
}

// A "serial line" on the door's own terminal is refused: standard I/O,
// without a console, instead, with one line in the host's log.
std::unique_ptr<Link> RefuseOwnTerminal(const std::string& what, const DropFileInfo& info) {
    std::unique_ptr<Link> link = MakeStdio(info);
    WriteHostLog(link.get(), "kstread: " + what +
                                 " is the door's own terminal, not a serial line: the caller is taken to be on "
                                 "standard input and output, without a sysop console");
    return link;
}

std::unique_ptr<Link> AdoptHandedTerminal(const DropFileInfo& info, std::string& error) {
    const int fd = static_cast<int>(info.handle);
    if (IsOwnTerminal(fd)) {
        return RefuseOwnTerminal("DOOR32.SYS handle " + std::to_string(fd), info);
    }
    return SerialLink::Adopt(fd, error);
}

std::unique_ptr<Link> OpenSerial(const DropFileInfo& info, const std::string& device, std::string& error) {
    if (device.empty() && HandedTerminal(info)) {
        return AdoptHandedTerminal(info, error);
    }
    std::string path = device.empty() ? SerialDevicePath(info.comPort) : device;
    if (path.empty()) {
        error =
            "KSTREAD_LINK=serial, but the drop file names no port; set KSTREAD_SERIAL_DEVICE or "
            "KSTREAD_LINK=serial:DEVICE";
        return nullptr;
    }
    std::unique_ptr<SerialLink> link = SerialLink::Open(path, error);
    if (link && IsOwnTerminal(link->PollFd())) {
        // Its settings go back as the link closes; the terminal stays open
        // on the door's standard I/O, so no hang-up comes of the close (a
        // separate probe open and close could drop a real line's DTR).
        link.reset();
        error.clear();
        return RefuseOwnTerminal("The serial device " + path, info);
    }
    return link;
}

}   // namespace

std::unique_ptr<Link> ChooseLink(const DropFileInfo& info, std::string& error) {
    error.clear();
    const char* setting = std::getenv("KSTREAD_LINK");
    Override kind = Override::none;
    std::string device;
    if (!ParseLinkSetting(setting == nullptr ? std::string_view{} : setting, kind, device, error)) {
        return nullptr;
    }
    bool doubleGiven = false;
    bool doubleFf = false;
    if (!ParseDoubleFf(doubleGiven, doubleFf, error)) {
        return nullptr;
    }

    switch (kind) {
        case Override::telnet:
        case Override::raw: {
            int fd = HandedSocket(info, true);
            if (fd < 0) {
                error = std::string("KSTREAD_LINK=") + setting +
                        ", but no socket was handed over (neither the DOOR32.SYS handle nor "
                        "standard input is a connected socket)";
                return nullptr;
            }
            return std::make_unique<SocketLink>(fd, kind == Override::telnet);
        }
        case Override::stdio:
            return OpenStdio(info, error);
        case Override::serial:
            return OpenSerial(info, device, error);
        case Override::none:
            break;
    }

    if (StdioIsCallersTerminal()) {
        if (HandedTerminal(info) && IsOwnTerminal(static_cast<int>(info.handle))) {
            return RefuseOwnTerminal("DOOR32.SYS handle " + std::to_string(info.handle), info);
        }
        return MakeStdio(info);
    }
    // The word tells what the handed socket carries; a caller on standard
    // input is a standard I/O door's, whatever the word says.
    if (LinkWordSetting() != Override::none) {
        const int fd = HandedSocket(info, false);
        if (fd >= 0) {
            return std::make_unique<SocketLink>(fd, LinkWordSetting() == Override::telnet);
        }
    }
    if (info.format == DropFileFormat::door32 && info.commType == 2 && info.handle >= 0) {
        int fd = HandedSocket(info, false);
        if (fd >= 0) {
            return std::make_unique<SocketLink>(fd, !WrittenBySynchronet(info));
        }
        if (!IsOpen(info.handle)) {
            error = "DOOR32.SYS names socket " + std::to_string(info.handle) +
                    ", but no such descriptor is open in this process: the BBS must hand the "
                    "socket over (or set KSTREAD_LINK=stdio if the caller is on standard input)";
            return nullptr;
        }
    }
    if (HandedSocketOfTypeZero(info)) {
        return std::make_unique<SocketLink>(static_cast<int>(info.handle), !WrittenBySynchronet(info));
    }
    if (HandedTerminal(info)) {
        return AdoptHandedTerminal(info, error);
    }
    return OpenStdio(info, error);
}

}   // namespace kit
