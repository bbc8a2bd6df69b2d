#include "setup/import_script.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "setup/setup.h"

namespace {

std::string Slot(const ReaderConfig& config, int slot) {
    return FieldText(config.packetDirs[slot]);
}

// A slot as the shell script uses it: always ending in '/', so that a glob
// on it takes the slot's files (not the ones beside it) and a name added to
// it lands inside it.
std::string ShellSlot(const ReaderConfig& config, int slot) {
    std::string path = Slot(config, slot);
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

std::string Format(const char* format, std::string_view a, std::string_view b = {}) {
    std::string first(a), second(b);
    int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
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
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::error_code error;
    fs::path full(path);
    if (full.is_relative()) {
        fs::path base = doorDirectory.empty() ? fs::current_path(error) : fs::path(doorDirectory);
        if (base.is_relative()) {
            base = fs::current_path(error) / base;
        }
        full = base / full;
    }
    fs::path resolved = fs::weakly_canonical(full, error);
    if (error) {
        resolved = full;
    }
    resolved = resolved.lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> DosBatch(const ReaderConfig& config, std::string incoming, int kept) {
    if (incoming.empty() || incoming.back() != '\\') {
        incoming.push_back('\\');
    }
    std::vector<std::string> parts;
    parts.push_back("@echo off\r\n");
    parts.push_back(Format("\r\nif not exist %sKESTREL.ZIP goto end\r\n\r\n", incoming));
    parts.push_back(Format("echo y|del %s*.*\r\n\r\n", Slot(config, kept - 1)));
    for (int k = kept - 2; k >= 0; --k) {
        parts.push_back(Format("move /y %s*.* %s\r\n", Slot(config, k), Slot(config, k + 1)));
    }
    parts.push_back(Format("\r\nmove /y %sKESTREL.ZIP %s\r\n", incoming, Slot(config, 0)));
    parts.push_back(Format("PKUNZIP %skestrel.zip %s\r\n", Slot(config, 0), Slot(config, 0)));
    parts.push_back("\r\n:end\r\n");
    return parts;
}

// DOS's "*.*" takes the files of a directory: not its subdirectories and
// not its hidden files. The loops do the same here (a dot-file is hidden),
// and a symbolic link counts as a file.
std::string EachFile(const std::string& directory, const std::string& command) {
    return "for f in " + ShellWord(directory) + "*; do\n"
           "  if [ -f \"$f\" ] || [ -L \"$f\" ]; then " + command + "; fi\n"
           "done\n";
}

// What the script calls a slot in its messages.
std::string SlotName(int slot) {
    return slot == 0 ? std::string("today's packets")
                     : "packets " + std::to_string(slot) + " days old";
}

// The run's preamble: stop at the first failure, work in the script's own
// directory (relative slots are the door directory's, also from cron), and
// one run at a time.
constexpr std::string_view kShellPreamble =
    "#!/bin/sh\n# Written by Kestrel News Reader Setup: run it when a new KESTREL.ZIP\n"
    "# may have arrived.\n"
    "set -e\n"
    "unset CDPATH\n"
    "cd -P -- \"$(dirname -- \"$0\")\"\n"
    "door=$(pwd -P)\n"
    "fail() {\n"
    "  echo \"KSTIMP.SH: $*\" >&2\n"
    "  exit 1\n"
    "}\n"
    "where() {\n"
    "  (cd -P -- \"$1\" 2>/dev/null && pwd -P) || fail \"$2 does not exist: nothing imported\"\n"
    "}\n"
    "# A run started while another one works waits for it (flock is released\n"
    "# by the kernel however the other run ends, so no lock is ever stale).\n"
    "command -v flock >/dev/null || fail \"flock (from util-linux) is needed\"\n"
    "exec 9< .\n"
    "flock -w 600 9 || fail \"another import has been running for 10 minutes: nothing done\"\n";

// Every directory resolved and compared with the door's, the incoming one
// and each other, before anything is touched.
std::string ShellDirectoryChecks(const ReaderConfig& config, const std::string& incoming, int kept) {
    std::string text = "\n# Nothing moves until every directory is known to be right.\n";
    text += "in=$(where " + ShellWord(incoming) + " \"the incoming directory\")\n";
    text += "[ -w \"$in\" ] || fail \"the incoming directory is not writable: nothing imported\"\n";
    text += "[ \"$in\" != \"$door\" ] || fail \"the incoming directory is the door directory\"\n";
    for (int k = 0; k < kept; ++k) {
        const std::string name = SlotName(k);
        const std::string var = "s" + std::to_string(k);
        text += var + "=$(where " + ShellWord(ShellSlot(config, k)) + " \"the directory of " + name + "\")\n";
        text += "[ -w \"$" + var + "\" ] || fail \"the directory of " + name +
                " is not writable: nothing imported\"\n";
        text += "[ \"$" + var + "\" != \"$door\" ] || fail \"the directory of " + name +
                " is the door directory\"\n";
        text += "[ \"$" + var + "\" != \"$in\" ] || fail \"the incoming directory is the directory of " +
                name + "\"\n";
        for (int j = 0; j < k; ++j) {
            text += "[ \"$" + var + "\" != \"$s" + std::to_string(j) + "\" ] || fail \"the directories of " +
                    SlotName(j) + " and of " + name + " are the same\"\n";
        }
    }
    return text;
}

// The staging directory, when it is there already, must be none of the
// directories just checked.
std::string ShellStagingGuard(const std::string& stage, int kept) {
    std::string text = "\n# The new packet is unpacked and checked first, beside today's: only\n"
                       "# regular files stay (no links, devices or directories), and it must\n"
                       "# hold a NEWSLINE.KST.\n";
    text += "stage=" + ShellWord(stage) + "\n";
    text += "if [ -d \"$stage\" ] && [ ! -L \"$stage\" ]; then\n"
            "  here=$(where \"$stage\" \"the staging directory\")\n"
            "  for d in \"$door\" \"$in\"";
    for (int k = 0; k < kept; ++k) {
        text += " \"$s" + std::to_string(k) + "\"";
    }
    text += "; do\n"
            "    [ \"$here\" != \"$d\" ] || fail \"the staging directory $stage is in use\"\n"
            "  done\n"
            "fi\n";
    return text;
}

// However the run ends, the staging directory goes; a failed one says the
// new packet still waits. Then a fresh, empty staging directory.
std::string ShellStopTrap(const std::string& incoming) {
    return "stopped() {\n"
           "  status=$?\n"
           "  rm -rf -- \"$stage\"\n"
           "  if [ \"$status\" -ne 0 ] && [ -f " + ShellWord(incoming + "KESTREL.ZIP") + " ]; then\n"
           "    echo \"KSTIMP.SH: stopped; the new KESTREL.ZIP still waits in the incoming directory\" >&2\n"
           "  fi\n"
           "}\n"
           "trap stopped EXIT\n"
           "trap 'exit 1' HUP INT TERM\n"
           "rm -rf -- \"$stage\"\n"
           "mkdir -- \"$stage\"\n";
}

// Unpacked into the staging directory, everything but regular files
// dropped, a NEWSLINE.KST required; the archive itself kept beside them.
std::string ShellUnpackAndSift(const std::string& incoming) {
    std::string text = "unzip -o -qq " + ShellWord(incoming + "KESTREL.ZIP") + " -d \"$stage\"\n";
    text += "news=\n"
            "for f in \"$stage\"/*; do\n"
            "  case ${f##*/} in\n"
            "  [Kk][Ee][Ss][Tt][Rr][Ee][Ll].[Zz][Ii][Pp]) rm -rf -- \"$f\"; continue ;;\n"
            "  esac\n"
            "  if [ -L \"$f\" ] || [ ! -f \"$f\" ]; then\n"
            "    rm -rf -- \"$f\"\n"
            "    continue\n"
            "  fi\n"
            "  case ${f##*/} in\n"
            "  [Nn][Ee][Ww][Ss][Ll][Ii][Nn][Ee].[Kk][Ss][Tt]) news=yes ;;\n"
            "  esac\n"
            "done\n"
            "[ -n \"$news\" ] || fail \"the new KESTREL.ZIP holds no NEWSLINE.KST: nothing imported\"\n";
    text += "cp -- " + ShellWord(incoming + "KESTREL.ZIP") + " \"$stage/KESTREL.ZIP\"\n\n";
    return text;
}

// An incoming archive the same to the byte as today's was imported already
// (a run whose last step, removing it, failed): shifting the slots again
// would only lose the oldest day.
std::string ShellAlreadyImported(const std::string& incoming, const std::string& today) {
    return "if cmp -s -- " + ShellWord(incoming + "KESTREL.ZIP") + " " + ShellWord(today + "KESTREL.ZIP") +
           "; then\n"
           "  echo \"KSTIMP.SH: the incoming KESTREL.ZIP is today's already: nothing imported\" >&2\n"
           "  rm -f -- " + ShellWord(incoming + "KESTREL.ZIP") + " || true\n"
           "  exit 0\n"
           "fi\n";
}

// Every directory resolved and compared before anything is touched, then
// the new packet unpacked and checked in a directory beside today's.
std::string ShellCheckAndStage(const ReaderConfig& config, const std::string& incoming, int kept) {
    return ShellDirectoryChecks(config, incoming, kept) + ShellStagingGuard(StagingDirectory(config), kept) +
           ShellAlreadyImported(incoming, ShellSlot(config, 0)) + ShellStopTrap(incoming) +
           ShellUnpackAndSift(incoming);
}

std::vector<std::string> PosixShell(const ReaderConfig& config, std::string incoming, int kept) {
    if (incoming.empty() || incoming.back() != '/') {
        incoming.push_back('/');
    }
    const std::string today = ShellSlot(config, 0);
    std::vector<std::string> parts;
    parts.push_back(std::string(kShellPreamble));
    parts.push_back("\nif [ -f " + ShellWord(incoming + "KESTREL.ZIP") + " ]; then\n" +
                    ShellCheckAndStage(config, incoming, kept));
    parts.push_back(EachFile(ShellSlot(config, kept - 1), "rm -f -- \"$f\"") + "\n");
    for (int k = kept - 2; k >= 0; --k) {
        parts.push_back(
            EachFile(ShellSlot(config, k), "mv -f -- \"$f\" " + ShellWord(ShellSlot(config, k + 1))));
    }
    // The section files first, then the archive, and the incoming archive
    // goes last: whatever step fails, today's slot holds a readable packet.
    parts.push_back("\nfor f in \"$stage\"/*; do\n"
                    "  [ \"$f\" != \"$stage/KESTREL.ZIP\" ] || continue\n"
                    "  if [ -f \"$f\" ]; then mv -f -- \"$f\" " + ShellWord(today) + "; fi\n"
                    "done\n");
    parts.push_back("mv -f -- \"$stage/KESTREL.ZIP\" " + ShellWord(today + "KESTREL.ZIP") + "\n" +
                    "rm -f -- " + ShellWord(incoming + "KESTREL.ZIP") + "\n");
    parts.push_back("\nfi\n");
    return parts;
}

}  // namespace

std::string_view ImportScriptName(ImportScriptKind kind) {
    return kind == ImportScriptKind::dosBatch ? "KSTIMP.BAT" : "KSTIMP.SH";
}

std::string ShellWord(std::string_view path) {
    std::string word = "'";
    if (!path.empty() && path.front() == '-') {
        word += "./";
    }
    for (char c : path) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word.push_back(c);
        }
    }
    return word + "'";
}

std::string StagingDirectory(const ReaderConfig& config) {
    std::string today = Slot(config, 0);
    while (!today.empty() && today.back() == '/') {
        today.pop_back();
    }
    return today + ".importing";
}

std::string DirectoryClash(const ReaderConfig& config, std::string_view doorDirectory) {
    const int kept = KeptIssues(config);
    const auto door = Resolved(doorDirectory, ".");
    std::vector<std::filesystem::path> slots;
    for (int k = 0; k < kept; ++k) {
        slots.push_back(Resolved(doorDirectory, Slot(config, k)));
        if (slots[k] == door) {
            return "The directory of " + SlotName(k) + " is the door directory";
        }
        for (int j = 0; j < k; ++j) {
            if (slots[j] == slots[k]) {
                return "The directories of " + SlotName(j) + " and of " + SlotName(k) + " are the same";
            }
        }
    }
    return {};
}

std::string IncomingClash(const ReaderConfig& config, std::string_view doorDirectory,
                          std::string_view incoming) {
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

int FirstUnsetSlot(const ReaderConfig& config) {
    for (int slot = 0; slot < KeptIssues(config); ++slot) {
        if (Slot(config, slot).empty()) {
            return slot;
        }
    }
    return -1;
}

std::vector<std::string> MakeImportScript(ImportScriptKind kind, const ReaderConfig& config,
                                          std::string_view incoming) {
    int kept = KeptIssues(config);
    return kind == ImportScriptKind::dosBatch ? DosBatch(config, std::string(incoming), kept)
                                              : PosixShell(config, std::string(incoming), kept);
}
