// The read marks' store: the caller's record in readers/ of the door
// directory, the one place the marks touch a file.
//
// readers/ is opened once and every name is taken in it, never followed
// through a link; it must be a directory of its own, owned as the door
// directory is and as private as it. The record is read once; each write
// locks it, merges what another node of the same caller wrote meanwhile,
// and goes through a temporary file renamed over it. A link or a FIFO at
// the record's name is replaced under the folder's lock; a directory there
// keeps the marks in memory for the call. Each trouble is one line on the
// host's log, told once.
#pragma once

#include <string>

#include "door/read_marks_record.h"

// readers/ at directory opened and the caller's record read (damage starts
// afresh), only the kept packets' days left. False when the folder cannot
// be had: the marks stay off.
bool OpenReadMarksStore(const marks::Identity& identity, const std::string& directory);
// Forgets the record and closes the folder.
void CloseReadMarksStore();
// The switch is on and the caller's record is in use.
bool ReadMarksOn();

// The record as read and marked since, for the index to read and mark.
marks::Record& ReadMarksRecord();
// The record changed: the next SaveReadMarks writes it.
void ReadMarksChanged();
// A section was opened: SaveReadMarksAfterPage writes the record.
void ReadMarksWriteAfterPage();

// Writes what changed since the last write (merged, under the lock). False
// when the record could not be written (the marks stay to try again).
bool SaveReadMarks();
// The write a section's opening asked for, once its page has gone out: the
// screen is sent first, so the caller never waits for the record. The
// viewer calls it before each key it waits for.
void SaveReadMarksAfterPage();
