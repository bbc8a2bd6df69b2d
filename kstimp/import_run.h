// One run of the daily import: the new KESTREL.ZIP waiting in the
// incoming directory becomes today's packet and every kept day moves one
// slot older, or nothing changes and the archive still waits. A run killed
// or failing part-way leaves a journal, and the next run finishes it.
#pragma once

#include <string>

namespace kstimp {

struct ImportOptions {
    std::string door;       // the door directory (KSTREAD.CFG's, the journal's)
    std::string incoming;   // where KESTREL.ZIP arrives; relative: to the door directory
};

// The exit status: 0 when the run did its work or had none, 1 when it
// stopped, 128 + the signal when one stopped it.
int RunImport(const ImportOptions& options);

}   // namespace kstimp
