// Finding and reading the drop file the BBS hands over: the path or
// directory given, another case of its name, its text; the parsing is
// drop_file.cpp's.
#include "door/kit/drop_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/no_case.h"
#include "common/osdep.h"
#include "common/share_open.h"
#include "common/text_reader.h"
#include "common/unique_fd.h"

namespace kit {

namespace {

std::vector<std::string> DirectoryNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    return std::strchr(osdep::kPathSeparators, directory.back()) != nullptr ? directory + name : directory + "/" + name;
}

std::string Describe(int err) { return std::strerror(err); }

// The drop file path names: itself when it exists, otherwise a file of
// the same name in another case, or in a directory the preferred one.
bool LocateDropFile(const std::string& given, std::string& path, std::string& error) {
    struct stat st {};
    if (stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> names = DirectoryNames(given);
        std::vector<int64_t> modified;
        for (const std::string& name : names) {
            struct stat file {};
            const bool regular = stat(JoinPath(given, name).c_str(), &file) == 0 && S_ISREG(file.st_mode);
            modified.push_back(regular ? osdep::ModifiedNs(file) : INT64_MIN + 1);
        }
        int pick = PickDropFile(names, modified);
        if (pick < 0) {
            error = "No drop file (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF) in " + given;
            return false;
        }
        path = JoinPath(given, names[pick]);
        return true;
    }
    if (stat(given.c_str(), &st) == 0) {
        path = given;
        return true;
    }
    int err = errno;
    std::size_t slash = given.find_last_of(osdep::kPathSeparators);
    std::string directory = slash == std::string::npos ? "." : given.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
    if (const std::string name = nocase::FindInDirectory(directory, base); !name.empty()) {
        path = slash == std::string::npos ? name : JoinPath(directory, name);
        return true;
    }
    error = "Cannot find the drop file " + given + ": " + Describe(err);
    return false;
}

// The text of a drop file at path, at most kMaxDropFileBytes of it.
bool ReadDropText(const std::string& found, std::string& text, std::string& error) {
    struct stat st {};
    if (stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "The drop file " + found + " is not a regular file";
        return false;
    }
    UniqueFd fd(OpenWithRetry(found.c_str(), O_RDONLY));
    if (!fd.Valid()) {
        error = "Cannot open the drop file " + found + ": " + Describe(errno);
        return false;
    }
    // Sized to the file: a buffer of the limit, filled and freed, would stay
    // in the heap of every session.
    text.assign(std::min(static_cast<std::size_t>(st.st_size), kMaxDropFileBytes), '\0');
    std::size_t got = 0;
    {
        TextReader reader(fd.Get());
        got = reader.Read(text.data(), text.size());
    }
    text.resize(got);
    return true;
}

// WWIV's DOOR32.SYS says seconds where minutes belong: its DOOR.SYS, in
// the same directory, tells which it was. A DOOR.SYS that is missing or
// damaged changes nothing.
void MendWwivTime(const std::string& directory, DropFileInfo& info) {
    if (!NamesWwiv(info)) {
        return;
    }
    const std::string name = nocase::FindInDirectory(directory.empty() ? "." : directory, "DOOR.SYS");
    if (name.empty()) {
        return;
    }
    std::string text;
    std::string ignored;
    DropFileInfo doorSys;
    const std::string path = JoinPath(directory, name);
    if (ReadDropText(path, text, ignored) && ParseDoorSys(text, doorSys, ignored, path)) {
        TakeWwivSeconds(info, doorSys);
    }
}

}   // namespace

bool ReadDropFile(const char* path, DropFileInfo& info, std::string& error) {
    if (path == nullptr || *path == '\0') {
        error = "No drop file given";
        return false;
    }
    std::string found;
    if (!LocateDropFile(path, found, error)) {
        return false;
    }
    std::string text;
    if (!ReadDropText(found, text, error)) {
        return false;
    }
    std::size_t slash = found.find_last_of(osdep::kPathSeparators);
    std::string fileName = slash == std::string::npos ? found : found.substr(slash + 1);
    if (!ParseDropFile(fileName, text, info, error, found)) {
        return false;
    }
    MendWwivTime(slash == std::string::npos ? std::string() : found.substr(0, slash + 1), info);
    return true;
}

}   // namespace kit
