/*
 * Names temporaries after their target, a tag and this process's pid, and uses that pid later to
 * find regular files whose writer has gone and unlink them.
 */
#include "common/temp_files.h"

#include <cerrno>
#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

std::string TemporaryName(const std::string& target, const char* tag) {
    return target + "." + tag + std::to_string(::getpid());
}

void RemoveStaleTemporaries(const std::string& target, const char* tag) {
    // For "door/a.cfg" and tag "new" this searches "door" for names starting "a.cfg.new". A target
    // directly under the root needs "/", as the substring before its slash is empty.
    const auto slash = target.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + "." + tag;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) {
            continue;
        }
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // No digits leave end where it started. Zero or a negative pid must not reach kill, which
        // would then address process groups.
        if (end == name.c_str() + prefix.size() || pid <= 0 || pid == ::getpid()) {
            continue;
        }
        // Only a process that is gone: one that runs may be writing it now.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        const std::string path = directory + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}
