// The new packet's archive, read with libzip from the import's private
// copy: only the packet's section files, as new files in the stage, within
// bounds that hold whatever the archive declares.
#pragma once

#include <string>
#include <vector>

namespace kstimp {

// A packet is seven section files; kstpack stores nothing else. An archive
// with more members than this is no packet, and is refused before anything
// of it is unpacked (the members are not even looked at one by one).
inline constexpr long long kMaxMembers = 64;

// The number of members the archive's end record declares (its Zip64
// record where there is one), read with pread from fd; -1 when there is
// no such record. Lets an archive of thousands of members be refused
// before it is even copied; what is unpacked is counted again.
long long DeclaredMembers(int fd);

struct Unpacked {
    enum Outcome { ok, notZip, tooManyMembers, twice, tooLarge, damaged, writeFailed, noNewsLine };
    Outcome outcome = ok;
    long long members = 0;            // for tooManyMembers
    std::string name;                 // for twice
    int error = 0;                    // errno, for writeFailed
    std::vector<std::string> files;   // staged, in upper case
};

// Unpacks the top-level members of archiveFd whose names are section
// files (in any case) into stageFd under their upper-case names: regular
// members only (a stored link or directory is passed over), each created
// new with mode 0644 less the umask, together at most limit bytes.
Unpacked UnpackPacket(int archiveFd, int stageFd, long long limit);

}   // namespace kstimp
