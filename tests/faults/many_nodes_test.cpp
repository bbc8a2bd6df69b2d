// Many nodes at once: a hundred callers on socketpairs read the same packet
// set while SETUP's import script rotates the packets under them. Every
// caller reads and pages a section, changes packet, reads again and leaves
// with errorlevel 0; no page shows a file torn between two days.
//
// KESTREL_NODES sets the number of callers (default 100).
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace {

using faults::kWaitMs;

// What each screen sends when it is drawn, as bytes on the line.
constexpr const char* kMainMenuDrawn = "Main Menu \x1b[37m";
constexpr const char* kPacketMenuDrawn = "Select Packet\x1b[37m ";
constexpr const char* kSectionMenuDrawn = "Select Article";

constexpr int kSlots = 3;
constexpr int kFirstDay = 3;   // slot 0 holds day 3, slot 2 day 1
// The import runs every kRotationPauseMs for as long as the callers read,
// at least kMinRotations times; days stay two digits.
constexpr int kMinRotations = 3;
constexpr int kMaxRotations = 90;
constexpr int kRotationPauseMs = 300;
constexpr int kStoryLines = 28;   // with the blank line, headline and end: two pages of 22
constexpr int kMaxRetries = 20;

int NodeCount() {
    const char* value = std::getenv("KESTREL_NODES");
    const int n = value ? std::atoi(value) : 100;
    return n > 0 ? n : 100;
}

std::string DateLine(int day) { return "DEC " + std::to_string(day) + ", 2026"; }

// Every line of a day's NewsLine names the day, and the last one says the
// file is whole.
std::string NewsBody(int day) {
    const std::string tag = "d" + std::to_string(day);
    std::string body = "\r\nD" + std::to_string(day) + " HEADLINE\r\n";
    for (int k = 0; k < kStoryLines; ++k) {
        body += tag + " news line " + std::to_string(k) + "\r\n";
    }
    return body + tag + " END OF SECTION\r\n";
}

bool MakeDay(const std::string& dir, int day) {
    return harness::MakePacket(dir, DateLine(day), {.bodies = {{0, NewsBody(day)}}});
}

// The day named on rows 2..lastRow, or -1 when no row names one, or -2 when
// two rows name different days.
int DayOnPage(const harness::TerminalScreen& screen, int lastRow) {
    int day = -1;
    for (int row = 2; row <= lastRow; ++row) {
        const std::string text = screen.Text(row);
        const std::size_t at = text.find_first_not_of(' ');
        if (at == std::string::npos || (text[at] != 'd' && text[at] != 'D')) {
            continue;
        }
        const int found = std::atoi(text.c_str() + at + 1);
        if (day == -1) {
            day = found;
        } else if (found != day) {
            return -2;
        }
    }
    return day;
}

long PeakMemoryKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

class ManyNodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int slot = 0; slot < kSlots; ++slot) {
            ASSERT_TRUE(MakeDay(SlotDir(slot), kFirstDay - slot));
        }
        ASSERT_TRUE(harness::MakeDirectories(dir.File("incoming")));
        ASSERT_TRUE(harness::WriteConfig(dir.Path(), {SlotDir(0), SlotDir(1), SlotDir(2)}));
        WriteImportScript();
    }

    std::string SlotDir(int slot) const { return dir.File("p" + std::to_string(slot)); }

    // SETUP writes the script (key B), as a sysop would have it.
    void WriteImportScript() {
        harness::SessionOptions options;
        options.workingDirectory = dir.Path();
        harness::Session setup({SETUP_BIN, dir.Path()}, harness::Link::Pty(), options);
        ASSERT_TRUE(setup.WaitForText("Selection ==>", kWaitMs)) << setup.Console().Dump();
        setup.SendConsole("B");
        ASSERT_TRUE(setup.WaitForText("What directory will contain", kWaitMs)) << setup.Console().Dump();
        setup.SendConsole(dir.File("incoming") + "\r");
        ASSERT_TRUE(setup.WaitForText("created, press any key.", kWaitMs)) << setup.Console().Dump();
        setup.SendConsole(" ");
        ASSERT_TRUE(setup.WaitForText("Selection ==>", kWaitMs)) << setup.Console().Dump();
        setup.SendConsole("Q");
        ASSERT_EQ(setup.WaitExit(kWaitMs), 0);
        ASSERT_TRUE(harness::FileExists(dir.File("KSTIMP.SH")));
    }

    // One run of the import with the next day's archive.
    bool Rotate(int day) {
        const std::string stage = dir.File("stage/day" + std::to_string(day));
        const std::string zip = stage + ".zip";
        const std::string pack = "cd '" + stage + "' && zip -q -j '" + zip + "' ./*";
        if (!MakeDay(stage, day) || std::system(pack.c_str()) != 0) {
            return false;
        }
        // The archive arrives whole, as a finished download does.
        if (rename(zip.c_str(), dir.File("incoming/KESTREL.ZIP").c_str()) != 0) {
            return false;
        }
        const std::string run = "sh '" + dir.File("KSTIMP.SH") + "' >/dev/null 2>&1";
        return std::system(run.c_str()) == 0;
    }

    harness::TempDir dir;
};

// One caller and what it has seen.
struct Node {
    std::unique_ptr<harness::Session> call;
    int index = 0;
    // An empty slot met while the import ran: the file was not there (the
    // door says so), or it was there with no text yet.
    int missingFile = 0;
    int emptyFile = 0;
    std::vector<std::string> faults;

    bool WaitBytes(const std::string& bytes, std::size_t from) {
        return call->WaitFor([&] { return call->CallerBytes().find(bytes, from) != std::string::npos; }, kWaitMs);
    }
    void Fault(const std::string& what) {
        faults.push_back("node " + std::to_string(index) + ": " + what + "\n" + call->Caller().Dump());
    }
    bool Step(const std::string& keys, const std::string& expect) {
        const std::size_t from = call->CallerBytes().size();
        call->SendCaller(keys);
        if (!WaitBytes(expect, from)) {
            Fault("sent " + keys + ", no " + expect);
            return false;
        }
        return true;
    }

    // From the section menu: NewsLine, both pages, back to the section menu.
    // The import empties a slot for a moment while it shifts the packets; a
    // caller who opens a section then is told so (or finds no text) and
    // tries again.
    bool ReadNews() {
        harness::TerminalScreen& screen = call->Caller();
        for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
            const std::size_t from = call->CallerBytes().size();
            call->SendCaller("1\r");
            bool page = false;
            bool missing = false;
            const bool answered = call->WaitFor(
                [&] {
                    const std::string& bytes = call->CallerBytes();
                    page = bytes.find("news line 19", from) != std::string::npos;
                    missing = bytes.find("Can't open article file", from) != std::string::npos ||
                              bytes.find(kSectionMenuDrawn, from) != std::string::npos;
                    return page || missing;
                },
                kWaitMs);
            if (!answered) {
                Fault("no page after 1 Enter");
                return false;
            }
            if (!page) {
                if (call->CallerBytes().find("Can't open article file", from) != std::string::npos) {
                    ++missingFile;
                    if (!Step(" ", kSectionMenuDrawn)) {
                        return false;
                    }
                } else {
                    ++emptyFile;
                }
                usleep(20 * 1000);
                continue;
            }
            call->Pump(20);
            const int first = DayOnPage(screen, 23);
            if (first < 0 || !screen.Contains("HEADLINE")) {
                Fault("first page mixed or without its day");
                return false;
            }
            if (!Step("\x04", "END OF SECTION")) {
                return false;
            }
            call->Pump(20);
            if (DayOnPage(screen, 23) != first) {
                Fault("second page of another day than the first");
                return false;
            }
            return Step("X", kSectionMenuDrawn);
        }
        Fault("slot stayed empty");
        return false;
    }
};

TEST_F(ManyNodesTest, CallersReadPageAndChangePacketWhileTheImportRuns) {
    const int count = NodeCount();
    std::vector<Node> nodes(static_cast<std::size_t>(count));
    harness::SessionOptions options;
    options.workingDirectory = dir.Path();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        harness::DropInfo drop;
        drop.handle = faults::kSocketFd;
        drop.node = i + 1;
        const std::string nodeDir = dir.File("node" + std::to_string(i + 1));
        ASSERT_TRUE(harness::MakeDirectories(nodeDir));
        ASSERT_TRUE(harness::WriteDoor32Sys(nodeDir + "/DOOR32.SYS", drop));
        nodes[i].index = i + 1;
        nodes[i].call = std::make_unique<harness::Session>(
            std::vector<std::string>{KSTREAD_BIN, nodeDir + "/DOOR32.SYS"},
            harness::Link::SocketAtFd(faults::kSocketFd, /*consoleOnPty=*/false), options);
    }

    auto each = [&](const std::function<bool(Node&)>& phase) {
        for (Node& node : nodes) {
            if (node.faults.empty()) {
                phase(node);
            }
        }
    };
    each([](Node& n) {
        if (!n.WaitBytes(kMainMenuDrawn, 0)) {
            n.Fault("no main menu");
            return false;
        }
        return true;
    });

    // Every caller idles at the main menu for a while.
    std::vector<long> cpuBefore;
    for (Node& node : nodes) {
        cpuBefore.push_back(node.call->CpuTimeMs());
    }
    constexpr int kIdleMs = 2000;
    usleep(kIdleMs * 1000);
    long idleCpuMs = 0;
    long idleCpuMaxMs = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const long used = nodes[i].call->CpuTimeMs() - cpuBefore[i];
        idleCpuMs += used;
        idleCpuMaxMs = std::max(idleCpuMaxMs, used);
    }

    std::atomic<int> rotations{0};
    std::atomic<bool> rotationFailed{false};
    std::atomic<bool> readingDone{false};
    std::thread importer([&] {
        while ((!readingDone || rotations < kMinRotations) && rotations < kMaxRotations) {
            usleep(kRotationPauseMs * 1000);
            if (!Rotate(kFirstDay + rotations + 1)) {
                rotationFailed = true;
                return;
            }
            ++rotations;
        }
    });

    // Rounds over all callers while the import runs: read today's packet,
    // change to the next one, read it.
    each([](Node& n) { return n.Step("R\r", kSectionMenuDrawn) && n.ReadNews() && n.Step("X", kMainMenuDrawn); });
    each([](Node& n) { return n.Step("S\r", kPacketMenuDrawn) && n.Step("2\r", kMainMenuDrawn); });
    each([](Node& n) { return n.Step("R\r", kSectionMenuDrawn) && n.ReadNews() && n.Step("X", kMainMenuDrawn); });
    readingDone = true;
    importer.join();

    long peakKb = 0;
    long peakSumKb = 0;
    for (Node& node : nodes) {
        const long kb = PeakMemoryKb(node.call->Pid());
        peakKb = std::max(peakKb, kb);
        peakSumKb += kb;
    }
    int exitedZero = 0;
    each([&](Node& n) {
        n.call->SendCaller("X\r");
        const int status = n.call->WaitExit(kWaitMs);
        if (status != 0) {
            n.Fault("errorlevel " + std::to_string(status));
            return false;
        }
        ++exitedZero;
        return true;
    });
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    int faulty = 0;
    int missing = 0;
    int empty = 0;
    for (const Node& node : nodes) {
        missing += node.missingFile;
        empty += node.emptyFile;
        if (!node.faults.empty()) {
            ++faulty;
            if (faulty <= 3) {
                ADD_FAILURE() << node.faults.front();
            }
        }
    }
    EXPECT_FALSE(rotationFailed);
    EXPECT_GE(rotations, kMinRotations);
    EXPECT_EQ(faulty, 0);
    EXPECT_EQ(exitedZero, count);

    std::cout << "many nodes: " << count << " sessions, " << faulty << " with errors, " << exitedZero
              << " ended with errorlevel 0, " << rotations
              << " rotations; reads retried while the import had emptied a slot: " << missing
              << " with the file missing, " << empty << " with it empty; idle CPU " << idleCpuMs << " ms in all over "
              << kIdleMs << " ms (at most " << idleCpuMaxMs << " ms for one session); peak memory "
              << (count ? peakSumKb / count : 0) << " kB per session on average, " << peakKb << " kB at most; "
              << tookMs << " ms in all\n";
    RecordProperty("sessions", count);
    RecordProperty("errors", faulty);
    RecordProperty("idle_cpu_ms_total", static_cast<int>(idleCpuMs));
    RecordProperty("peak_memory_kb_max", static_cast<int>(peakKb));
}

}   // namespace
