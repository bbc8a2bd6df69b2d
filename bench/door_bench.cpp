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

#include "door/reading.h"
#include "tools/screenshot_capture.h"

namespace {

// Paragraphs of a headline and story lines of about 70 characters, cut to
// exactly 40000 bytes after the four header lines.
std::string SectionFile() {
    std::string text = "KESTREL NEWS PACKET - NEWSLINE\r\nBench edition\r\nDEC 22, 2026\r\nTuesday edition\r\n";
    const std::string story =
        "The council met again this evening to talk about the harbour road and ";
    for (int n = 0; text.size() < 40000; ++n) {
        text += "\r\nHEADLINE NUMBER " + std::to_string(n) + " OF THE BENCH PACKET\r\n";
        for (int line = 0; line < 6; ++line) text += story + "\r\n";
    }
    text.resize(40000);
    return text;
}

class Packet {
public:
    Packet() {
        char pattern[] = "/tmp/kstbenchXXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        if (dir_.empty()) return;
        const std::string body = SectionFile();
        for (const char* name : {"NEWSLINE.KST", "MONYLINE.KST", "SPRTLINE.KST", "LIFELINE.KST", "WTHRLINE.KST"}) {
            std::FILE* file = std::fopen((dir_ + "/" + name).c_str(), "wb");
            if (file == nullptr) continue;
            std::fwrite(body.data(), 1, body.size(), file);
            std::fclose(file);
        }
    }
    ~Packet() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// A door session for the whole benchmark; the caller's bytes are dropped.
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

}  // namespace

BENCHMARK_MAIN();
