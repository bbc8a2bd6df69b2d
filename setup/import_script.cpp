/*
 * Builds the text of the import script in its three kinds and checks that the directories it will
 * work on do not get in each other's way. MakeImportScript picks the builder: the DOS batch shifts
 * the kept packets itself, while the shell and cmd.exe scripts hand the incoming directory to
 * kstimp, with their paths quoted by ShellWord or CmdWord. The clash checks compare places rather
 * than spellings, so both sides go through Resolved first, and they answer with a message that is
 * empty when nothing clashes. Scripts are returned as pieces of text; no file is written here.
 */
#include "setup/import_script.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "setup/setup.h"

namespace {

std::string Slot(const ReaderConfig& config, int slot) { return FieldText(config.packetDirs[slot]); }

// Runs snprintf twice, first just to measure, so a path of any length fits. The views are copied
// because %s needs terminated text. A format with a single %s ignores b. Paths go in as arguments,
// so a '%' inside one is not read as a conversion.
std::string Format(const char* format, std::string_view a, std::string_view b = {}) {
    std::string first(a), second(b);
    int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
    // One byte more than the measured length, for the terminator snprintf writes; pop_back takes
    // it off again.
    std::string text(std::size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
    text.pop_back();
    return text;
}

// Where a directory really is: relative ones count from the door directory
// (the script goes there first), links and ".." resolved as far as the
// directory exists.
std::filesystem::path Resolved(std::string_view doorDirectory, std::string path) {
    namespace fs = std::filesystem;
    const char separator = char(fs::path::preferred_separator);
    while (path.size() > 1 && (path.back() == '/' || path.back() == separator)) {
        path.pop_back();
    }
    std::error_code error;
    fs::path full(path);
    if (full.is_relative()) {
        // The door directory may be empty, which stands for the current directory, or be relative
        // itself, so base is settled first. An empty path then comes out as the door directory.
        fs::path base = doorDirectory.empty() ? fs::current_path(error) : fs::path(doorDirectory);
        if (base.is_relative()) {
            base = fs::current_path(error) / base;
        }
        full = base / full;
    }
    // weakly_canonical follows links in the part that exists and merely tidies the rest, so a
    // directory not made yet can be compared too. On an error the unresolved path serves instead.
    fs::path resolved = fs::weakly_canonical(full, error);
    if (error) {
        resolved = full;
    }
    resolved = resolved.lexically_normal();
    // lexically_normal keeps a trailing separator, and "/bbs/day0/" would not equal "/bbs/day0",
    // so it has to come off before paths are compared.
    std::string text = resolved.string();
    // A root keeps its separator ("/", "C:\\").
    while (text.size() > 1 && (text.back() == '/' || text.back() == separator) &&
           fs::path(text) != fs::path(text).root_path()) {
        text.pop_back();
    }
    return text;
}

// With kept at 3 the batch empties slot 2, moves slot 1 to 2 and slot 0 to 1, then puts the
// archive in slot 0 and unpacks it. The oldest goes first, as the other order would carry today's
// files on through the slots. With kept at 1 there is a delete and no move. Slots are joined
// straight to file names, so they must already end in a separator, and kept must be at least 1.
std::vector<std::string> DosBatch(const ReaderConfig& config, std::string incoming, int kept) {
    if (incoming.empty() || incoming.back() != '\\') {
        incoming.push_back('\\');
    }
    std::vector<std::string> parts;
    parts.push_back("@echo off\r\n");
    // With no new archive waiting, the batch leaves before the delete and the moves.
    parts.push_back(Format("\r\nif not exist %sKESTREL.ZIP goto end\r\n\r\n", incoming));
    // The piped y answers the question del asks before it deletes *.*.
    parts.push_back(Format("echo y|del %s*.*\r\n\r\n", Slot(config, kept - 1)));
    for (int k = kept - 2; k >= 0; --k) {
        parts.push_back(Format("move /y %s*.* %s\r\n", Slot(config, k), Slot(config, k + 1)));
    }
    parts.push_back(Format("\r\nmove /y %sKESTREL.ZIP %s\r\n", incoming, Slot(config, 0)));
    parts.push_back(Format("PKUNZIP %skestrel.zip %s\r\n", Slot(config, 0), Slot(config, 0)));
    parts.push_back("\r\n:end\r\n");
    return parts;
}

// What the script calls a slot in its messages.
std::string SlotName(int slot) {
    return slot == 0 ? std::string("today's packets") : "packets " + std::to_string(slot) + " days old";
}

// The script cron runs: kstimp does the work, with the directory the
// script really lies in as the door directory, so that it finds the
// record (and the slots in it) from cron's working directory too.
std::vector<std::string> PosixShell(std::string incoming, std::string_view importProgram) {
    if (incoming.empty() || incoming.back() != '/') {
        incoming.push_back('/');
    }
    // The last piece uses exec: kstimp replaces the shell, so its exit status becomes the script's
    // own.
    std::vector<std::string> parts;
    parts.push_back(
        "#!/bin/sh\n"
        "# Written by Kestrel News Reader Setup: run it when a new KESTREL.ZIP\n"
        "# may have arrived. kstimp does the import (see kstimp(1)): the new day\n"
        "# into today's directory and every kept day one directory older, as\n"
        "# KSTREAD.CFG beside this script sets them, or nothing changed and the\n"
        "# archive still waiting. Links to this script are followed to it.\n");
    // A '$' in a directory's name is part of the name: shellcheck's note
    // that single quotes keep it from expanding is what is meant.
    parts.push_back("# shellcheck disable=SC2016\nexec " + ShellWord(importProgram) + " --script \"$0\" -- " +
                    ShellWord(incoming) + "\n");
    return parts;
}

// The command file the Task Scheduler runs: kstimp.exe with the same
// arguments as the shell script's, "%~f0" being this file's full path,
// and its exit code handed on to the scheduler.
std::vector<std::string> WindowsCmd(std::string incoming, std::string_view importProgram) {
    if (incoming.empty() || (incoming.back() != '\\' && incoming.back() != '/')) {
        incoming.push_back('\\');
    }
    std::vector<std::string> parts;
    parts.push_back(
        "@echo off\r\n"
        "rem Written by Kestrel News Reader Setup: run it when a new KESTREL.ZIP\r\n"
        "rem may have arrived. kstimp does the import: the new day into today's\r\n"
        "rem directory and every kept day one directory older, as KSTREAD.CFG\r\n"
        "rem beside this file sets them, or nothing changed and the archive\r\n"
        "rem still waiting.\r\n"
        "setlocal DisableDelayedExpansion\r\n");
    // The exit stands on its own line because cmd.exe expands %ERRORLEVEL% when it reads a line;
    // on kstimp's line it would give the value from before the run.
    parts.push_back(CmdWord(importProgram) + " --script \"%~f0\" -- " + CmdWord(incoming) +
                    "\r\nexit /b %ERRORLEVEL%\r\n");
    return parts;
}

}   // namespace

std::string_view ImportScriptName(ImportScriptKind kind) {
    switch (kind) {
        case ImportScriptKind::dosBatch:
            return "KSTIMP.BAT";
        case ImportScriptKind::windowsCmd:
            return "KSTIMP.CMD";
        case ImportScriptKind::posixShell:
            break;
    }
    return "KSTIMP.SH";
}

bool CmdQuotable(std::string_view path) {
    for (char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // accented names would be refused as control characters.
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string CmdWord(std::string_view path) {
    std::string word = "\"";
    for (char c : path) {
        word.push_back(c);
        if (c == '%') {
            word.push_back('%');
        }
    }
    for (std::size_t i = path.size(); i > 0 && path[i - 1] == '\\'; --i) {
        word.push_back('\\');
    }
    return word + "\"";
}

std::string ShellWord(std::string_view path) {
    std::string word = "'";
    if (!path.empty() && path.front() == '-') {
        word += "./";
    }
    for (char c : path) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            word += "'\\''";
        } else {
            word.push_back(c);
        }
    }
    return word + "'";
}

namespace {

// Whether path is below (not at) directory.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
    const char separator = char(std::filesystem::path::preferred_separator);
    const std::string inner = path.string();
    std::string outer = directory.string();
    // The separator keeps /bbs/day10 from counting as inside /bbs/day1. A root already ends in one
    // and gets no second.
    if (outer.empty() || outer.back() != separator) {
        outer.push_back(separator);
    }
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

}   // namespace

// Slots 0 to before - 1 are the ones compared, so a caller passing slot for both meets each pair
// once, from the later slot. An empty slot resolves to the door directory and is reported as that.
std::string SlotClash(const ReaderConfig& config, std::string_view doorDirectory, int slot, int before) {
    const auto door = Resolved(doorDirectory, ".");
    const auto here = Resolved(doorDirectory, Slot(config, slot));
    const std::string name = SlotName(slot);
    // Tested ahead of the others because the root also holds the door directory, and the message
    // would then be less exact.
    if (here == here.root_path()) {
        return "The directory of " + name + " is the root directory";
    }
    if (here == door) {
        return "The directory of " + name + " is the door directory";
    }
    if (Inside(door, here)) {
        return "The directory of " + name + " holds the door directory";
    }
    for (int j = 0; j < before; ++j) {
        const auto other = Resolved(doorDirectory, Slot(config, j));
        if (other == here) {
            return "The directories of " + SlotName(j) + " and of " + name + " are the same";
        }
        if (Inside(here, other)) {
            return "The directory of " + name + " is inside the directory of " + SlotName(j);
        }
        if (Inside(other, here)) {
            return "The directory of " + SlotName(j) + " is inside the directory of " + name;
        }
    }
    return {};
}

std::string DirectoryClash(const ReaderConfig& config, std::string_view doorDirectory) {
    for (int k = 0; k < KeptIssues(config); ++k) {
        if (std::string clash = SlotClash(config, doorDirectory, k, k); !clash.empty()) {
            return clash;
        }
    }
    return {};
}

std::string IncomingClash(const ReaderConfig& config, std::string_view doorDirectory, std::string_view incoming) {
    // Resolved on both sides lets a link to a slot, or a relative spelling of it, be recognised as
    // that slot.
    const auto in = Resolved(doorDirectory, std::string(incoming));
    if (in == Resolved(doorDirectory, ".")) {
        return "The incoming directory is the door directory";
    }
    for (int k = 0; k < KeptIssues(config); ++k) {
        if (in == Resolved(doorDirectory, Slot(config, k))) {
            return "The incoming directory is the directory of " + SlotName(k);
        }
    }
    return {};
}

// Slots past KeptIssues are not looked at, so they may stay empty.
int FirstUnsetSlot(const ReaderConfig& config) {
    for (int slot = 0; slot < KeptIssues(config); ++slot) {
        if (Slot(config, slot).empty()) {
            return slot;
        }
    }
    return -1;
}

std::vector<std::string> MakeImportScript(ImportScriptKind kind, const ReaderConfig& config, std::string_view incoming,
                                          std::string_view importProgram) {
    switch (kind) {
        case ImportScriptKind::dosBatch:
            return DosBatch(config, std::string(incoming), KeptIssues(config));
        case ImportScriptKind::windowsCmd:
            return WindowsCmd(std::string(incoming), importProgram);
        case ImportScriptKind::posixShell:
            break;
    }
    return PosixShell(std::string(incoming), importProgram);
}
