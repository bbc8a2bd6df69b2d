// The reading screens: section files, the section menu and the article
// viewer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// sections.cpp

// Sections are numbered 0 to 6: the five fixed ones, then Movies and
// Boxoffice as far as the packet holds them (sectionCount says which).
inline constexpr int16_t kFixedSections = 5;
inline constexpr int16_t kMaxSections = 7;
// Bytes of a section file read at most (file bytes, CRs included).
inline constexpr int kSectionReadLimit = 40000;
// Display lines are cut at 79 characters; the news style draws them after
// four blanks of indent, so news sections are cut at 75 and no row ever
// reaches column 80, where many callers' terminals wrap at once.
inline constexpr int kDisplayLineWidth = 79;
inline constexpr int kNewsIndent = 4;
inline constexpr int kNewsLineWidth = kDisplayLineWidth - kNewsIndent;
// The RIP page's text window is 76 columns wide (text columns 2 to 77) and
// wraps: a longer row would scroll the page. A row of exactly 76 is no
// better: fTelnet wraps as soon as the last column is written, and the
// CR LF after it leaves a blank row. For RIP callers lines are fitted into
// 75 columns, broken at a blank where one is near.
inline constexpr int kRipWindowWidth = 76;
inline constexpr int kRipTextWidth = kRipWindowWidth - 1;
inline constexpr int kRipNewsLineWidth = kRipTextWidth - kNewsIndent;

extern const std::array<std::string_view, kMaxSections> sectionNames;

// How many sections the menus offer for a sectionCount code (5, 6, 7 or 6 for
// 5, 6, 7, 8); anything else is taken as 5.
int16_t ShownSections(int16_t sectionCount);
// Display and file name of section index under sectionCount; index 5 is
// Boxoffice when only BOXOFF is there.
std::string_view SectionName(int16_t index, int16_t sectionCount);
std::string_view SectionFileName(int16_t index, int16_t sectionCount);

// Loads section index of the current packet into articleBuffer and
// lineStarts; returns lineCount, 0 when the file cannot be opened (after the
// caller has been told and has pressed a key) or holds no display line.
// Ends the door when the working buffer cannot be had.
int16_t LoadSection(int16_t index);
// A section file's bytes (worked on in place) as the viewer shows them:
// text mode, the header lines skipped, cut at lineWidth (for a RIP caller
// at a blank, and RIPscrip commands disarmed) into NUL-ended lines in out
// (kArticleBufferSize bytes), each starting at lineStarts[k]
// (kMaxDisplayLines of them). Returns the number of lines.
int16_t CutSectionText(char* bytes, std::size_t n, int headerLines, int lineWidth, bool rip, char* out,
                       uint16_t* lineStarts);
// Section index of the current packet read into work (kSectionReadLimit
// bytes) and cut by CutSectionText into out and lineStarts, as LoadSection
// does; -1 when its file cannot be opened.
int16_t ReadSectionLines(int16_t index, char* work, char* out, uint16_t* lineStarts);
// The width display lines of section index are cut at (for the caller's
// face: ripMode fits them into the RIP text window).
int DisplayLineWidth(int16_t index);
// Display line k of the section loaded last.
const char* DisplayLine(int k);

// article_viewer.cpp
void ArticleViewer(int16_t sectionIndex);
void ShowArticlePage(int16_t firstLine, int16_t lastLine, int16_t pageSize, int16_t sectionIndex);
void DrawArticleFrame(int16_t sectionIndex);
void SendRipArticleScreen(int16_t sectionIndex);
void RedrawArticleAnsi();
void RedrawArticleRip();
// Text rows of an ANSI page: screenLength - 2, but never below 1.
int16_t AnsiPageSize();
extern const std::string_view kArticleHelpBox;

// section_menu.cpp (SectionMenu itself is declared in screens.h)
void SendRipSectionMenu();
void RedrawSectionMenu();
