// Directory trees as values, for the import tests to compare a tree before
// and after a run, and the packets those trees hold.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/support/harness.h"

namespace file_tree {

// Every entry under root: relative path -> contents, "<dir>", or "-> target".
inline void Snapshot(const std::string& root, const std::string& relative, std::map<std::string, std::string>& files) {
    DIR* dir = ::opendir((root + relative).c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = relative + "/" + name;
        struct stat info {};
        ::lstat((root + path).c_str(), &info);
        if (S_ISLNK(info.st_mode)) {
            char target[4096] = {};
            [[maybe_unused]] ssize_t n = ::readlink((root + path).c_str(), target, sizeof target - 1);
            files[path] = std::string("-> ") + target;
        } else if (S_ISDIR(info.st_mode)) {
            files[path] = "<dir>";
            Snapshot(root, path, files);
        } else {
            files[path] = harness::ReadFile(root + path);
        }
    }
    ::closedir(dir);
}

inline std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    Snapshot(root, "", files);
    return files;
}

// The packet of one day: a NEWSLINE.KST that says which day it is.
inline std::string Day(int day) { return "NEWS OF DAY " + std::to_string(day) + "\r\n"; }

// A NEWSLINE.KST whose third line carries a date as the door reads it
// ("DEC 25, 2026"), then what the day's news says.
inline std::string Dated(const std::string& dateLine, const std::string& news = "the news") {
    return "KESTREL NEWS\r\nNEWSLINE\r\n" + dateLine + "\r\n" + news + "\r\n";
}

}   // namespace file_tree
