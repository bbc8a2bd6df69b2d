#include "setup/import_script.h"

#include <cstdio>

#include "setup/setup.h"

namespace {

std::string Slot(const ReaderConfig& config, int slot) {
    return FieldText(config.packetDirs[slot]);
}

std::string Format(const char* format, std::string_view a, std::string_view b = {}) {
    std::string first(a), second(b);
    int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
    std::string text(std::size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
    text.pop_back();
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

std::vector<std::string> PosixShell(const ReaderConfig& config, std::string incoming, int kept) {
    if (incoming.empty() || incoming.back() != '/') {
        incoming.push_back('/');
    }
    const std::string today = Slot(config, 0);
    std::vector<std::string> parts;
    parts.push_back("#!/bin/sh\n# Written by Kestrel News Reader Setup: run it when a new KESTREL.ZIP\n"
                    "# may have arrived.\n");
    parts.push_back("\nif [ -f " + ShellWord(incoming + "KESTREL.ZIP") + " ]; then\n\n");
    parts.push_back(EachFile(Slot(config, kept - 1), "rm -f -- \"$f\"") + "\n");
    for (int k = kept - 2; k >= 0; --k) {
        parts.push_back(EachFile(Slot(config, k), "mv -f -- \"$f\" " + ShellWord(Slot(config, k + 1))));
    }
    parts.push_back("\nmv -f -- " + ShellWord(incoming + "KESTREL.ZIP") + " " +
                    ShellWord(today + "KESTREL.ZIP") + "\n");
    parts.push_back("unzip -o -qq " + ShellWord(today + "KESTREL.ZIP") + " -d " + ShellWord(today) +
                    "\n");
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
