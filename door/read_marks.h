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
// Three rooms: read_marks_record.h the record's bytes and file name (pure),
// read_marks_store.h the record's file, read_marks_index.h the headlines
// and the screens' questions; the headline rule is door/headline_rule.h.
// This header is the door's whole view of them, with the start and stop.
//
// All of it is off (no file touched, every screen as without it) unless the
// sysop's switch in KSTREAD.CFG is on.
#pragma once

#include <string>

#include "door/read_marks_index.h"
#include "door/read_marks_record.h"
#include "door/read_marks_store.h"

// At start-up, after the packets are known: the caller's record, when the
// switch is on. StartReadMarksFor takes the caller and the folder (tests).
void StartReadMarks();
void StartReadMarksFor(const marks::Identity& identity, const std::string& directory);
// Forgets everything (the next start reads again); for tests.
void StopReadMarks();
