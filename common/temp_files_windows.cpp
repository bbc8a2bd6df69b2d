// Temporaries on Windows: named after the process id as on Unix. A
// reparse point found under such a name is removed as a link is there,
// never followed.
#include "common/temp_files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cerrno>
#include <cstdlib>

namespace {

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A name's own entry goes: a file, or a link (a directory link by
// RemoveDirectory, which removes the link and not what it names). A real
// directory stays.
void RemoveEntry(const std::string& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            ::SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        ::DeleteFileA(path.c_str());
    } else if (IsReparsePoint(attributes)) {
        ::RemoveDirectoryA(path.c_str());
    }
}

void RemoveLeftOver(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        RemoveEntry(path, attributes);
    }
}

// Whether a process with this id still runs (or may: one we may not look
// at counts as running).
bool ProcessRuns(DWORD pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    }
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

}   // namespace

std::string TemporaryName(const std::string& target, const char* tag) {
    std::string name = target + "." + tag + std::to_string(::GetCurrentProcessId());
    RemoveLeftOver(name);
    return name;
}

int CreateTemporary(const std::string& target, const char* tag, mode_t mode, std::string& name) {
    name = TemporaryName(target, tag);
    // CREATE_NEW fails on any entry under the name, a link's included.
    // Mode: only the owner's write bit means anything here.
    const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS   ? EEXIST
                : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
                : error == ERROR_PATH_NOT_FOUND                               ? ENOENT
                                                                              : EACCES;
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::DeleteFileA(name.c_str());
        errno = EMFILE;
    }
    return fd;
}

void RemoveStaleTemporaries(const std::string& target, const char* tag) {
    const auto slash = target.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + "." + tag;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((directory + "\\" + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string name = found.cFileName;
        // The search matches short names too and ignores case: check it.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) {
            continue;
        }
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || pid == 0 || pid == ::GetCurrentProcessId()) {
            continue;
        }
        // Only a process that is gone: one that runs may be writing it now.
        if (ProcessRuns(DWORD(pid))) {
            continue;
        }
        RemoveEntry(directory + "\\" + name, found.dwFileAttributes);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
}
