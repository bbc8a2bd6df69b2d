// The files of a packet slot as the import handles them: always through
// the directory's descriptor, one name at a time, never following a link
// and never waiting on a FIFO or a device. A slot (or the incoming
// directory) may be writable by another user, who can swap any name in it
// at any moment: what is read is checked on the descriptor it was read
// through, and what is written is a new file of the import's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "kstimp/file_info.h"

namespace kstimp {

// The names a packet is made of, as the door asks for them; the archive
// itself last.
inline constexpr std::array<std::string_view, 8> kPacketFiles = {
    "NEWSLINE.KST", "MONYLINE.KST", "SPRTLINE.KST", "LIFELINE.KST", "WTHRLINE.KST", "MOVIES", "BOXOFF", "KESTREL.ZIP"};
inline constexpr std::string_view kNewsLine = "NEWSLINE.KST";
inline constexpr std::string_view kArchive = "KESTREL.ZIP";
// The work directory inside each slot, out of the callers' sight (the
// door never lists dot names), and what in it says it is whole.
inline constexpr const char* kStage = ".kstimp";
inline constexpr const char* kManifest = ".manifest";

std::string Upper(std::string_view name);
bool IsPacketFile(std::string_view upperName);

// The entries of the directory fd, "." and ".." left out, sorted.
std::vector<std::string> ListDirectory(int dirFd);

// The entry of dirFd the door would read for name: the exact name, else
// the smallest of its other cases; empty when there is none.
std::string FindAnyCase(int dirFd, std::string_view name);

// Opens dirFd/name for reading: no link followed, no wait on a FIFO. The
// descriptor and what fstat says of it; invalid with errno (ELOOP for a
// link) when it cannot be opened.
struct Opened {
    UniqueFd fd;
    FileInfo info{};
};
Opened OpenNoFollow(int dirFd, const std::string& name);

// A new file dirFd/name, created here (O_EXCL, never through a link),
// mode 0644 less the umask; for reading and writing. Invalid with errno.
UniqueFd CreateNew(int dirFd, const std::string& name);

// Copies what is left to read of from into to, at most limit bytes: the
// count copied, limit + 1 when there was more, or -1 with errno on a read
// or write error.
long long CopyBytes(int from, int to, long long limit);

// The whole of a small file of the import's own (a manifest, a journal),
// or nothing when it is missing or not a regular file.
std::optional<std::string> ReadSmallFile(int dirFd, const char* name, std::size_t limit = 4096);

// Writes text as dirFd/name: a new temporary beside it, synced, then
// renamed over it. False with errno.
bool ReplaceFile(int dirFd, const char* name, std::string_view text);

// A slot's stage: made new (mode 0700, this user's), opened, or removed.
// Removal takes only a stage of this user's (files only, none followed);
// a link or file planted under the name is removed as itself. False with
// errno (EPERM for a stage that is someone else's).
UniqueFd MakeStage(int slotFd);
UniqueFd OpenStage(int slotFd);
bool RemoveStage(int slotFd);

// Whether dirFd/name is there, as itself (a link counts).
bool Exists(int dirFd, const std::string& name);
// lstat of dirFd/name, or nothing.
std::optional<FileInfo> StatNoFollow(int dirFd, const std::string& name);

}   // namespace kstimp
