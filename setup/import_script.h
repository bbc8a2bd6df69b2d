// The import script: moves a new day's KESTREL.ZIP into today's packet
// directory after shifting the kept packets one slot older.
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

// Why a script for these slots would lose packets, or empty when it would
// not: a slot that is the door directory (relative slots count from there,
// where the script runs) or the same directory as another slot.
std::string DirectoryClash(const ReaderConfig& config, std::string_view doorDirectory);

// The same for the incoming directory: the door directory or one of the
// slots would have its files shifted away or the archive moved onto itself.
std::string IncomingClash(const ReaderConfig& config, std::string_view doorDirectory,
                          std::string_view incoming);

// Where KSTIMP.SH unpacks and checks the new packet: beside today's slot,
// on the same file system, so that moving it in is only renames.
std::string StagingDirectory(const ReaderConfig& config);

// A path as one shell word that nothing in it can change: single quotes,
// a quote inside written as '\'', and "./" before a leading "-" so that no
// command takes it for an option.
std::string ShellWord(std::string_view path);
