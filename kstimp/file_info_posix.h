// A file as POSIX says it: stat's own record.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kstimp {

using FileInfo = struct stat;
using OwnerId = uid_t;

inline bool IsLink(const FileInfo& info) { return S_ISLNK(info.st_mode); }
// Everybody may read it (its mode says so).
inline bool EveryoneReads(const FileInfo& info) { return (info.st_mode & S_IROTH) != 0; }
// Nobody but its owner may do `bits` (of 077) with it.
inline bool OnlyOwner(const FileInfo& info, mode_t bits) { return (info.st_mode & bits) == 0; }
inline OwnerId Me() { return ::geteuid(); }

}   // namespace kstimp
