/*
 * Works on names inside a directory that the caller holds open, and reports most failures through
 * errno. Opened files and stages are judged by the information read from their descriptor, so a
 * name swapped after the open changes nothing. New content goes into freshly created files, and
 * ReplaceFile builds on that to swap a whole file in by rename. MakeStage ends in OpenStage, and
 * RemoveStage empties the stage through the same check before it removes the directory.
 */
#include "kstimp/slot_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/full_io.h"
#include "common/no_case.h"
#include "kstimp/dir_calls.h"

namespace kstimp {

std::string Upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        c = nocase::UpperAscii(c);
    }
    return upper;
}

// Compares exactly, so the name must have been through Upper first: newsline.kst is not found.
bool IsPacketFile(std::string_view upperName) {
    return std::find(kPacketFiles.begin(), kPacketFiles.end(), upperName) != kPacketFiles.end();
}

std::vector<std::string> ListDirectory(int dirFd) {
    std::vector<std::string> names = DirectoryEntries(dirFd);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(int dirFd, const std::string& name) { return StatNoFollow(dirFd, name).has_value(); }

std::optional<FileInfo> StatNoFollow(int dirFd, const std::string& name) {
    FileInfo info{};
    if (!StatAt(dirFd, name, info)) {
        return std::nullopt;
    }
    return info;
}

std::string FindAnyCase(int dirFd, std::string_view name) {
    if (Exists(dirFd, std::string(name))) {
        return std::string(name);
    }
    // Reached only when the exact name is missing. Of Movies and movies the first is returned,
    // since capitals sort before small letters.
    for (const std::string& entry : ListDirectory(dirFd)) {
        if (nocase::Equals(entry, name)) {
            return entry;   // the list is sorted: the smallest
        }
    }
    return {};
}

// Accepts whatever kind of file was opened; a caller that needs a regular one must look at info,
// as ReadSmallFile does.
Opened OpenNoFollow(int dirFd, const std::string& name) {
    Opened opened;
    opened.fd.Reset(OpenReadNoFollow(dirFd, name));
    if (opened.fd.Valid() && !StatOf(opened.fd.Get(), opened.info)) {
        opened.fd.Reset();
    }
    return opened;
}

UniqueFd CreateNew(int dirFd, const std::string& name) { return UniqueFd(CreateNewAt(dirFd, name)); }

long long CopyBytes(int from, int to, long long limit) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<uint8_t> buffer(kChunk);
    long long copied = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return copied;
        }
        // Tested before the write, so the target gets no more than limit bytes. A source of
        // exactly limit bytes passes: the next read returns 0 and the count is limit.
        if (copied + n > limit) {
            return limit + 1;
        }
        if (!WriteFully(to, buffer.data(), std::size_t(n))) {
            return -1;
        }
        copied += n;
    }
}

std::optional<std::string> ReadSmallFile(int dirFd, const char* name, std::size_t limit) {
    const Opened file = OpenNoFollow(dirFd, name);
    if (!file.fd.Valid() || !S_ISREG(file.info.st_mode)) {
        return std::nullopt;
    }
    // One byte more than limit, so that a longer file can be told apart: with a limit of 4096, a
    // 5000-byte file comes back as 4097 characters.
    std::string text(limit + 1, '\0');
    const std::size_t n = ReadFully(file.fd.Get(), reinterpret_cast<uint8_t*>(text.data()), text.size());
    text.resize(n);
    return text;
}

bool ReplaceFile(int dirFd, const char* name, std::string_view text) {
    // In the same directory, because a rename cannot cross filesystems: .manifest is written as
    // .manifest.new.
    const std::string temporary = std::string(name) + ".new";
    // Whatever a killed run left under the name (or a link put there) goes
    // as itself; the new file is made, never opened through it.
    RemoveAt(dirFd, temporary);
    UniqueFd file = CreateNew(dirFd, temporary);
    if (!file.Valid()) {
        return false;
    }
    // One write, whose status is the whole file's.
    if (!WriteFully(file.Get(), text) || !SyncFile(file.Get()) || ::close(file.Release()) != 0 ||
        !RenameAt(dirFd, temporary, dirFd, name)) {
        // Saved first, since removing the temporary may overwrite the errno the caller is to see.
        const int error = errno;
        RemoveAt(dirFd, temporary);
        errno = error;
        return false;
    }
    return true;
}

namespace {

// A stage is this user's directory that only this user may write.
bool IsOwnStage(const FileInfo& info) { return S_ISDIR(info.st_mode) && info.st_uid == Me() && OnlyOwner(info, 022); }

}   // namespace

UniqueFd OpenStage(int slotFd) {
    UniqueFd stage(OpenDirectoryNoFollow(slotFd, kStage));
    FileInfo info{};
    if (stage.Valid() && (!StatOf(stage.Get(), info) || !IsOwnStage(info))) {
        // Reset comes before errno is set, because closing the descriptor could change it. When
        // the open itself failed, its own errno is kept.
        stage.Reset();
        errno = EPERM;
    }
    return stage;
}

UniqueFd MakeStage(int slotFd) {
    if (!MakeDirectoryIn(slotFd, kStage)) {
        return UniqueFd();
    }
    // The directory just made is checked like an old one, as its name could have been swapped
    // between the two calls.
    return OpenStage(slotFd);
}

bool RemoveStage(int slotFd) {
    const auto info = StatNoFollow(slotFd, kStage);
    if (!info) {
        return true;
    }
    if (!S_ISDIR(info->st_mode)) {
        return RemoveAt(slotFd, kStage) || errno == ENOENT;
    }
    UniqueFd stage = OpenStage(slotFd);
    if (!stage.Valid()) {
        return false;
    }
    // The names are collected before the first removal, so deleting does not disturb the listing.
    // An entry that is already gone counts as removed.
    for (const std::string& name : ListDirectory(stage.Get())) {
        if (!RemoveAt(stage.Get(), name) && errno != ENOENT) {
            return false;
        }
    }
    // The stage's own descriptor goes first: Windows removes no directory
    // that is open.
    stage.Reset();
    return RemoveDirectoryAt(slotFd, kStage) || errno == ENOENT;
}

}   // namespace kstimp
