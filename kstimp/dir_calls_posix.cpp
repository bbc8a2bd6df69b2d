/*
 * Carries out the import's directory and file operations with POSIX calls that mostly take a name
 * relative to an open directory descriptor, so the name stays tied to that directory even if its
 * path is renamed meanwhile. OpenDirectory turns a path into the first such descriptor, and the
 * other calls work in it or in one opened below it. Failure shows as -1, false or an empty result.
 * No state is kept between calls, so the caller closes each descriptor it is given.
 */
#include "kstimp/dir_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kstimp {

int OpenDirectory(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int OpenDirectoryAt(int dirFd, const std::string& path) {
    return ::openat(dirFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenReadNoFollow(int dirFd, const std::string& name) {
    // O_NOFOLLOW covers only the last component: a link there fails with ELOOP, but one earlier in
    // a longer path is followed.
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int CreateNewAt(int dirFd, const std::string& name) {
    return ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
}

int OpenLockFileAt(int dirFd, const char* name) {
    // Without O_EXCL or O_TRUNC a lock file already there is opened as it stands; the lock itself
    // is taken separately, by LockNow.
    return ::openat(dirFd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
}

bool LockNow(int fd) {
    // Only an interrupting signal leads to another try. The lock belongs to the open file, so it
    // goes when the last descriptor for that open is closed.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool MakeDirectoryIn(int dirFd, const char* name) { return ::mkdirat(dirFd, name, 0700) == 0; }

int OpenDirectoryNoFollow(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool StatAt(int dirFd, const std::string& name, FileInfo& info) {
    return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool StatOf(int fd, FileInfo& info) { return ::fstat(fd, &info) == 0; }

// Inode numbers are unique only within one device, so both must match.
bool SameFile(const FileInfo& a, const FileInfo& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool RemoveAt(int dirFd, const std::string& name) { return ::unlinkat(dirFd, name.c_str(), 0) == 0; }

bool RemoveDirectoryAt(int dirFd, const char* name) { return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0; }

bool RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

// AT_EACCESS asks for the effective user, whose rights the other calls use, not the real one.
bool Writable(int dirFd) { return ::faccessat(dirFd, ".", W_OK, AT_EACCESS) == 0; }

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

// Opening "." anew, rather than duplicating dirFd, also gives the listing its own read position,
// so each call starts at the first entry.
std::vector<std::string> DirectoryEntries(int dirFd) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listed = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // The name is copied because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which is freed here once copied.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string text = real;
    std::free(real);
    return text;
}

}   // namespace kstimp
