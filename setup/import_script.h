// The import script: moves a new day's KESTREL.ZIP into today's packet
// directory after shifting the kept packets one slot older. On POSIX it
// runs as a transaction: claimed, unpacked aside, then each slot switched
// in a journaled step, so that a killed run is finished by the next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/reader_config.h"

enum class ImportScriptKind {
    dosBatch,    // KSTIMP.BAT for COMMAND.COM and PKUNZIP
    posixShell,  // KSTIMP.SH for /bin/sh and Info-ZIP unzip
};

#ifdef _WIN32
inline constexpr ImportScriptKind kPlatformImportScript = ImportScriptKind::dosBatch;
#else
inline constexpr ImportScriptKind kPlatformImportScript = ImportScriptKind::posixShell;
#endif

std::string_view ImportScriptName(ImportScriptKind kind);

// The script's seven parts in order (part 4 as one piece per move), for the
// kept slots 0..N-1 and the incoming directory as typed (its separator is
// added when missing). Every slot used must be set: see FirstUnsetSlot.
std::vector<std::string> MakeImportScript(ImportScriptKind kind, const ReaderConfig& config,
                                          std::string_view incoming);

// The first kept slot that is empty, or -1. A script line with an empty
// slot would act on whatever directory is current when it runs.
int FirstUnsetSlot(const ReaderConfig& config);

// Why slot `slot` cannot be a packet directory, or empty when it can: the
// root, the door directory or one above it (relative slots count from the
// door directory, where the script runs), or a directory that is, holds or
// lies inside one of the slots before it. Links are followed as far as the
// directories exist.
std::string SlotClash(const ReaderConfig& config, std::string_view doorDirectory, int slot, int before);

// The first such clash among the kept slots, or empty.
std::string DirectoryClash(const ReaderConfig& config, std::string_view doorDirectory);

// The same for the incoming directory: the door directory or one of the
// slots would have its files shifted away or the archive moved onto itself.
std::string IncomingClash(const ReaderConfig& config, std::string_view doorDirectory,
                          std::string_view incoming);

// A path as one shell word that nothing in it can change: single quotes,
// a quote inside written as '\'', and "./" before a leading "-" so that no
// command takes it for an option.
std::string ShellWord(std::string_view path);
