// The calls on directories and files the import makes, each the way its
// system makes it (dir_calls_posix.cpp, dir_calls_windows.cpp). A
// directory is a descriptor and every name is taken in it. On Windows the
// descriptor is a CRT one over a directory handle held without sharing
// its deletion (so it cannot be renamed or removed meanwhile), and a name
// is taken in the path that handle itself gives; no reparse point at a
// name is followed where POSIX would not follow a link.
#pragma once

#include <string>
#include <vector>

#include "kstimp/file_info.h"

namespace kstimp {

// A directory by its path, or in dirFd by a name or path (an absolute one
// from the root); links on the way are followed. -1 with errno.
int OpenDirectory(const std::string& path);
int OpenDirectoryAt(int dirFd, const std::string& path);
// dirFd/name for reading: never a link followed, no wait on a FIFO.
int OpenReadNoFollow(int dirFd, const std::string& name);
// A new file dirFd/name (O_EXCL, never through a link), 0644 less the
// umask, for reading and writing.
int CreateNewAt(int dirFd, const std::string& name);
// The lock file dirFd/name, made when missing (0600), never through a link.
int OpenLockFileAt(int dirFd, const char* name);
// The lock on it taken now: false (errno EWOULDBLOCK) when another holds it.
bool LockNow(int fd);
// A directory dirFd/name of the import's own (0700), and one opened
// without following a link.
bool MakeDirectoryIn(int dirFd, const char* name);
int OpenDirectoryNoFollow(int dirFd, const char* name);

// What stands at dirFd/name, not followed; what fd is.
bool StatAt(int dirFd, const std::string& name, FileInfo& info);
bool StatOf(int fd, FileInfo& info);
bool SameFile(const FileInfo& a, const FileInfo& b);

bool RemoveAt(int dirFd, const std::string& name);
bool RemoveDirectoryAt(int dirFd, const char* name);
// Renames over what stands at to (a link there is replaced, not followed).
bool RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to);
// Whether this user may make and remove names in the directory.
bool Writable(int dirFd);
// The file's bytes on the disk.
bool SyncFile(int fd);

// The entries of the directory, "." and ".." left out, unsorted.
std::vector<std::string> DirectoryEntries(int dirFd);
// The path with every link and ".." resolved; empty when it cannot be.
std::string RealPath(const std::string& path);

}   // namespace kstimp
