// Packets built from the sample feeds, checked with the door's own rules:
// its date reader, its headline and blank-line tests, its read limits.
#include <gtest/gtest.h>
#include <zip.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/headline_rule.h"
#include "door/reading.h"
#include "door/screens.h"
#include "kstpack/cp437.h"
#include "kstpack/feed_fetch.h"
#include "kstpack/packet_builder.h"
#include "kstpack/packet_zip.h"
#include "tests/support/fixtures.h"

namespace {

using kstpack::FeedItem;
using kstpack::PacketDate;

// Builds sections, whole packets and the zip from sample feeds and made-up stories, and reads them
// back as the door would. DoorLines and DoorHeadlines turn section bytes into the lines and
// headlines a caller sees, using the door's own line tests, and ExpectWithinLimits checks the raw
// bytes. Tests that read a packet's date first point the shared readerConfig at their temporary
// directory. The zip tests at the end look at the directory too: what is replaced, cleared away or
// left alone.
constexpr PacketDate kDate{2026, 12, 22, 2};

std::string Fixture(const char* name) { return std::string(KSTPACK_FIXTURES "/") + name; }

// Eight feeds over seven sections. The packet test finds their reports by position, so the order
// counts: 3 is the empty feed, 4 and 7 the damaged one, 5 the missing one, and 6 a good feed
// limited to two items.
kstpack::PackConfig SampleConfig() {
    kstpack::PackConfig config;
    config.incoming = "/unused";
    const auto add = [&](int section, const char* name, int items = 10) {
        config.sections[static_cast<std::size_t>(section)].push_back({Fixture(name), items});
    };
    add(0, "rss2.xml");
    add(1, "rss1.rdf");
    add(2, "atom.xml");
    add(3, "empty.xml");
    add(3, "broken.xml");
    add(4, "no-such-feed.xml");
    add(5, "rss2.xml", 2);
    add(6, "broken.xml");
    return config;
}

// What the door makes of a section file: one read of 40000 bytes, CR
// dropped, Ctrl-Z ends it, the header skipped, lines cut at 79 columns,
// at most 500, a last line without LF not shown.
std::vector<std::string> DoorLines(const std::string& file, bool header) {
    std::string text;
    // The 40000 bytes are counted before the CRs are dropped, so each CR uses up part of the read.
    for (char c : file.substr(0, 40000)) {
        if (c == '\x1A') {
            break;
        }
        if (c != '\r') {
            text.push_back(c);
        }
    }
    std::size_t pos = 0;
    // The header is four lines. If the text ends before that, pos lands on its end and no line is
    // returned.
    for (int skip = 0; header && skip < 4 && pos < text.size(); ++skip) {
        const std::size_t lf = text.find('\n', pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
    }
    std::vector<std::string> lines;
    std::string line;
    for (; pos < text.size() && lines.size() < 500; ++pos) {
        if (text[pos] == '\n') {
            lines.push_back(line);
            line.clear();
            continue;
        }
        // The cut waits for an 80th character: exactly 79 followed by LF give one line, not a line
        // and an empty one.
        if (line.size() == 79) {
            lines.push_back(line);
            line.clear();
        }
        line.push_back(text[pos]);
    }
    return lines;
}

// The headlines as the viewer colours them: runs of lines that start after
// a blank line without a lower-case letter, joined by spaces.
std::vector<std::string> DoorHeadlines(const std::vector<std::string>& lines) {
    std::vector<std::string> headlines;
    bool on = false;
    // Starts at 1 because a headline needs a blank line before it; the first story therefore has
    // to bring its own leading blank line.
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const char* line = lines[k].c_str();
        // A run ends only at a line with a lower-case letter, so a headline wrapped over several
        // lines comes back as one string, comparable with the whole title.
        if (on && !HasNoLowercase(line)) {
            on = false;
        } else if (!on && HasNoLowercase(line) && IsBlankLine(lines[k - 1].c_str())) {
            on = true;
            headlines.emplace_back();
        }
        if (on && !IsBlankLine(line)) {
            headlines.back() += (headlines.back().empty() ? "" : " ") + lines[k];
        }
    }
    return headlines;
}

// The title as the packet should hold it. Conversion comes first because Cp437Upper works on the
// CP437 bytes, not on UTF-8.
std::string Headline(const FeedItem& item) { return kstpack::Cp437Upper(kstpack::Utf8ToCp437(item.title)); }

std::map<std::string, std::string> FilesByName(const kstpack::PacketBuild& build) {
    std::map<std::string, std::string> files;
    for (const auto& file : build.files) {
        files[file.name] = file.bytes;
    }
    return files;
}

// news tells whether the bytes begin with the four header lines and hold indented text. Such text
// may use 75 columns, since 75 and the indent of four make the door's 79; header lines and the
// plain sections may use all 79.
void ExpectWithinLimits(const std::string& name, const std::string& bytes, bool news) {
    EXPECT_LE(bytes.size(), kstpack::kSectionByteLimit) << name;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        // Must stop on failure, as end is used to advance below. The ASSERT leaves only this
        // helper; the calling test goes on.
        ASSERT_NE(end, std::string::npos) << name << ": every line ends in CR LF";
        const std::string line = bytes.substr(start, end - start);
        // The length 4 is passed because the set includes a NUL, where a plain C string would end.
        EXPECT_EQ(line.find_first_of(std::string("\r\n\x1A\0", 4)), std::string::npos) << name;
        // The header is never shown; news text is indented by four.
        EXPECT_LE(line.size(), news && lines >= 4 ? 75u : 79u) << name << ": " << line;
        ++lines;
        start = end + 2;
    }
    EXPECT_LE(lines, kstpack::kSectionLineLimit) << name;
}

TEST(PacketBuild, SampleFeedsMakeAPacketTheDoorReads) {
    harness::TempDir dir;
    std::vector<kstpack::FeedReport> heard;
    const kstpack::PacketBuild build =
        kstpack::BuildPacket(SampleConfig(), kDate, [&](const kstpack::FeedReport& r) { heard.push_back(r); });
    ASSERT_EQ(heard.size(), 8u);
    EXPECT_TRUE(heard[0].ok);
    EXPECT_EQ(heard[0].items, 5);
    EXPECT_TRUE(heard[3].ok);    // the empty feed is a feed
    EXPECT_FALSE(heard[4].ok);   // broken
    EXPECT_NE(heard[4].error.find("well-formed"), std::string::npos);
    EXPECT_FALSE(heard[5].ok);   // missing
    EXPECT_EQ(heard[6].items, 2);

    // Not const, because the lookups below use operator[]. A missing name would give an empty file
    // there, which then fails the comparison.
    auto files = FilesByName(build);
    ASSERT_EQ(files.size(), 6u);   // five fixed sections and MOVIES; BOXOFF had nothing
    EXPECT_FALSE(files.count("BOXOFF"));
    // Only the news sections count: the two stories in MOVIES are not part of the sum.
    EXPECT_EQ(build.newsItems, 5 + 2 + 3);

    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(harness::WriteFile(dir.File(name), bytes));
        ExpectWithinLimits(name, bytes, name != "MOVIES");
    }
    // ReadPacketDate is given only a slot number, so the directory, with its closing slash, has to
    // be in slot 0 before the call.
    std::strcpy(readerConfig.packetDirs[0], (dir.Path() + "/").c_str());
    readerConfig.issuesKept = 1;
    // Ten characters of MM/DD/YYYY and the closing zero.
    char date[11] = {};
    ReadPacketDate(0, date);
    EXPECT_STREQ(date, "12/22/2026");

    const std::vector<std::pair<const char*, const char*>> feeds = {
        {"NEWSLINE.KST", "rss2.xml"}, {"MONYLINE.KST", "rss1.rdf"}, {"SPRTLINE.KST", "atom.xml"}};
    // The feeds are fetched and parsed again here, so the expected headlines come from the titles
    // and not from the builder. Equal lists also prove the order, and that no story text is
    // coloured as a headline.
    for (const auto& [file, feedName] : feeds) {
        std::string document, error;
        ASSERT_TRUE(kstpack::FetchFeed(Fixture(feedName), {}, document, error));
        kstpack::ParsedFeed feed;
        ASSERT_TRUE(kstpack::ParseFeed(document, feed, error));
        std::vector<std::string> expected;
        for (const FeedItem& item : feed.items) {
            expected.push_back(Headline(item));
        }
        EXPECT_EQ(DoorHeadlines(DoorLines(files[file], true)), expected) << file;
    }
    // Their feeds were empty, damaged or missing, yet both files are in the packet and show
    // exactly one notice line.
    for (const char* empty : {"LIFELINE.KST", "WTHRLINE.KST"}) {
        EXPECT_EQ(DoorLines(files[empty], true), std::vector<std::string>{std::string(kstpack::kNoNewsLine)});
    }
    const std::vector<std::string> movies = DoorLines(files["MOVIES"], false);
    ASSERT_FALSE(movies.empty());
    EXPECT_EQ(movies[0], "TOWN OPENS \"NEW\" LIBRARY -- AT LAST...");   // no header in MOVIES
}

TEST(PacketBuild, StoryTextIsNeverTakenForAHeadline) {
    // The second paragraph is in capitals: no blank line may stand before it.
    const FeedItem item{"Rain and wind tonight", "Showers until Friday.\n\nNO SCHOOL CLOSURES.\n\nForecasters agree."};
    const std::vector<std::string> lines = kstpack::ItemLines(item, true);
    // The text follows its headline without a blank line. The break before the capitals is
    // dropped, while the one before Forecasters stays, because lower-case letters keep that line
    // from passing as a headline.
    EXPECT_EQ(lines, (std::vector<std::string>{"", "RAIN AND WIND TONIGHT", "Showers until Friday.",
                                               "NO SCHOOL CLOSURES.", "", "Forecasters agree."}));
    EXPECT_EQ(DoorHeadlines(lines), std::vector<std::string>{"RAIN AND WIND TONIGHT"});
}

// A line that a RIP caller's terminal would run as a RIPscrip command
// ("!|" at its start): headline, text, a wrapped piece, a plain section.
struct RipLineCase {
    const char* name;
    FeedItem item;
    bool newsStyle;
};

class RipLineTest : public ::testing::TestWithParam<RipLineCase> {};

TEST_P(RipLineTest, NoLineStartsARipCommand) {
    const std::vector<std::string> lines = kstpack::ItemLines(GetParam().item, GetParam().newsStyle);
    bool disarmed = false;
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("!|", 0), 0u) << line;
        // Without this the test would also pass if the line were simply dropped. 0xB3 is the
        // vertical box bar in CP437.
        disarmed = disarmed || line.rfind("!\xB3", 0) == 0;
    }
    EXPECT_TRUE(disarmed) << "the line is kept, with its bar drawn as a box bar";
}

// In WrappedPiece the command stands in the middle of the source text: 70 letters, a blank and 15
// more characters make 86, over the 75 columns, so wrapping moves it to the start of a line. A
// check of the unwrapped text alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Lines, RipLineTest,
    ::testing::Values(RipLineCase{"Headline", {"!|1B0000020268010E0F|Y00000100", "Text."}, true},
                      RipLineCase{"Text", {"Title", "!|*|w0000270M12 wipes the screen"}, true},
                      RipLineCase{"WrappedPiece", {"Title", std::string(70, 'x') + " !|c0F|Y07000100"}, true},
                      RipLineCase{"Movies", {"Film", "!|@0F07 shown"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketBuild, DateLineForEveryMonthAndShortDay) {
    harness::TempDir dir;
    for (int month = 1; month <= 12; ++month) {
        // No stories are passed, so the header must carry the date even in an empty section. Day 5
        // has one digit, which the door's reader has to give back as 05.
        const kstpack::SectionFile file = kstpack::WriteSection(0, {}, {2027, month, 5, 0});
        ASSERT_TRUE(harness::WriteFile(dir.File("NEWSLINE.KST"), file.bytes));
        std::strcpy(readerConfig.packetDirs[0], (dir.Path() + "/").c_str());
        char date[11] = {};
        ReadPacketDate(0, date);
        char expected[11];
        std::snprintf(expected, sizeof expected, "%02d/05/2027", month);
        EXPECT_STREQ(date, expected);
    }
}

// A story of about n bytes of text.
FeedItem Story(int number, std::size_t n) {
    std::string text;
    // Whole pieces are added until n is reached, so the text may run slightly over. Each piece
    // ends in "go on", by which the crowded test recognises the end of a story.
    while (text.size() < n) {
        text += "words of story " + std::to_string(number) + " go on ";
    }
    return {"Story number " + std::to_string(number), text};
}

struct Crowded {
    const char* what;
    int section;
    int stories;
    std::size_t storyBytes;
};

class CrowdedSection : public ::testing::TestWithParam<Crowded> {};

TEST_P(CrowdedSection, LeavesWholeStoriesOut) {
    const Crowded c = GetParam();
    std::vector<FeedItem> items;
    for (int k = 0; k < c.stories; ++k) {
        items.push_back(Story(k, c.storyBytes));
    }
    const kstpack::SectionFile file = kstpack::WriteSection(c.section, items, kDate);
    // Sections 0 to 4 have a header and coloured headlines; from 5 on a file has neither, so the
    // headline count is skipped for it.
    const bool news = c.section < 5;
    ExpectWithinLimits(c.what, file.bytes, news);
    EXPECT_GT(file.itemsLeftOut, 0);
    // No story may disappear uncounted: each is either written or reported as left out.
    EXPECT_EQ(file.itemsWritten + file.itemsLeftOut, c.stories);
    // Everything written is shown by the door, and ends where a story ends.
    const std::vector<std::string> lines = DoorLines(file.bytes, news);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("go on")) << lines.back();
    if (news) {
        // The headlines are counted after the door's limits have been applied, so a story written
        // beyond what the door reads would make the two numbers differ.
        EXPECT_EQ(DoorHeadlines(lines).size(), static_cast<std::size_t>(file.itemsWritten));
    }
}

// 60 stories of 1500 bytes make at least 90000 bytes, far over 40000. The 200 short ones take
// three lines each, blank, headline and text, so 600 lines against a limit of 500, with only about
// 20000 bytes.
INSTANTIATE_TEST_SUITE_P(Table, CrowdedSection,
                         ::testing::Values(Crowded{"bytes", 0, 60, 1500},   // 40000 bytes come first
                                           Crowded{"lines", 1, 200, 60},    // 500 lines come first
                                           Crowded{"movies", 5, 60, 1500}));

TEST(PacketBuild, OversizedStoryIsLeftOutAndTheNextOneTaken) {
    // 60000 bytes do not fit even into an empty section. Leaving that story out must not end the
    // filling, or the small one after it would be lost.
    const kstpack::SectionFile file = kstpack::WriteSection(0, {Story(1, 60000), Story(2, 100)}, kDate);
    EXPECT_EQ(file.itemsWritten, 1);
    EXPECT_EQ(file.itemsLeftOut, 1);
    EXPECT_EQ(DoorHeadlines(DoorLines(file.bytes, true)), std::vector<std::string>{"STORY NUMBER 2"});
}

TEST(PacketBuild, NoStoryInTheNewsSectionsMakesNoPacket) {
    kstpack::PackConfig config;
    config.sections[0].push_back({Fixture("broken.xml"), 10});
    // This feed is good and gives stories, but section 5 is not a news section, so the count stays
    // 0.
    config.sections[5].push_back({Fixture("rss2.xml"), 10});
    EXPECT_EQ(kstpack::BuildPacket(config, kDate).newsItems, 0);
}

// Names come in the order readdir gives them, which is not sorted, so a caller expecting several
// must sort. A directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

TEST(PacketZip, HoldsTheSectionsAndLeavesNoTemporaryFile) {
    harness::TempDir dir;
    const std::vector<kstpack::PacketFile> files = {{"NEWSLINE.KST", "one\r\n"}, {"MOVIES", std::string(5000, 'm')}};
    std::string error;
    ASSERT_TRUE(kstpack::WritePacketZip(dir.Path(), files, error)) << error;
    ASSERT_TRUE(kstpack::WritePacketZip(dir.Path(), files, error)) << error;   // replaces one not yet imported
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"KESTREL.ZIP"});

    int code = 0;
    // ZIP_CHECKCONS makes libzip check the archive's structure more strictly and refuse to open
    // one that is inconsistent.
    zip_t* archive = zip_open(dir.File("KESTREL.ZIP").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(archive, nullptr) << code;
    ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
    for (const auto& file : files) {
        zip_file_t* entry = zip_fopen(archive, file.name.c_str(), 0);
        ASSERT_NE(entry, nullptr) << file.name;
        // One byte more than expected, so that an entry that is too long shows up in the count
        // read; the spare byte is removed before the comparison.
        std::string bytes(file.bytes.size() + 1, '\0');
        EXPECT_EQ(zip_fread(entry, bytes.data(), bytes.size()), static_cast<zip_int64_t>(file.bytes.size()));
        bytes.pop_back();
        EXPECT_EQ(bytes, file.bytes);
        zip_fclose(entry);
    }
    zip_discard(archive);
}

// A run killed half-way left its temporaries; the next run removes them,
// but not those of a run still going.
TEST(PacketZip, RemovesTheTemporariesOfAKilledRun) {
    harness::TempDir dir;
    // The child ends at once and is waited for, which gives a process number that no longer
    // belongs to a running process.
    const pid_t gone = ::fork();
    if (gone == 0) {
        // _exit skips the exit handlers and the flushing of buffers that the child has copied from
        // the test process.
        _exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string stale = ".KESTREL.ZIP.kstpack" + std::to_string(gone);
    // The parent of the test process stands in for a run still going, as its number belongs to a
    // living process.
    const std::string live = ".KESTREL.ZIP.kstpack" + std::to_string(::getppid());
    // The second name has a further suffix after the process number, so the clean-up must
    // recognise the number even where it does not end the name.
    for (const std::string& name : {stale, stale + ".Xy12Ab", live}) {
        ASSERT_TRUE(harness::WriteFile(dir.File(name), "half an archive"));
    }
    std::string error;
    ASSERT_TRUE(kstpack::WritePacketZip(dir.Path(), {{"NEWSLINE.KST", "one\r\n"}}, error)) << error;
    std::vector<std::string> entries = Entries(dir.Path());
    std::sort(entries.begin(), entries.end());
    // The dot sorts before K, so the live temporary comes first.
    EXPECT_EQ(entries, (std::vector<std::string>{live, "KESTREL.ZIP"}));
}

TEST(PacketZip, MissingDirectoryIsReported) {
    std::string error;
    EXPECT_FALSE(kstpack::WritePacketZip("/nonexistent/incoming", {{"A", "b"}}, error));
    // The directory was passed without a closing slash, but the message must contain one: it has
    // to show the path as joined.
    EXPECT_NE(error.find("/nonexistent/incoming/"), std::string::npos) << error;
}

}   // namespace
