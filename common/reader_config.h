// KSTREAD.CFG: the one record the door and SETUP share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Stored as 506 bytes, no header: little-endian 16-bit integers, 66-byte
// NUL-terminated CP437 text fields, 36 reserved bytes carried through as
// loaded. The in-memory struct mirrors the fields; EncodeReaderConfig and
// DecodeReaderConfig do the byte layout, so the host's padding and byte
// order never reach the file.
struct ReaderConfig {
    int16_t downloadEnabled;    // offset 0
    int16_t swapEnabled;        // offset 2
    int16_t useXmsEms;          // offset 4
    int16_t issuesKept;         // offset 6
    char packetDirs[5][66];     // offset 8
    char transferCommand[66];   // offset 338
    char swapDirectory[66];     // offset 404
    uint8_t reserved[36];       // offset 470
};

inline constexpr std::size_t kReaderConfigSize = 506;

// The one switch beyond the three: "Mark what is new to each caller", in
// the first reserved byte (offset 470). An old record has zero there and
// reads as off; only 1 is on, so a stray byte never turns it on.
inline constexpr std::size_t kReadMarksByte = 0;
inline bool ReadMarksEnabled(const ReaderConfig& config) { return config.reserved[kReadMarksByte] == 1; }
inline void SetReadMarksEnabled(ReaderConfig& config, bool on) { config.reserved[kReadMarksByte] = on ? 1 : 0; }
inline constexpr const char* kConfigFileName = "KSTREAD.CFG";

// The record SETUP starts from when there is no file.
void NewReaderConfig(ReaderConfig& config);

std::array<uint8_t, kReaderConfigSize> EncodeReaderConfig(const ReaderConfig& config);
// Fills the fields from the first n bytes (n may be short: the fields a short
// buffer does not reach keep the new-record values, zeros for the text).
void DecodeReaderConfig(const uint8_t* bytes, std::size_t n, ReaderConfig& config);

enum class ConfigLoadResult { ok, openFailed, shortFile };

// The door's load: exactly 506 bytes or a failure; a longer file is fine.
ConfigLoadResult LoadReaderConfigForDoor(const char* path, ReaderConfig& config);

// What SETUP's load found at the path: what the save later checks the
// file against, so that a record another program saved meanwhile is not
// overwritten unseen.
struct ConfigFileState {
    enum Kind { missing, loaded, unreadable };
    Kind kind = missing;
    std::string reason;                              // why unreadable: "a FIFO, not a regular file", strerror
    long long size = 0;                              // the file's length when loaded
    std::array<uint8_t, kReaderConfigSize> head{};   // its first bytes
    std::size_t headLength = 0;
};

// SETUP's load: a file that is missing, or that cannot be read (refused
// unless it is a regular file: a FIFO or a device is never waited on), gives
// a new record; a short file fills what it has. Says which of them it was.
ConfigFileState LoadReaderConfigForSetup(const char* path, ReaderConfig& config);

// SETUP's save. Never leaves a truncated or half-written file behind, and
// keeps the file as the sysop set it up: owner, group, mode, hard links,
// ACLs. Where a new file renamed over the old one would be the same in all
// of that, the record goes that way (synced first); otherwise (another
// owner, a read-only directory, links, ACLs) it is written over the old
// one in one write while the deny-all lock keeps every reader out, then
// synced. A symbolic link is followed, a dangling one to the file it names;
// but root follows a link owned by another user only to a file (or, for a
// dangling one, into a directory) that the link's owner owns, as the
// kernel's protected_symlinks rule has it. Anything but a regular file is
// refused.
// Returns false (and leaves the old file byte for byte) when the file
// cannot be opened for writing or the write fails; reason then says why.
bool SaveReaderConfig(const char* path, const ReaderConfig& config, std::string* reason = nullptr);

// The same, only while the file is still what loaded says (checked under
// the deny-all lock): a record that was changed since, made since or that
// could not be read is refused, with reason.
bool SaveReaderConfig(const char* path, const ReaderConfig& config, const ConfigFileState& loaded, std::string* reason);
