/*
 * Creates temporaries beside their target and clears away abandoned ones. The pid in the name ties
 * the two together: creation first frees this process's own name, while the sweep skips that name
 * and tests the other pids for a living process.
 */
#include "common/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>

namespace {

// What stands under a temporary's name and may go: never a directory.
void RemoveLeftOver(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
    }
}

}   // namespace

std::string TemporaryName(const std::string& target, const char* tag) {
    std::string name = target + "." + tag + std::to_string(::getpid());
    // Clearing the name first matters because O_EXCL in CreateTemporary fails with EEXIST on a
    // leftover. Calling this again while a temporary is in use would unlink it.
    RemoveLeftOver(name);
    return name;
}

int CreateTemporary(const std::string& target, const char* tag, mode_t mode, std::string& name) {
    name = TemporaryName(target, tag);
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

void RemoveStaleTemporaries(const std::string& target, const char* tag) {
    const auto slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + "." + tag;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) {
            continue;
        }
        // Parsing stops at the first non-digit, so "a.cfg.new123.x" yields 123 and a suffix after
        // the pid is accepted.
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || pid <= 0 || pid == ::getpid()) {
            continue;
        }
        // Only a process that is gone: one that runs may be writing it now.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) {
            // EPERM from kill means the process exists under another user, so its file stays.
            continue;
        }
        const std::string path = directory + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        const bool ours = st.st_uid == ::geteuid() || ::geteuid() == 0;
        // Links go whoever owns them, since unlink removes the link and leaves its destination
        // alone. Directories and other special files stay.
        if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && ours)) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}
