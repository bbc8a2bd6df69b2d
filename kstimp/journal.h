// The import's journal, .KSTIMP.journal in the door directory: which step
// of the rotation comes next, written (to a temporary, then renamed) after
// every step, so that a run killed or failing part-way is finished by the
// next one instead of repeated. Kept line for line as the import script
// before this program wrote it, under a version of its own: this program
// finishes either, and the old script refuses this one's as damaged rather
// than act on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kstimp {

inline constexpr const char* kJournal = ".KSTIMP.journal";

struct Journal {
    int version = 2;           // 1: written by the old import script
    std::string directories;   // Fingerprint of the directories it is for
    bool update = false;       // today's slot replaced, nothing rotated
    int next = 0;              // the slot to switch next; -1 when done
    std::string newDate;       // MM/DD/YYYY or empty
    std::string oldDate;       // the date of the packet that leaves
};

std::string JournalText(const Journal& journal);

// The journal as written, or nothing when it is not one (damaged, or of a
// version this program does not know). slots bounds `next`.
std::optional<Journal> ParseJournal(const std::string& text, int slots);

// The check that a journal belongs to these directories: the POSIX cksum
// of the incoming directory's and the slots' real paths, one a line, as
// the import script computed it.
std::string Fingerprint(const std::string& incoming, const std::vector<std::string>& slots);

// POSIX cksum's CRC of bytes (the length folded in, as cksum does).
unsigned long PosixCksum(const std::string& bytes);

}   // namespace kstimp
