// Section load and first page draw with the door's own code, on a 40000-byte
// section file (the most the door reads), in a kit session on an in-memory
// caller.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_packet.h"
#include "door/reading.h"
#include "tools/screenshot_capture.h"

namespace {

// Six story lines a headline, the usual shape of a section.
class Packet : public bench::PacketDirectory {
public:
    Packet() : PacketDirectory(6) {}
};

kit::MemoryLink* StartBenchSession(const Packet& packet) {
    auto link = std::make_unique<kit::MemoryLink>();
    link->SetHangUpWhenDrained(false);
    kit::MemoryLink* raw = link.get();
    if (!capture::StartSession({packet.Dir()}, std::move(link))) return nullptr;
    ScanPackets();
    ProbeSections();
    kit::FlushCallerOutput();
    raw->TakeOutput();
    return raw;
}

void BM_LoadSection(benchmark::State& state) {
    Packet packet;
    kit::MemoryLink* link = StartBenchSession(packet);
    if (link == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    int16_t lines = 0;
    for (auto _ : state) {
        lines = LoadSection(0);
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = lines;
    kit::ResetForTests();
}
BENCHMARK(BM_LoadSection)->Unit(benchmark::kMicrosecond);

void BM_LoadSectionAndFirstPage(benchmark::State& state) {
    Packet packet;
    kit::MemoryLink* link = StartBenchSession(packet);
    if (link == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const int16_t lines = LoadSection(0);
        const int16_t pageSize = AnsiPageSize();
        DrawArticleFrame(0);
        ShowArticlePage(0, static_cast<int16_t>(std::min(pageSize - 1, lines - 1)), pageSize, 0);
        kit::FlushCallerOutput();
        bytes = link->TakeOutput().size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    kit::ResetForTests();
}
BENCHMARK(BM_LoadSectionAndFirstPage)->Unit(benchmark::kMicrosecond);

}   // namespace

BENCHMARK_MAIN();
