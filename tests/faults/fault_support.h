// What the fault tests share: a packet set and a door started on an
// inherited socket, and the process checks made after it has gone.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace faults {

inline constexpr int kSocketFd = 5;
// Generous: the sanitizer build starts and draws slower.
inline constexpr int kWaitMs = 10000;
inline constexpr const char* kTodayLine = "DEC 21, 2026";
inline constexpr const char* kOlderLine = "DEC 20, 2026";

// Processes of the session whose leader was pid (the harness starts each
// program with setsid), with their state letter: what a door left behind.
struct Leftover {
    pid_t pid;
    char state;
    std::string name;
};

inline std::vector<Leftover> ProcessesOfSession(pid_t sid) {
    std::vector<Leftover> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // After the name: state, ppid, pgrp, session.
        std::istringstream fields(line.substr(close + 2));
        char state = '?';
        long ppid = 0;
        long pgrp = 0;
        long session = 0;
        fields >> state >> ppid >> pgrp >> session;
        if (session == sid || pgrp == sid) {
            found.push_back({static_cast<pid_t>(pid), state, line.substr(open + 1, close - open - 1)});
        }
    }
    closedir(proc);
    return found;
}

inline std::string Describe(const std::vector<Leftover>& processes) {
    std::string text;
    for (const Leftover& p : processes) {
        text += std::to_string(p.pid) + " " + p.state + " " + p.name + "\n";
    }
    return text;
}

// True when nothing of the session is left within graceMs (a child killed
// on the way out may need a moment to be reaped once its parent is gone).
inline bool SessionGone(pid_t sid, int graceMs, std::string& left) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        const std::vector<Leftover> processes = ProcessesOfSession(sid);
        if (processes.empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            left = Describe(processes);
            return false;
        }
        struct timespec pause {
            0, 20'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

inline std::string LongStory(const std::string& headline, const std::string& word, int lines) {
    std::string body = "\r\n" + headline + "\r\n";
    for (int k = 0; k < lines; ++k) {
        body += word + " story line " + std::to_string(k) + "\r\n";
    }
    return body;
}

// Two packets (so that the packet menu opens), a long NewsLine section, an
// archive to download through the project's DSZ front for lrzsz.
class DoorOnSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness::MakePacket(
            dir.File("today"), kTodayLine,
            {.zip = std::string(64 * 1024, 'z'), .bodies = {{0, LongStory("FIRST HEADLINE", "news", 60)}}}));
        ASSERT_TRUE(harness::MakePacket(dir.File("older"), kOlderLine, {.zip = "older"}));
        ASSERT_TRUE(
            harness::WriteConfig(dir.Path(), {dir.File("today"), dir.File("older")},
                                 {.downloadEnabled = 1, .swapEnabled = 0, .transferCommand = std::string(KSTDSZ_BIN)}));
        WriteDrop(60);
    }

    void WriteDrop(int minutesLeft) {
        harness::DropInfo drop;
        drop.handle = kSocketFd;
        drop.minutesLeft = minutesLeft;
        ASSERT_TRUE(harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), drop));
    }

    std::unique_ptr<harness::Session> Call() {
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        return std::make_unique<harness::Session>(std::vector<std::string>{KSTREAD_BIN, dir.File("DOOR32.SYS")},
                                                  harness::Link::SocketAtFd(kSocketFd, /*consoleOnPty=*/false),
                                                  options);
    }

    static bool WaitForBytes(harness::Session& call, const std::string& bytes, std::size_t from = 0) {
        return call.WaitFor([&] { return call.CallerBytes().find(bytes, from) != std::string::npos; }, kWaitMs);
    }

    harness::TempDir dir;
};

}   // namespace faults
