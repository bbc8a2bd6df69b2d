// The read marks' index: the headlines of the current packet's sections
// (found by the headline rule on the lines the viewer shows), and what the
// menus and the viewer ask of them and of the caller's record. It reads
// section files, never the record's: the store keeps that.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marks {

// A headline is known by its section and its text (blanks aside), not by
// where it stands.
uint64_t HeadlineHash(std::string_view sectionName, std::string_view text);

// The headlines of a section's display lines: the line each starts on and
// its hash. A headline is a run of headline lines (door/headline_rule.h)
// that are not blank, the first line counting as after a blank one.
struct Headline {
    int16_t line;
    uint64_t hash;
};
std::vector<Headline> FindHeadlines(std::string_view sectionName, const std::vector<std::string_view>& lines);

}   // namespace marks

// The door's side, over its globals and the store's record.

// The packet day has no section read by this caller.
bool DayIsNew(int16_t packet);
// The headlines of the current packet's sections, read from their files.
void IndexCurrentPacket();
// Headlines of section index of the current packet not yet seen; for a
// section without headlines (Movies, Boxoffice) 1 when it was never
// opened, else 0.
int NewInSection(int16_t section);
// Across the current packet's news sections.
int NewHeadlinesTotal();
int SectionsWithNew();
// The main menu's line ("14 new headlines in 4 sections"), empty when
// nothing is new.
std::string NewSummaryText();

// The viewer: section index was loaded into articleBuffer. The record is
// written at the next SaveReadMarksAfterPage.
void NoteSectionLoaded(int16_t section);
// Line k of the loaded section starts a headline this caller had not seen
// when the session began or has not seen yet.
bool ShowsAsNew(int k);
// The page from firstLine to lastLine was shown: its headlines are seen.
void NotePageShown(int16_t firstLine, int16_t lastLine);
// The first line at or after from that starts an unseen headline of the
// loaded section; -1 when none does.
int NextUnseenHeadline(int from);
// The text the viewer's mark shows in a headline's indent.
inline constexpr std::string_view kNewHeadlineMark = "NEW ";
inline constexpr uint8_t kNewMarkColour = 0x0A;

// Forgets the index and what this session saw; StopReadMarks calls it.
void ForgetReadMarksIndex();
