// What standard error is on Windows, and the write of a line there. A
// Windows host gives its door a console, a file or a pipe as standard
// error; the caller's socket is the line only when the host made the
// socket itself the door's standard error.
#include <windows.h>

#include <cstdint>

#include "door/kit/host_log.h"
#include "door/kit/link.h"

namespace kit {

namespace {

HANDLE StandardErrorHandle() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool IsCallersLine(HANDLE handle, const Link* link) {
    if (link == nullptr || link->ChildFd() < 0) {
        return false;
    }
    return handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(link->ChildFd()));
}

}   // namespace

StandardError WhatStandardErrorIs(const Link* link) {
    const HANDLE handle = StandardErrorHandle();
    SetLastError(NO_ERROR);
    const bool open = handle != nullptr && (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR);
    DWORD mode = 0;
    const bool console = open && GetConsoleMode(handle, &mode) != 0;
    return StandardErrorFrom(open, open && IsCallersLine(handle, link), console);
}

bool WriteStandardError(std::string_view bytes) {
    const HANDLE handle = StandardErrorHandle();
    if (handle == nullptr) {
        return false;
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD wrote = 0;
        const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
        if (!WriteFile(handle, data, chunk, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        data += wrote;
        left -= wrote;
    }
    return true;
}

}   // namespace kit
