/*
 * The Unix side of setup's file work: making directories, swapping a finished script into place,
 * and finding kstimp.
 */
#include "setup/setup_files.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

const char kDirectorySeparator = '/';

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// errno is read only after mkdir has failed.
bool MakeDirectoryAt(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno != ENOENT; }

bool PutScriptInPlace(int fd, bool written, const std::string& temporary, const std::string& path, bool executable) {
    written = written && (!executable || ::fchmod(fd, 0755) == 0);
    written = written && ::fsync(fd) == 0;
    // close comes first in the test so that fd is closed even when an earlier step failed; rename
    // then replaces the old script in one step.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string DefaultImportProgram() {
    // Beside setup's own program, as the install puts them; else where
    // the install would have put it.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, std::size_t(n));
        // "/opt/k/setup" is cut after its last slash and becomes "/opt/k/kstimp".
        path = path.substr(0, path.rfind('/') + 1) + "kstimp";
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return KESTREL_KSTIMP_INSTALLED;
}
