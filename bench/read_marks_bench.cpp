// What the read marks cost: a section's opening with and without them (the
// record written each time, as after a page of new headlines: the door's
// work, though the caller has the page before the write), the first
// opening of a section in the viewer with a 40 KB record (until its page
// has gone out to the caller), a key's redraw of a page with and without
// them, and the start-up's part with an empty readers/ and with 10,000
// callers' records in it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_packet.h"
#include "common/reader_config.h"
#include "door/door_state.h"
#include "door/read_marks.h"
#include "door/reading.h"
#include "door/screens.h"
#include "tools/screenshot_capture.h"

namespace {

constexpr int kCallers = 10000;

// Two story lines a headline: some 250 headlines, more than a day's
// record keeps.
class DoorDirectory : public bench::PacketDirectory {
public:
    DoorDirectory() : PacketDirectory(2) {}
    std::string Readers() const { return Dir() + "/readers"; }
};

// Five kept days, as many as the record ever holds.
kit::MemoryLink* StartBenchSession(const DoorDirectory& door, bool marks) {
    auto link = std::make_unique<kit::MemoryLink>();
    link->SetHangUpWhenDrained(false);
    kit::MemoryLink* raw = link.get();
    if (!capture::StartSession({door.Dir()}, std::move(link))) return nullptr;
    ScanPackets();
    ProbeSections();
    packets.packetCount = 5;
    for (int day = 1; day < 5; ++day) {
        std::snprintf(packets.packetDates[day], 11, "12/%02d/2026", 21 - day);
        std::memcpy(readerConfig.packetDirs[day], readerConfig.packetDirs[0], sizeof readerConfig.packetDirs[0]);
    }
    SetReadMarksEnabled(readerConfig, marks);
    StopReadMarks();
    if (marks) StartReadMarksFor({.local = false, .userRecord = 1, .name = "Bench Caller"}, door.Readers());
    kit::FlushCallerOutput();
    raw->TakeOutput();
    return raw;
}

// Every day of the record full, so that each write is the largest there is.
void FillRecord() {
    for (int16_t day = 4; day >= 0; --day) {
        packets.currentPacket = day;
        IndexCurrentPacket();
        LoadSection(0);
        NoteSectionLoaded(0);
        for (int16_t section = 0; section < 5; ++section) {
            LoadSection(section);
            NoteSectionLoaded(section);
            NotePageShown(0, static_cast<int16_t>(reading.lineCount - 1));
        }
    }
    SaveReadMarks();
}

void End() {
    StopReadMarks();
    kit::ResetForTests();
}

// The section's opening: its load, and with the marks their note and the
// record's merge-write (a headline not seen before each time, so the
// record is written every time).
void SectionOpening(benchmark::State& state, bool marks) {
    DoorDirectory door;
    if (StartBenchSession(door, marks) == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    if (marks) FillRecord();
    packets.currentPacket = 0;
    IndexCurrentPacket();
    int n = 0;
    for (auto _ : state) {
        const int16_t lines = LoadSection(0);
        benchmark::DoNotOptimize(lines);
        if (marks) {
            state.PauseTiming();
            // The page before showed one new headline.
            std::snprintf(reading.articleBuffer.get() + reading.lineStarts[1], 40, "FRESH HEADLINE %d", ++n);
            NoteSectionLoaded(0);
            NotePageShown(0, 3);
            state.ResumeTiming();
            NoteSectionLoaded(0);
            SaveReadMarksAfterPage();   // the write, after the (here empty) page
        }
    }
    End();
}

void BM_SectionOpeningWithoutMarks(benchmark::State& state) { SectionOpening(state, false); }
void BM_SectionOpeningWithMarks(benchmark::State& state) { SectionOpening(state, true); }
BENCHMARK(BM_SectionOpeningWithoutMarks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SectionOpeningWithMarks)->Unit(benchmark::kMicrosecond);

// The caller's side of the viewer: the time of the door's last write (the
// page, once the viewer waits for a key) and an X typed to leave.
class TimedCaller : public kit::MemoryLink {
public:
    bool Write(const uint8_t* data, std::size_t n) override {
        lastWrite = std::chrono::steady_clock::now();
        return MemoryLink::Write(data, n);
    }
    std::chrono::steady_clock::time_point lastWrite;
};

// A record of five days of 1000 headlines (40 KB), today's day opened but
// NewsLine not yet: the viewer's opening of it is the section's first.
std::string FortyKilobyteRecord() {
    marks::Record record;
    uint64_t hash = 1;
    for (int16_t day = 0; day < 5; ++day) {
        marks::DayMarks& marksOfDay = record.AddDay(packets.packetDates[day]);
        marksOfDay.opened = true;
        marksOfDay.sections = day == 0 ? 0x02 : 0x1F;
        for (int i = 0; i < 1000; ++i) marksOfDay.AddSeen(++hash);
    }
    return marks::EncodeRecord(record);
}

// From the viewer's start to the last byte of its first page written to
// the caller: the section's load, the marks' note and whatever the door
// does before the page goes out.
void FirstOpening(benchmark::State& state, bool marks) {
    DoorDirectory door;
    auto owned = std::make_unique<TimedCaller>();
    TimedCaller* caller = owned.get();
    caller->SetHangUpWhenDrained(false);
    if (!capture::StartSession({door.Dir()}, std::move(owned))) {
        state.SkipWithError("no session");
        return;
    }
    ScanPackets();
    ProbeSections();
    packets.packetCount = 5;
    for (int day = 1; day < 5; ++day) {
        std::snprintf(packets.packetDates[day], 11, "12/%02d/2026", 21 - day);
        std::memcpy(readerConfig.packetDirs[day], readerConfig.packetDirs[0], sizeof readerConfig.packetDirs[0]);
    }
    SetReadMarksEnabled(readerConfig, marks);
    packets.currentPacket = 0;
    const marks::Identity who{.local = false, .userRecord = 1, .name = "Bench Caller"};
    const std::string record = FortyKilobyteRecord();
    const std::string path = door.Readers() + "/" + marks::RecordFileName(who);
    std::filesystem::create_directory(door.Readers());
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            state.SkipWithError("no record");
            break;
        }
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
        StopReadMarks();
        if (marks) StartReadMarksFor(who, door.Readers());
        kit::FlushCallerOutput();
        caller->TakeOutput();
        caller->Feed("X");
        const auto start = std::chrono::steady_clock::now();
        ArticleViewer(0);
        state.SetIterationTime(std::chrono::duration<double>(caller->lastWrite - start).count());
    }
    if (marks) state.counters["record_bytes"] = static_cast<double>(record.size());
    End();
}

void BM_FirstOpeningFortyKilobyteRecord(benchmark::State& state) { FirstOpening(state, true); }
void BM_FirstOpeningWithoutMarks(benchmark::State& state) { FirstOpening(state, false); }
BENCHMARK(BM_FirstOpeningFortyKilobyteRecord)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_FirstOpeningWithoutMarks)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A key's redraw: the page drawn again (Page Down and back, Ctrl-R).
void KeyRedraw(benchmark::State& state, bool marks) {
    DoorDirectory door;
    kit::MemoryLink* link = StartBenchSession(door, marks);
    if (link == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    const int16_t lines = LoadSection(0);
    if (marks) NoteSectionLoaded(0);
    const int16_t pageSize = AnsiPageSize();
    for (auto _ : state) {
        ShowArticlePage(0, static_cast<int16_t>(std::min(pageSize - 1, lines - 1)), pageSize, 0);
        kit::FlushCallerOutput();
        link->TakeOutput();
    }
    End();
}

void BM_KeyRedrawWithoutMarks(benchmark::State& state) { KeyRedraw(state, false); }
void BM_KeyRedrawWithMarks(benchmark::State& state) { KeyRedraw(state, true); }
BENCHMARK(BM_KeyRedrawWithoutMarks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyRedrawWithMarks)->Unit(benchmark::kMicrosecond);

// The start-up's part: the caller's record found and read (one file), the
// packet's headlines indexed; readers/ empty or holding 10,000 records.
void StartUp(benchmark::State& state, int others) {
    DoorDirectory door;
    if (StartBenchSession(door, true) == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    FillRecord();
    // The others' records: each a copy of this caller's full one.
    const std::string bytes = [&] {
        std::FILE* file = std::fopen(
            (door.Readers() + "/" + marks::RecordFileName({.local = false, .userRecord = 1, .name = "Bench Caller"}))
                .c_str(),
            "rb");
        std::string read(64 * 1024, '\0');
        read.resize(file != nullptr ? std::fread(read.data(), 1, read.size(), file) : 0);
        if (file != nullptr) std::fclose(file);
        return read;
    }();
    for (int i = 0; i < others; ++i) {
        const std::string name = marks::RecordFileName({.local = false, .userRecord = 100 + i, .name = "Caller"});
        std::FILE* file = std::fopen((door.Readers() + "/" + name).c_str(), "wb");
        if (file == nullptr) continue;
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    state.counters["record_bytes"] = static_cast<double>(bytes.size());
    packets.currentPacket = 0;
    for (auto _ : state) {
        StartReadMarksFor({.local = false, .userRecord = 1, .name = "Bench Caller"}, door.Readers());
    }
    state.counters["records"] = static_cast<double>(
        std::distance(std::filesystem::directory_iterator(door.Readers()), std::filesystem::directory_iterator()));
    End();
}

void BM_StartUpEmptyFolder(benchmark::State& state) { StartUp(state, 0); }
void BM_StartUpTenThousandRecords(benchmark::State& state) { StartUp(state, kCallers); }
BENCHMARK(BM_StartUpEmptyFolder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUpTenThousandRecords)->Unit(benchmark::kMicrosecond);

}   // namespace

BENCHMARK_MAIN();
