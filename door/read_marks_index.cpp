// The read marks' index: the headlines of the current packet's sections,
// and what the menus and the viewer ask of them and of the record.
#include "door/read_marks_index.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "door/door_state.h"
#include "door/headline_rule.h"
#include "door/read_marks_store.h"
#include "door/reading.h"
#include "door/screens.h"

namespace marks {

namespace {

std::string_view TrimmedRight(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

}   // namespace

uint64_t HeadlineHash(std::string_view sectionName, std::string_view text) {
    // Blanks do not count: where the lines were cut (at 79 columns, at 72 at
    // a blank for RIP) does not change which headline it is.
    uint64_t hash = Hash64("\n", Hash64(sectionName));
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t blank = std::min(text.find(' ', from), text.size());
        hash = Hash64(text.substr(from, blank - from), hash);
        from = blank + 1;
    }
    return hash;
}

std::vector<Headline> FindHeadlines(std::string_view sectionName, const std::vector<std::string_view>& lines) {
    std::vector<Headline> found;
    const std::size_t n = lines.size();
    for (std::size_t k = 0; k < n; ++k) {
        // A blank headline line holds no text: it ends one headline, and
        // the next headline line starts another.
        const std::string_view before = k > 0 ? lines[k - 1] : std::string_view();
        if (IsBlankLine(lines[k]) || !HeadlineLineAfter(false, before, lines[k])) continue;
        std::string text(TrimmedRight(lines[k]));
        std::size_t j = k + 1;
        for (; j < n && !IsBlankLine(lines[j]) && HeadlineLineAfter(true, lines[j - 1], lines[j]); ++j) {
            text += ' ';
            text += TrimmedRight(lines[j]);
        }
        found.push_back({static_cast<int16_t>(k), HeadlineHash(sectionName, text)});
        k = j - 1;
    }
    return found;
}

}   // namespace marks

namespace {

using marks::DayMarks;

constexpr uint8_t kBoxofficeBit = 6;
constexpr uint8_t kMoviesBit = 5;

// What the index knows of the current packet and the section loaded.
struct MarksIndex {
    // Headlines first seen in this session keep their mark on screen.
    std::unordered_set<uint64_t> seenThisSession;
    int16_t indexedPacket = -1;
    std::array<std::vector<uint64_t>, kMaxSections> headlines;
    int16_t loadedSection = -1;
    std::vector<marks::Headline> loaded;
};

MarksIndex& Index() {
    static MarksIndex state;
    return state;
}

const char* CurrentDate() { return packets.packetDates[packets.currentPacket]; }

// The bit of a section's file: Movies and Boxoffice by name, as index 5
// may be either.
uint8_t SectionBit(int16_t section) {
    const std::string_view file = SectionFileName(section, packets.sectionCount);
    if (file == "BOXOFF") return kBoxofficeBit;
    if (file == "MOVIES") return kMoviesBit;
    return static_cast<uint8_t>(section);
}

DayMarks* CurrentDay() { return ReadMarksRecord().Day(CurrentDate()); }

DayMarks& CurrentDayMade() {
    marks::Record& record = ReadMarksRecord();
    if (DayMarks* day = record.Day(CurrentDate())) return *day;
    return record.AddDay(CurrentDate());
}

void EnsureIndex() {
    if (Index().indexedPacket != packets.currentPacket) IndexCurrentPacket();
}

const marks::Headline* LoadedHeadlineAt(int k) {
    const auto& loaded = Index().loaded;
    const auto at = std::lower_bound(loaded.begin(), loaded.end(), k,
                                     [](const marks::Headline& h, int line) { return h.line < line; });
    return at != loaded.end() && at->line == k ? &*at : nullptr;
}

}   // namespace

void ForgetReadMarksIndex() { Index() = MarksIndex{}; }

bool DayIsNew(int16_t packet) {
    if (!ReadMarksOn() || packet < 0 || packet >= packets.packetCount) return false;
    const DayMarks* day = ReadMarksRecord().Day(packets.packetDates[packet]);
    return day == nullptr || !day->opened;
}

void IndexCurrentPacket() {
    MarksIndex& m = Index();
    if (!ReadMarksOn()) return;
    m.indexedPacket = packets.currentPacket;
    m.loadedSection = -1;
    m.loaded.clear();
    // The headlines are found on the lines the viewer shows, cut by the
    // loader's own code.
    std::unique_ptr<char[]> work(new (std::nothrow) char[kSectionReadLimit]);
    std::unique_ptr<char[]> text(new (std::nothrow) char[kArticleBufferSize]);
    std::unique_ptr<uint16_t[]> starts(new (std::nothrow) uint16_t[kMaxDisplayLines]);
    for (int16_t section = 0; section < kMaxSections; ++section) {
        m.headlines[section].clear();
        if (section >= kFixedSections || !work || !text || !starts) continue;
        const int16_t count = ReadSectionLines(section, work.get(), text.get(), starts.get());
        std::vector<std::string_view> lines;
        lines.reserve(static_cast<std::size_t>(std::max<int16_t>(count, 0)));
        for (int16_t k = 0; k < count; ++k) lines.emplace_back(text.get() + starts[k]);
        for (const marks::Headline& h : marks::FindHeadlines(SectionName(section, packets.sectionCount), lines)) {
            m.headlines[section].push_back(h.hash);
        }
    }
    work.reset();
    text.reset();
    starts.reset();
    // The file's bytes and their lines were needed only here: their pages go
    // back to the system rather than stay in the session's heap.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int NewInSection(int16_t section) {
    if (!ReadMarksOn() || section < 0 || section >= kMaxSections) return 0;
    EnsureIndex();
    const DayMarks* day = CurrentDay();
    if (section >= kFixedSections) {
        return day != nullptr && (day->sections & (1u << SectionBit(section))) != 0 ? 0 : 1;
    }
    const auto& all = Index().headlines[section];
    if (day == nullptr) return static_cast<int>(all.size());
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](uint64_t h) { return !day->Saw(h); }));
}

int NewHeadlinesTotal() {
    int total = 0;
    for (int16_t section = 0; section < kFixedSections; ++section) total += NewInSection(section);
    return total;
}

int SectionsWithNew() {
    int sections = 0;
    for (int16_t section = 0; section < kFixedSections; ++section) sections += NewInSection(section) > 0 ? 1 : 0;
    return sections;
}

std::string NewSummaryText() {
    const int headlines = NewHeadlinesTotal();
    if (headlines == 0) return {};
    const int sections = SectionsWithNew();
    char text[80];
    std::snprintf(text, sizeof text, "%d new headline%s in %d section%s", headlines, headlines == 1 ? "" : "s",
                  sections, sections == 1 ? "" : "s");
    return text;
}

void NoteSectionLoaded(int16_t section) {
    MarksIndex& m = Index();
    if (!ReadMarksOn()) return;
    EnsureIndex();
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(reading.lineCount));
    for (int k = 0; k < reading.lineCount; ++k) lines.emplace_back(DisplayLine(k));
    m.loaded.clear();
    if (section < kFixedSections) {
        m.loaded = marks::FindHeadlines(SectionName(section, packets.sectionCount), lines);
        // The file as it is now: a packet replaced since counts from here.
        m.headlines[section].clear();
        for (const marks::Headline& h : m.loaded) m.headlines[section].push_back(h.hash);
    }
    m.loadedSection = section;
    DayMarks& day = CurrentDayMade();
    const auto bit = static_cast<uint8_t>(1u << SectionBit(section));
    if (!day.opened || (day.sections & bit) == 0) {
        day.opened = true;
        day.sections = static_cast<uint8_t>(day.sections | bit);
        ReadMarksChanged();
    }
    ReadMarksWriteAfterPage();
}

bool ShowsAsNew(int k) {
    MarksIndex& m = Index();
    if (!ReadMarksOn() || m.loadedSection < 0) return false;
    const marks::Headline* headline = LoadedHeadlineAt(k);
    if (headline == nullptr) return false;
    const DayMarks* day = CurrentDay();
    return day == nullptr || !day->Saw(headline->hash) || m.seenThisSession.count(headline->hash) != 0;
}

void NotePageShown(int16_t firstLine, int16_t lastLine) {
    MarksIndex& m = Index();
    if (!ReadMarksOn() || m.loadedSection < 0 || m.loaded.empty()) return;
    DayMarks* day = nullptr;
    for (const marks::Headline& h : m.loaded) {
        if (h.line < firstLine) continue;
        if (h.line > lastLine) break;
        if (day == nullptr) day = &CurrentDayMade();
        if (day->AddSeen(h.hash)) {
            m.seenThisSession.insert(h.hash);
            ReadMarksChanged();
        }
    }
}

int NextUnseenHeadline(int from) {
    if (!ReadMarksOn()) return -1;
    const DayMarks* day = CurrentDay();
    for (const marks::Headline& h : Index().loaded) {
        if (h.line >= from && (day == nullptr || !day->Saw(h.hash))) return h.line;
    }
    return -1;
}
