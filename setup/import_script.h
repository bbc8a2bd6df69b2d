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

// A path as one shell word that nothing in it can change: single quotes,
// a quote inside written as '\'', and "./" before a leading "-" so that no
// command takes it for an option.
std::string ShellWord(std::string_view path);
