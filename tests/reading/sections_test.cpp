// Section files into display lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "door/screens.h"
#include "tests/reading/reading_session.h"

namespace reading_test {
namespace {

std::vector<std::string> LoadedLines() {
    std::vector<std::string> lines;
    for (int k = 0; k < reading.lineCount; ++k) {
        lines.emplace_back(DisplayLine(k));
    }
    return lines;
}

struct LoadCase {
    const char* name;
    std::string body;                 // after the four header lines
    std::vector<std::string> lines;   // display lines expected
};

class LoadSectionCase : public ReadingSession, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSectionCase, CutsBodyIntoDisplayLines) {
    const LoadCase& c = GetParam();
    WriteNews("SPRTLINE.KST", c.body);
    EXPECT_EQ(LoadSection(2), static_cast<int16_t>(c.lines.size()));
    EXPECT_EQ(LoadedLines(), c.lines);
    EXPECT_EQ(Sent(), "");
}

// News sections are cut at 75 characters, so that with their four blanks
// of indent no row reaches column 80.
const std::string k75(75, 'a');
const std::string k76 = std::string(75, 'b') + "c";
const std::string k79 = std::string(75, 'g') + "hhhh";
const std::string k200 = std::string(75, 'd') + std::string(75, 'e') + std::string(50, 'f');

INSTANTIATE_TEST_SUITE_P(
    Bodies, LoadSectionCase,
    ::testing::Values(
        LoadCase{"Exactly75", k75 + "\n", {k75}}, LoadCase{"SeventySix", k76 + "\n", {std::string(75, 'b'), "c"}},
        LoadCase{"SeventyNine", k79 + "\n", {std::string(75, 'g'), "hhhh"}},
        LoadCase{"TwoHundred", k200 + "\n", {std::string(75, 'd'), std::string(75, 'e'), std::string(50, 'f')}},
        LoadCase{"LastLineWithoutLineEnd", "one\ntwo", {"one"}},
        LoadCase{"CtrlZEndsText",
                 "one\ntwo\n\x1a"
                 "three\nfour\n",
                 {"one", "two"}},
        LoadCase{"CtrlZInsideLine", "one\ntw\x1ao\n", {"one"}}, LoadCase{"CrDropped", "one\r\ntwo\r\n", {"one", "two"}},
        LoadCase{"NulEndsWhatIsShown", std::string("ab\0cd\nnext\n", 11), {"ab", "next"}},
        LoadCase{"EmptyLinesKept", "\n\nx\n", {"", "", "x"}},
        LoadCase{"WorkedExample",
                 "\nTOWN OPENS NEW LIBRARY\nThe library opened on Monday with a reading hour.\n\n"
                 "RAIN AND WIND TONIGHT\nShowers will last until Friday.\n",
                 {"", "TOWN OPENS NEW LIBRARY", "The library opened on Monday with a reading hour.", "",
                  "RAIN AND WIND TONIGHT", "Showers will last until Friday."}},
        LoadCase{"WorkedExampleWithoutLastLineEnd",
                 "\nTOWN OPENS NEW LIBRARY\nThe library opened on Monday with a reading hour.\n\n"
                 "RAIN AND WIND TONIGHT\nShowers will last until Friday.",
                 {"", "TOWN OPENS NEW LIBRARY", "The library opened on Monday with a reading hour.", "",
                  "RAIN AND WIND TONIGHT"}},
        LoadCase{"NoBody", "", {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Movies and Boxoffice have no indent and keep the full 79 characters.
class PlainSectionCase : public ReadingSession, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PlainSectionCase, CutsAtSeventyNine) {
    const LoadCase& c = GetParam();
    packets.sectionCount = 6;
    WriteSection("MOVIES", c.body);
    EXPECT_EQ(LoadSection(5), static_cast<int16_t>(c.lines.size()));
    EXPECT_EQ(LoadedLines(), c.lines);
}

const std::string kPlain79(79, 'a');
const std::string kPlain80 = std::string(79, 'b') + "c";
const std::string kPlain200 = std::string(79, 'd') + std::string(79, 'e') + std::string(42, 'f');

INSTANTIATE_TEST_SUITE_P(Bodies, PlainSectionCase,
                         ::testing::Values(LoadCase{"Exactly79", kPlain79 + "\n", {kPlain79}},
                                           LoadCase{"Eighty", kPlain80 + "\n", {std::string(79, 'b'), "c"}},
                                           LoadCase{
                                               "TwoHundred",
                                               kPlain200 + "\n",
                                               {std::string(79, 'd'), std::string(79, 'e'), std::string(42, 'f')}}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A section's text is data: control bytes never reach a caller's terminal
// (a TAB is a blank); LF and NUL keep their meaning.
TEST_F(ReadingSession, ControlBytesAreDropped) {
    WriteNews("NEWSLINE.KST",
              "a\x1b[2Jb\x07\x0c\x1b]0;title\x07"
              "c\x7f\n\tx\x01y\n\x1b[6n\n");
    ASSERT_EQ(LoadSection(0), 3);
    EXPECT_EQ(LoadedLines(), (std::vector<std::string>{"a[2Jb]0;titlec", " xy", "[6n"}));
}

// For a RIP caller every line fits the 76-column text window without
// filling it, at most 75 columns (news after its indent of four), so that
// no client that wraps at once on the last column leaves a blank row;
// broken at a blank in the line's second half where there is one; "!|" at
// a line's start is disarmed.
TEST_F(ReadingSession, RipLinesFitTheTextWindow) {
    struct Case {
        int16_t index;
        std::string body;
        std::vector<std::string> lines;
    };
    const std::string words71 = std::string(60, 'a') + " " + std::string(10, 'b');   // 71
    const std::string words72 = std::string(60, 'a') + " " + std::string(11, 'b');   // 72
    const std::string plain = std::string(70, 'p') + " " + std::string(8, 'q');      // 79
    const Case cases[] = {
        {0, words71 + "\n", {words71}},
        {0, words72 + "\n", {std::string(60, 'a'), std::string(11, 'b')}},
        {0, std::string(72, 'z') + "\n", {std::string(71, 'z'), "z"}},
        {0, std::string(71, 'z') + " next\n", {std::string(71, 'z'), "next"}},
        {5, plain + "\n", {std::string(70, 'p'), std::string(8, 'q')}},
        {5, std::string(75, 'm') + "\n", {std::string(75, 'm')}},
        {5, std::string(76, 'm') + "\n", {std::string(75, 'm'), "m"}},
        {5,
         "!|1K|*\nok !|x\n",
         {"!\xB3"
          "1K|*",
          "ok !|x"}},
    };
    session.ripMode = 1;
    packets.sectionCount = 6;
    for (const Case& c : cases) {
        if (c.index == 0) {
            WriteNews("NEWSLINE.KST", c.body);
        } else {
            WriteSection("MOVIES", c.body);
        }
        EXPECT_EQ(LoadSection(c.index), static_cast<int16_t>(c.lines.size())) << c.body;
        EXPECT_EQ(LoadedLines(), c.lines);
    }
    // An ANSI caller keeps the full widths and the text as it stands.
    session.ripMode = 0;
    WriteSection("MOVIES", "!|1K\n" + plain + "\n");
    EXPECT_EQ(LoadSection(5), 2);
    EXPECT_EQ(LoadedLines(), (std::vector<std::string>{"!|1K", plain}));
}

TEST_F(ReadingSession, FourLineFixedSectionGivesNoLineAndNoMessage) {
    WriteSection("NEWSLINE.KST", Header());
    EXPECT_EQ(LoadSection(0), 0);
    EXPECT_EQ(Sent(), "");
}

TEST_F(ReadingSession, ShortHeaderGivesNoLine) {
    WriteSection("NEWSLINE.KST", "only\ntwo lines");
    EXPECT_EQ(LoadSection(0), 0);
}

TEST_F(ReadingSession, CrLfAndLfFilesLoadAlike) {
    std::string lf = Header() + "\nHEADLINE HERE\n" + StoryLines(40) + std::string(150, 'x') + "\n";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    WriteSection("NEWSLINE.KST", lf);
    WriteSection("MONYLINE.KST", crlf);
    ASSERT_EQ(LoadSection(0), 44);
    std::vector<std::string> fromLf = LoadedLines();
    ASSERT_EQ(LoadSection(1), 44);
    EXPECT_EQ(LoadedLines(), fromLf);
}

TEST_F(ReadingSession, SixHundredLinesGiveFiveHundred) {
    WriteNews("NEWSLINE.KST", StoryLines(600));
    ASSERT_EQ(LoadSection(0), 500);
    EXPECT_STREQ(DisplayLine(499), "story line 499");
}

// A long header takes most of the 40000 bytes, so the limit falls inside the
// body before the 500-line limit can.
struct LimitCase {
    const char* name;
    int headerBytes;   // the four header lines together
    int16_t lines;     // display lines expected
};

class ReadLimitCase : public ReadingSession, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReadLimitCase, OnlyFortyThousandBytesOfTextAreRead) {
    const LimitCase& c = GetParam();
    std::string file = std::string(c.headerBytes - 7, 'H') + "\n2\n3\n4\n";
    for (int k = 0; k < 125; ++k) {
        file += std::string(74, static_cast<char>('a' + k % 26)) + "\n";   // 9375 bytes
    }
    file += "beyond the limit\n";
    WriteSection("NEWSLINE.KST", file);
    ASSERT_EQ(LoadSection(0), c.lines);
    EXPECT_EQ(std::string(DisplayLine(c.lines - 1)), std::string(74, static_cast<char>('a' + (c.lines - 1) % 26)));
}

INSTANTIATE_TEST_SUITE_P(Limits, ReadLimitCase,
                         ::testing::Values(LimitCase{"LastLineEndsAtTheLimit", 30625, 125},
                                           LimitCase{"LastLineEndPastTheLimit", 30626, 124}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// The limit counts the file's bytes, CRs among them: a CR LF file of 40500
// bytes shows what its first 40000 bytes hold, no more.
TEST_F(ReadingSession, CrLfFileIsCutAtFortyThousandFileBytes) {
    packets.sectionCount = 6;
    std::string file;
    int lines = 0;
    while (file.size() < 40500) {
        std::string line = "line " + std::to_string(lines++);
        line.resize(79, '.');
        file += line + "\r\n";   // 81 bytes
    }
    file.resize(40500);
    WriteSection("MOVIES", file);
    // 493 whole lines in the first 40000 bytes; the 494th is cut by the
    // limit, has no line end and is not shown. Counted after the CRs were
    // dropped, 40000 bytes would have given all 500.
    ASSERT_EQ(LoadSection(5), 40000 / 81);
    std::string last = "line " + std::to_string(40000 / 81 - 1);
    last.resize(79, '.');
    EXPECT_EQ(std::string(DisplayLine(40000 / 81 - 1)), last);
}

TEST_F(ReadingSession, LongUnbrokenTextStaysInsideArticleBuffer) {
    packets.sectionCount = 6;
    WriteSection("MOVIES", std::string(60000, 'z'));
    ASSERT_EQ(LoadSection(5), 500);
    for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(std::string(DisplayLine(k)), std::string(79, 'z')) << k;
    }
    EXPECT_LE(reading.lineStarts[499] + 80, kArticleBufferSize);
}

TEST_F(ReadingSession, OptionalSectionsHaveNoHeader) {
    packets.sectionCount = 7;
    WriteSection("MOVIES", "FILM ONE\nfilm two\n");
    WriteSection("BOXOFF", "TOP TEN\n");
    ASSERT_EQ(LoadSection(5), 2);
    EXPECT_STREQ(DisplayLine(0), "FILM ONE");
    ASSERT_EQ(LoadSection(6), 1);
    EXPECT_STREQ(DisplayLine(0), "TOP TEN");
}

TEST_F(ReadingSession, OnlyBoxofficeMakesSectionCountEightAndIndexFiveLoadsIt) {
    WriteAllFixed("body\n");
    WriteSection("BOXOFF", "BOXOFFICE CHART\n");
    ProbeSections();
    ASSERT_EQ(packets.sectionCount, 8);
    EXPECT_EQ(ShownSections(packets.sectionCount), 6);
    EXPECT_EQ(SectionName(5, packets.sectionCount), "Boxoffice");
    ASSERT_EQ(LoadSection(5), 1);
    EXPECT_STREQ(DisplayLine(0), "BOXOFFICE CHART");
}

TEST_F(ReadingSession, LowerCaseFileNameIsFound) {
    WriteNews("lifeline.kst", "found\n");
    ASSERT_EQ(LoadSection(3), 1);
    EXPECT_STREQ(DisplayLine(0), "found");
}

TEST_F(ReadingSession, MissingFileIsReportedByNameAndWaitsForKey) {
    link_->Feed("k");
    EXPECT_EQ(LoadSection(4), 0);
    std::string out = Sent();
    EXPECT_NE(out.find("Can't open article file WTHRLINE.KST, notify sysop!\r\n-- Press any key --"), std::string::npos)
        << out;
    EXPECT_EQ(out.find(dir_.Path()), std::string::npos) << "the path must not be shown";
    EXPECT_EQ(LocalRow(1), "Can't open article file WTHRLINE.KST, notify sysop!");
    EXPECT_EQ(LocalRow(2), "-- Press any key --");
    // The key was taken: nothing is left for the next read.
    link_->SetHangUpWhenDrained(false);
    EXPECT_EQ(DoorGetKey(false), 0);
}

// Only a regular file is a section file: a directory, a device or a FIFO
// named like one is reported as a file that cannot be opened, at once.
struct NotAFileCase {
    const char* name;
    std::function<bool(const std::string& path)> make;
};

const NotAFileCase kNotFiles[] = {
    {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }},
    {"dev_zero", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }},
    {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }},
};

class NotAFile : public ReadingSession, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFile, IsReportedAsCannotOpen) {
    const std::string path = dir_.File("NEWSLINE.KST");
    ASSERT_TRUE(GetParam().make(path));
    // A FIFO with a writer holding it open, which would block a read.
    UniqueFd writer;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        UniqueFd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK));
        writer.Reset(open(path.c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(writer.Valid());
    }
    link_->Feed("k");
    EXPECT_EQ(LoadSection(0), 0);
    const std::string out = Sent();
    EXPECT_NE(out.find("Can't open article file NEWSLINE.KST, notify sysop!\r\n-- Press any key --"), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAFile, ::testing::ValuesIn(kNotFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A sparse file of 2 GB is a regular file: only its first 40000 bytes are
// read.
TEST_F(ReadingSession, HugeSparseFileReadsOnlyItsStart) {
    packets.sectionCount = 6;
    const std::string path = dir_.File("MOVIES");
    {
        UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(fd.Valid());
        ASSERT_EQ(pwrite(fd.Get(), "FIRST\n", 6, 0), 6);
        ASSERT_EQ(ftruncate(fd.Get(), 2LL * 1024 * 1024 * 1024), 0);
    }
    // 6 bytes, then 39994 NULs: 506 lines of 79 would be more than 500.
    ASSERT_EQ(LoadSection(5), 500);
    EXPECT_STREQ(DisplayLine(0), "FIRST");
    EXPECT_EQ(Sent(), "");
}

TEST_F(ReadingSession, MissingFileWithRipResetsTheRipScreen) {
    session.ripMode = 1;
    packets.sectionCount = 6;
    link_->Feed("k");
    EXPECT_EQ(LoadSection(5), 0);
    std::string out = Sent();
    EXPECT_NE(out.find("!|*\r\nCan't open article file MOVIES, notify sysop!\r\n-- Press any key --"),
              std::string::npos)
        << out;
}

}   // namespace
}   // namespace reading_test
