// KSTREAD's start-up and shut-down: command line, configuration, the door
// kit's set-up, the terminal probe, and the hooks the kit runs at the end.
#include "door/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/no_case.h"
#include "common/osdep.h"
#include "common/reader_config.h"
#include "common/timed_wait.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/link_choice.h"
#include "door/kit/spawn.h"
#include "door/kit/terminal_probe.h"
#include "door/read_marks.h"
#include "door/screens.h"

namespace {

constexpr const char* kHelpHead = "Kestrel News Reader %s * %s\n\n\n";
constexpr const char* kHelpBody =
    "Error!  Missing command line arguements, command line format is as follows -\n\n"
    "KSTREAD <drop file path> [<port address,irq>]\n\n"
    "If you want to run the Kestrel News Reader in local mode, substitute the word\n"
    "\"LOCAL\" in place of the drop file path.\n\n"
    "For more information, please consult documentation included with this package.\n";
constexpr const char* kUsageText =
    "Usage: kstread <drop file path> [<port address,irq> | <link>]\n"
    "       kstread LOCAL\n"
    "       kstread --help | --version\n\n"
    "The drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, or the directory that\n"
    "holds it) describes the caller. <link> says what a socket the BBS hands over\n"
    "speaks: raw, ssh or rlogin (no telnet layer) or telnet; Synchronet's %P gives\n"
    "it. KSTREAD_LINK (telnet, raw, stdio, serial[:DEVICE]) wins over both.\n"
    "KSTREAD.CFG is read from the current directory.\n";
constexpr const char* kConfigOpenError =
    "Error!  Couldn't open KSTREAD.CFG!\n"
    "You must run SETUP before running KESTREL.\n\n";
constexpr const char* kConfigShortError =
    "Error!  Error in reading KSTREAD.CFG!  File currupt.\n"
    "You must re-run SETUP before running KESTREL again.\n\n";

constexpr std::string_view kMemoryError = "Memory allocation error!  Notify sysop.\r\n";

// The end gives back the status bar and the cursor the RIP probe turned off
// (kit::RipProbe), after the scene's reset.
constexpr std::string_view kRipStatusBarOn =
    "\r\n!|1\x1b"
    "0000$SBARON$\r\n";
constexpr std::string_view kRipCursorOn =
    "\r\n!|1\x1b"
    "0000$CON$\r\n";
constexpr std::string_view kRipReset = "!|*\r\n";

// The sysop's keys for a minute less and a minute more: the main
// keyboard's - key and its = key shifted.
constexpr uint8_t kScanMinusKey = 0x0C;
constexpr uint8_t kScanEqualsKey = 0x0D;
constexpr uint16_t kSubtractMinuteKey = LocalKey(kScanMinusKey, '-');
constexpr uint16_t kAddMinuteKey = LocalKey(kScanEqualsKey, '+');

constexpr std::string_view kLocalWord = "LOCAL";
constexpr std::size_t kDropPathLength = 59;

// Blank-padded to a fixed width at compile time.
template <std::size_t Width>
struct PaddedText {
    char text[Width + 1] = {};
    constexpr PaddedText(std::string_view head, std::string_view tail) {
        std::size_t n = 0;
        for (char c : head) text[n++] = c;
        for (char c : tail) text[n++] = c;
        while (n < Width) text[n++] = ' ';
    }
};

constexpr PaddedText<78> kTitlePadded("  Kestrel News Reader - ", kMakerCredit);
constexpr PaddedText<79> kKeysPadded("  Alt: [C]hat [H]angup [J]Dos [K]eyboard-Off [D]rop to BBS", "");

bool IsLocalWord(std::string_view text) { return nocase::Equals(text, kLocalWord); }

}   // namespace

const std::string_view kStatusTitleText{kTitlePadded.text, 78};
const std::string_view kStatusKeysText{kKeysPadded.text, 79};

uint16_t IdleFlagsFor(Multitasker host) {
    switch (host) {
        case Multitasker::os2:
        case Multitasker::windowsStandard:
        case Multitasker::windowsEnhanced:
            return 6;
        case Multitasker::plainDos:
            return 4;
        case Multitasker::desqview:
            return 0;
    }
    return 0;
}

Multitasker DetectMultitasker() {
    // No DOS interrupts to ask here; the host always shares the processor
    // pre-emptively.
    constexpr Multitasker host = Multitasker::os2;
    idleFlags = IdleFlagsFor(host);
    return host;
}

uint16_t ParseHexAddress(std::string_view text) {
    uint16_t value = 0;
    for (char c : text) {
        if (c == ' ') break;
        auto byte = static_cast<uint8_t>(c);
        value = static_cast<uint16_t>(value * 16 + (byte & 0x0F) + ((byte & 0x40) ? 9 : 0));
    }
    return value;
}

void ParsePortArgument(std::string_view text, uint16_t& address, int16_t& irq) {
    std::size_t comma = text.find(',');
    address = ParseHexAddress(text.substr(0, comma));
    irq = 0;
    if (comma == std::string_view::npos) return;
    // Decimal as atoi reads it: leading blanks, a sign, digits; held to 16 bits.
    std::string_view rest = text.substr(comma + 1);
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) negative = rest[i++] == '-';
    long value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = value * 10 + (rest[i] - '0');
        if (value > 32767) value = 32767;
    }
    irq = static_cast<int16_t>(negative ? -value : value);
}

void MakeTodayDate() {
    std::time_t now = osdep::WallClock().tv_sec;
    const std::tm local = osdep::LocalTime(now);
    unsigned month = static_cast<unsigned>(local.tm_mon + 1) % 100;
    unsigned day = static_cast<unsigned>(local.tm_mday) % 100;
    unsigned year = static_cast<unsigned>(local.tm_year + 1900) % 10000;
    std::snprintf(session.todayDate, sizeof session.todayDate, "%02u/%02u/%u", month, day, year);
}

void ExitCleanup() {
    if (session.ripMode) {
        DoorDisplay(kRipReset);
    } else {
        DoorSetAttribute(0x07);
        DoorClearScreen();
    }
    // However the session ends, what the caller saw is kept.
    SaveReadMarks();
    reading.articleBuffer.reset();
}

void ClearForSysop() {
    if (session.ripMode) DoorDisplay(kRipReset);
    DoorSetAttribute(0x0F);
    DoorClearScreen();
}

void ShutDown() {
    if (session.ripMode) {
        DoorDisplay(kRipReset);
        if (session.ripStatusBar) DoorDisplay(kRipStatusBarOn);
        DoorDisplay(kRipCursorOn);
    } else {
        DoorSetAttribute(0x0F);
        DoorClearScreen();
    }
    DoorExit(0, false);
}

namespace {

void CopyField(char* field, std::size_t fieldSize, std::string_view text) {
    std::size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The drop file path (or LOCAL) and the optional port; false, with the
// reason printed, when the door cannot start from them.
bool ReadCommandLine(int argc, char** argv, std::string_view& dropPath) {
    if (argc < 2) {
        std::printf(kHelpHead, kVersionText, kMakerCredit);
        std::fputs(kHelpBody, stdout);
        return false;
    }
    dropPath = argv[1];
    if (dropPath == "--help" || dropPath == "-h") {
        std::fputs(kUsageText, stdout);
        std::exit(0);
    }
    if (dropPath == "--version") {
        std::printf("kstread (Kestrel News Reader) %s\n", KESTREL_VERSION);
        std::exit(0);
    }
    if (dropPath.size() > kDropPathLength) {
        // The cut path could name another node's directory: read nothing.
        std::fprintf(stderr,
                     "Error!  The drop file path is %zu characters long and is cut at %zu: %.*s\n"
                     "Give a path of at most %zu characters (a shorter link to the node directory will do).\n",
                     dropPath.size(), kDropPathLength, static_cast<int>(kDropPathLength), dropPath.data(),
                     kDropPathLength);
        return false;
    }
    session.localMode = IsLocalWord(dropPath) ? 1 : 0;
    if (argc >= 3 && kit::IsLinkWord(argv[2])) {
        // Not a port: what the socket the host hands over speaks.
        kit::SetLinkWord(argv[2]);
    } else if (argc >= 3) {
        ParsePortArgument(argv[2], session.portAddress, session.portIrq);
        doorControl.serialPortAddress = session.portAddress;
        doorControl.serialPortIrq = session.portIrq;
    }
    return true;
}

// KSTREAD.CFG into readerConfig; false, with the reason printed, when it
// cannot be read.
bool LoadConfiguration() {
    switch (LoadReaderConfigForDoor(kConfigFileName, readerConfig)) {
        case ConfigLoadResult::ok:
            break;
        case ConfigLoadResult::openFailed:
            std::fputs(kConfigOpenError, stdout);
            return false;
        case ConfigLoadResult::shortFile:
            std::fputs(kConfigShortError, stdout);
            return false;
    }
    // Console output must be out before the kit takes the terminal.
    std::fflush(stdout);
    return true;
}

// What the kit needs before it starts: swapping, the drop file, our name.
void PrepareKit(std::string_view dropPath) {
    if (readerConfig.swapEnabled == 0) {
        doorControl.kitSwappingDisabled = 1;
    } else {
        CopyField(doorControl.kitSwapPath, sizeof doorControl.kitSwapPath,
                  std::string_view(readerConfig.swapDirectory,
                                   strnlen(readerConfig.swapDirectory, sizeof readerConfig.swapDirectory)));
    }
    CopyField(doorControl.dropFilePath, sizeof doorControl.dropFilePath, dropPath);
    CopyField(doorControl.programName, sizeof doorControl.programName, kProgramName);
    if (session.localMode) doorControl.forceLocal = 1;
}

// Starts the kit; true when nobody is on the line (local, or no speed).
bool StartKit() {
    DoorInitialise();
    doorControl.printfColourChar = 0;
    // The door has one face besides RIP: a caller flagged ASCII gets the
    // ANSI screens too (boxes without cursor moves would be garbled).
    doorControl.callerHasAnsi = 1;

    const bool noCaller = doorControl.callerBps == 0 || session.localMode;
    if (noCaller) {
        DoorSetStatusLine(kNoStatusLine);
        doorControl.inactivityTimeout = 0;
        doorControl.disableFlags |= kDisableTimeLimit;
    }
    return noCaller;
}

// The article buffer, on a cleared screen; without it the session ends.
void MakeArticleBuffer() {
    reading.articleBuffer.reset(new (std::nothrow) char[kArticleBufferSize]);
    DoorSetAttribute(0x07);
    DoorClearScreen();
    if (!reading.articleBuffer) {
        DoorDisplay(kMemoryError);
        DoorDisplay(kAnyKeyPrompt);
        DoorGetKey(true);
        DoorExit(1, false);
    }
}

// Only a caller on the line has a terminal to ask.
void ProbeTerminal() {
    if (doorControl.callerBps != 0) {
        const kit::RipFacts rip = kit::RipProbe();
        session.ripMode = rip.rip ? 1 : 0;
        session.ripStatusBar = rip.statusBar ? 1 : 0;
        kit::DoorSettleCharset(rip.terminal, rip.rip);
    } else {
        session.ripMode = 0;
    }
}

void SetUpSwapping() {
    if (readerConfig.swapEnabled == 1) {
        // A damaged record may lack the terminator.
        char swapDirectory[sizeof readerConfig.swapDirectory + 1] = {};
        std::memcpy(swapDirectory, readerConfig.swapDirectory, sizeof readerConfig.swapDirectory);
        SwapSetup(swapDirectory, readerConfig.useXmsEms == 1 ? int16_t{kSwapUseXms | kSwapUseEms} : int16_t{0});
    }
}

// The status line's texts, the hooks the kit runs for us, and its keys.
void InstallKitSettings() {
    CopyField(doorControl.statusTitleText, sizeof doorControl.statusTitleText, kStatusTitleText);
    CopyField(doorControl.statusKeysText, sizeof doorControl.statusKeysText, kStatusKeysText);

    doorControl.beforeExitHook = ExitCleanup;
    doorControl.beforeChatHook = ClearForSysop;
    doorControl.beforeShellHook = ClearForSysop;

    doorControl.printfColourDelimiter = 0;
    doorControl.subtractMinuteKey = kSubtractMinuteKey;
    doorControl.addMinuteKey = kAddMinuteKey;
    doorControl.lockoutKey = 0;
}

void SetSessionKind(bool noCaller) {
    if (noCaller) {
        session.localSession = 1;
        doorControl.screenLength = kLocalScreenRows;
    } else {
        session.localSession = 0;
    }
}

}   // namespace

int KstreadMain(int argc, char** argv) {
    doorControl.alwaysClearScreen = 1;
    doorControl.emulationPassThrough = 1;

    std::string_view dropPath;
    if (!ReadCommandLine(argc, argv, dropPath)) {
        return 1;
    }
    DetectMultitasker();
    if (!LoadConfiguration()) {
        return 1;
    }
    PrepareKit(dropPath);

    const bool noCaller = StartKit();
    MakeArticleBuffer();
    ProbeTerminal();
    SetUpSwapping();

    doorControl.callerHasRip = session.ripMode;
    MakeTodayDate();
    ScanPackets();
    InstallKitSettings();
    ProbeSections();
    SetSessionKind(noCaller);
    StartReadMarks();

    RunMainMenu();
    ShutDown();
}
