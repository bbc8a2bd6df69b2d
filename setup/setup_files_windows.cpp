// setup's files on Windows: the script goes in place with MoveFileEx, and
// kstimp.exe lies beside setup.exe (the zip holds them together).
#include "setup/setup_files.h"

#include "common/win32_files.h"

#include <io.h>

#include <cctype>

const char kDirectorySeparator = '\\';

bool IsAbsolutePath(const std::string& path) {
    // \\server\share, and \PACKETS\: the root of the current drive, as the
    // door opens it, never the door directory's PACKETS.
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        return true;
    }
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

bool MakeDirectoryAt(const std::string& path) {
    return ::CreateDirectoryW(win32::Wide(path).c_str(), nullptr) || ::GetLastError() != ERROR_PATH_NOT_FOUND;
}

bool PutScriptInPlace(int fd, bool written, const std::string& temporary, const std::string& path, bool) {
    written = written && ::_commit(fd) == 0;
    const std::wstring from = win32::Wide(temporary);
    // A Task Scheduler run under way holds the old script open for a
    // moment: the move is tried again for up to a second.
    if (::_close(fd) != 0 || !written || !win32::ReplaceName(from, win32::Wide(path), 200, 5)) {
        ::DeleteFileW(from.c_str());
        return false;
    }
    return true;
}

namespace {

// The path as KSTIMP.CMD must hold it: cmd.exe reads a batch file's bytes
// in the console's (OEM) code page, not the ANSI one. A character that
// page lacks becomes '?', never a look-alike (a best fit could even give
// a '"').
std::string InBatchCodePage(const std::wstring& path) {
    const int n = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, path.data(), static_cast<int>(path.size()), bytes.data(),
                              n, nullptr, nullptr);
    }
    return bytes;
}

}   // namespace

std::string DefaultImportProgram() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) {
            return "kstimp.exe";
        }
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    return InBatchCodePage(self.substr(0, self.find_last_of(L"\\/") + 1)) + "kstimp.exe";
}
