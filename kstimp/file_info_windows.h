// A file as the import sees it on Windows: stat's field names, filled from
// GetFileInformationByHandle (the volume's serial and the file's index say
// which file it is, the link count how many names it has). Windows keeps
// no owner the import compares: every file counts as the import's own, and
// only its names count (a second name of somebody's file is refused as on
// Unix); nobody else's rights are read, so no file is taken as everybody's.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace kstimp {

struct FileInfo {
    unsigned st_mode = 0;   // S_IFREG, S_IFDIR, kLinkMode or S_IFCHR, with 0600/0700
    long long st_size = 0;
    unsigned long st_nlink = 0;
    unsigned st_uid = 0;
    uint64_t st_dev = 0;
    uint64_t st_ino = 0;
};
using OwnerId = unsigned;

// A reparse point (a symbolic link, a junction), in stat's mode layout.
inline constexpr unsigned kLinkMode = 0120000;

inline bool IsLink(const FileInfo& info) { return (info.st_mode & S_IFMT) == kLinkMode; }
inline bool EveryoneReads(const FileInfo&) { return false; }
inline bool OnlyOwner(const FileInfo&, unsigned) { return true; }
inline OwnerId Me() { return 0; }

}   // namespace kstimp
