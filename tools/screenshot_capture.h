// Runs the door's own screens in a kit test session on an in-memory ANSI
// caller, types the given keys one at a time, and keeps what the sysop's
// local screen shows and the bytes the caller was sent when the door waits
// for the key after the last one. The screenshots and the benchmarks use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/reader_config.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_testing.h"
#include "door/kit/link.h"
#include "door/screens.h"
#include "door/session.h"

namespace capture {

struct ScreenCapture {
    bool reached = false;      // the door waited past the last key
    kit::LocalScreen screen;   // the local screen at that wait
    std::string screenBytes;   // sent between the last key and that wait
    std::string allBytes;      // sent from the main menu's first byte on
};

// The caller: one key per read; past the last one it keeps the picture and
// hangs up, which ends the session.
class ScriptedCaller : public kit::MemoryLink {
public:
    ScriptedCaller(std::string keys, ScreenCapture& capture) : keys_(std::move(keys)), capture_(capture) {}

    long Read(uint8_t* buffer, std::size_t capacity) override {
        kit::FlushCallerOutput();
        if (next_ < keys_.size()) {
            if (capacity == 0) return 0;
            buffer[0] = static_cast<uint8_t>(keys_[next_++]);
            mark_ = Output().size();
            return 1;
        }
        if (!capture_.reached) {
            capture_.reached = true;
            capture_.screen = kit::LocalScreenModel();
            capture_.screenBytes = Output().substr(mark_);
            capture_.allBytes = Output();
        }
        return -1;
    }
    // What start-up sent is not part of any screen.
    void ForgetOutput() {
        kit::FlushCallerOutput();
        TakeOutput();
        mark_ = 0;
    }

private:
    std::string keys_;
    std::size_t next_ = 0;
    std::size_t mark_ = 0;
    ScreenCapture& capture_;
};

struct SessionEnded {
    int errorlevel;
};

[[noreturn]] inline void ThrowSessionEnded(int errorlevel) { throw SessionEnded{errorlevel}; }

// The door's session as its start-up leaves it for a remote ANSI caller at
// 38400 bps with 25 rows (the status line off, so the local screen shows
// what the caller sees), packets from dirs (today's first). False when a
// directory does not fit the record.
inline bool StartSession(const std::vector<std::string>& dirs, std::unique_ptr<kit::Link> link) {
    kit::ResetForTests();
    NewReaderConfig(readerConfig);
    if (dirs.empty() || dirs.size() > 5) return false;
    for (std::size_t slot = 0; slot < dirs.size(); ++slot) {
        std::string dir = dirs[slot];
        if (dir.empty() || dir.back() != '/') dir += '/';
        if (dir.size() >= sizeof readerConfig.packetDirs[slot]) return false;
        std::strcpy(readerConfig.packetDirs[slot], dir.c_str());
    }
    readerConfig.issuesKept = static_cast<int16_t>(dirs.size());
    session = SessionState{};
    packets = PacketStore{};
    reading.articleBuffer = std::make_unique<char[]>(kArticleBufferSize);
    reading.lineCount = 0;

    kit::InstallTestSession(std::move(link), 38400, 25);
    kit::SetExitHandlerForTests(ThrowSessionEnded);
    doorControl.printfColourChar = 0;
    doorControl.printfColourDelimiter = 0;
    DoorSetStatusLine(8);
    MakeTodayDate();
    return true;
}

// The main menu run with keys typed; the screen and bytes at the wait after
// the last key.
inline ScreenCapture CaptureScreen(const std::vector<std::string>& dirs, std::string keys) {
    ScreenCapture result;
    auto link = std::make_unique<ScriptedCaller>(std::move(keys), result);
    ScriptedCaller* caller = link.get();
    if (!StartSession(dirs, std::move(link))) return result;
    try {
        ScanPackets();
        ProbeSections();
        caller->ForgetOutput();
        RunMainMenu();
        ShutDown();
    } catch (const SessionEnded&) {
    }
    kit::ResetForTests();
    reading.articleBuffer.reset();
    return result;
}

// Keys from the main menu to each screen the README shows.
inline constexpr std::string_view kMainMenuKeys = "";
inline constexpr std::string_view kSectionMenuKeys = "\r";   // Read Articles
inline constexpr std::string_view kArticleKeys = "\r\r";     // ... NewsLine

// SGR sequences at or after offset from in bytes that change nothing the
// caller's terminal already has (a colour sent twice). The terminal's state
// is followed from the first byte, through ESC[...m only (a clear keeps the
// attribute, as on ANSI-BBS terminals). Offsets of the redundant ones go to
// where when it is given.
inline int RedundantColourSequences(std::string_view bytes, std::size_t from = 0,
                                    std::vector<std::size_t>* where = nullptr) {
    int redundant = 0;
    int fg = 7, bg = 0;
    bool bold = false, blink = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
        std::size_t end = i + 2;
        while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
        if (end >= bytes.size() || bytes[end] != 'm') continue;
        const int before[4] = {fg, bg, bold, blink};
        std::string_view params = bytes.substr(i + 2, end - i - 2);
        std::size_t start = 0;
        do {
            std::size_t semi = params.find(';', start);
            std::string_view p =
                params.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
            int n = 0;
            for (char c : p) n = n * 10 + (c - '0');
            if (n == 0) {
                fg = 7;
                bg = 0;
                bold = false;
                blink = false;
            } else if (n == 1)
                bold = true;
            else if (n == 5)
                blink = true;
            else if (n == 22)
                bold = false;
            else if (n == 25)
                blink = false;
            else if (n >= 30 && n <= 37)
                fg = n - 30;
            else if (n >= 40 && n <= 47)
                bg = n - 40;
            start = semi == std::string_view::npos ? params.size() + 1 : semi + 1;
        } while (start <= params.size());
        const int after[4] = {fg, bg, bold, blink};
        if (i >= from && std::memcmp(before, after, sizeof before) == 0) {
            ++redundant;
            if (where != nullptr) where->push_back(i);
        }
        i = end;
    }
    return redundant;
}

}   // namespace capture
