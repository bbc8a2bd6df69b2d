// Read marks: which packet days, sections and headlines each caller has
// seen, so that the menus and the viewer can show what is new to them.
//
// One small record per caller in readers/ of the door directory, named by a
// hash of who the caller is (never by anything the drop file says). It is
// read once at start-up and written once a section's first page has gone
// out, when the viewer closes and when the session ends: under a lock of
// the record, merged with what another node of the same caller wrote
// meanwhile, through a temporary file renamed over it. Nothing is read or
// written while a key is awaited, nor between a key and the page it draws.
//
// All of it is off (no file touched, every screen as without it) unless the
// sysop's switch in KSTREAD.CFG is on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/read_marks_record.h"
#include "door/read_marks_store.h"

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

}  // namespace marks

// The door's side, over its globals.

// At start-up, after the packets are known: the caller's record, when the
// switch is on. StartReadMarksFor takes the caller and the folder (tests).
void StartReadMarks();
void StartReadMarksFor(const marks::Identity& identity, const std::string& directory);
// Forgets everything (the next start reads again); for tests.
void StopReadMarks();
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
