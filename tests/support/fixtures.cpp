// Test files: temporary directories, packets, KSTREAD.CFG, drop files.
#include "tests/support/fixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/reader_config.h"

namespace harness {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSectionNames[5] = {"NewsLine", "MoneyLine", "SportsLine", "LifeLine", "WeatherLine"};
// 65 characters and the closing zero.
constexpr std::size_t kTextField = 66;

// The parameter is `unsigned char` because `toupper` is undefined for negative values, which a
// plain `char` above 127 can be.
std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// Takes the field as an array reference, so only a field of exactly this size compiles. A value of
// 65 characters fits with its closing zero; one of 66 fails the test and leaves the field as it
// was. The rest of the field is zeroed, so no old bytes reach the file.
bool Copy(char (&field)[kTextField], const std::string& value, const char* what) {
    if (value.size() >= kTextField) {
        ADD_FAILURE() << "harness: " << what << " longer than 65 characters: " << value;
        return false;
    }
    std::memset(field, 0, kTextField);
    std::memcpy(field, value.data(), value.size());
    return true;
}

}   // namespace

TempDir::TempDir() {
    char name[] = "/tmp/kestrel-test-XXXXXX";
    // On failure `path_` stays empty, which the destructor takes as nothing to remove.
    if (mkdtemp(name) == nullptr) {
        ADD_FAILURE() << "harness: mkdtemp: " << std::strerror(errno);
        return;
    }
    path_ = name;
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    // The error-code forms are used throughout because an exception leaving a destructor would end
    // the test program.
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) {
        // A test may have left a directory without write permission.
        for (auto it = fs::recursive_directory_iterator(path_, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // An entry gets its permissions before the iterator advances, since advancing is what
            // opens a directory and goes down into it.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path_, error);
    }
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

bool WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check so that an error in writing out the last buffered bytes is seen as
    // well.
    out.close();
    if (!out) {
        ADD_FAILURE() << "harness: cannot write " << path;
        return false;
    }
    return true;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use
// `FileExists` to tell them apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for directories and other kinds of file too, as `stat` succeeds on them.
bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool MakeDirectories(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        ADD_FAILURE() << "harness: cannot make " << path << ": " << error.message();
        return false;
    }
    return true;
}

// "/a" becomes "/a/", "/a/" stays as it is, and an empty slot stays empty so that it does not turn
// into the root directory.
std::string DirSlot(std::string_view directory) {
    std::string slot(directory);
    if (!slot.empty() && slot.back() != '/') {
        slot += '/';
    }
    return slot;
}

bool Installed(const std::string& program) {
    const std::string command = "command -v " + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Returns standard output only. The exit status is dropped, and a pipe that cannot be opened gives
// the same empty string as a command that prints nothing.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Sections count from 0 here, so 2 gives "SPORTSLINE HEADLINE"; the index must be 0 to 4.
std::string SectionHeadline(int section) { return Upper(kSectionNames[section]) + " HEADLINE"; }

std::string SectionStory(int section) {
    return std::string("Story text of the ") + kSectionNames[section] + " section.";
}

// Writes the section files, then the optional extras. For a section, `missing` wins over
// `wholeFiles`, which wins over `bodies`; without any of them it gets the standard head, headline
// and story that `SectionHeadline` and `SectionStory` return, so tests can look for those texts.
bool MakePacket(const std::string& dir, std::string_view dateLine, const PacketOptions& options) {
    if (!MakeDirectories(dir)) {
        return false;
    }
    const std::string& end = options.lineEnd;
    bool ok = true;
    for (int section = 0; section < 5; ++section) {
        if (std::find(options.missing.begin(), options.missing.end(), section) != options.missing.end()) {
            continue;
        }
        std::string text;
        auto whole = std::find_if(options.wholeFiles.begin(), options.wholeFiles.end(),
                                  [section](const auto& entry) { return entry.first == section; });
        // A whole file replaces the head as well, so `dateLine` and `lineEnd` do not affect that
        // section.
        if (whole != options.wholeFiles.end()) {
            text = whole->second;
        } else {
            text = "KESTREL NEWS SERVICE" + end + Upper(kSectionNames[section]) + end + std::string(dateLine) + end +
                   "--------" + end;
            auto body = std::find_if(options.bodies.begin(), options.bodies.end(),
                                     [section](const auto& entry) { return entry.first == section; });
            // A given body follows the dashes directly, while the default one begins with an empty
            // line. A test that wants that gap has to include it in its body.
            if (body != options.bodies.end()) {
                text += body->second;
            } else {
                text += end + SectionHeadline(section) + end + SectionStory(section) + end;
            }
        }
        // `&=` keeps going after a failure, so the remaining files are still written and each
        // failure is reported.
        ok &= WriteFile(dir + "/" + kSectionFiles[section], text);
    }
    if (options.movies) ok &= WriteFile(dir + "/MOVIES", *options.movies);
    if (options.boxoff) ok &= WriteFile(dir + "/BOXOFF", *options.boxoff);
    if (options.zip) ok &= WriteFile(dir + "/KESTREL.ZIP", *options.zip);
    return ok;
}

// Starts from a new record and changes only what the options name, apart from the issue count and
// the read marks, which are always set. Nothing is written if a text did not fit its field.
bool WriteConfig(const std::string& dir, const std::vector<std::string>& slots, const ConfigOptions& options) {
    if (slots.size() > 5) {
        ADD_FAILURE() << "harness: KSTREAD.CFG has five packet slots, " << slots.size() << " given";
        return false;
    }
    ReaderConfig config;
    NewReaderConfig(config);
    // Without an explicit count, as many issues are kept as there are slots: three directories
    // give 3, and none gives 0. The number is not limited to a range, so a test can write an
    // invalid one.
    config.issuesKept = static_cast<int16_t>(options.issuesKept.value_or(static_cast<int>(slots.size())));
    if (options.downloadEnabled) config.downloadEnabled = static_cast<int16_t>(*options.downloadEnabled);
    if (options.swapEnabled) config.swapEnabled = static_cast<int16_t>(*options.swapEnabled);
    if (options.useXmsEms) config.useXmsEms = static_cast<int16_t>(*options.useXmsEms);
    SetReadMarksEnabled(config, options.readMarks);
    bool ok = true;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ok &= Copy(config.packetDirs[i], options.appendSeparator ? DirSlot(slots[i]) : slots[i], "packet directory");
    }
    if (options.transferCommand) ok &= Copy(config.transferCommand, *options.transferCommand, "transfer command");
    if (options.swapDirectory) ok &= Copy(config.swapDirectory, *options.swapDirectory, "swap directory");
    // Runs after the other settings, so a test's own edit has the last word before the record is
    // encoded.
    if (options.edit) options.edit(config);
    if (!ok) {
        return false;
    }
    const auto bytes = EncodeReaderConfig(config);
    return WriteFile(dir + "/" + kConfigFileName,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The format is positional: a value is known only by its line number, so the order of this list
// must not change. `lineEnd` also follows the last line.
bool WriteDoor32Sys(const std::string& path, const DropInfo& info) {
    const std::string lines[] = {
        std::to_string(info.commType),
        std::to_string(info.handle),
        std::to_string(info.baud),
        info.bbsName,
        std::to_string(info.userRecord),
        info.realName,
        info.alias,
        std::to_string(info.security),
        std::to_string(info.minutesLeft),
        std::to_string(info.emulation),
        std::to_string(info.node),
    };
    std::string text;
    for (const auto& line : lines) text += line + info.lineEnd;
    return WriteFile(path, text);
}

bool WriteDoorSys(const std::string& path, const DropInfo& info) {
    // A baud rate of 0 stands for a local session, which makes the port line "COM0:" whatever
    // `comPort` says.
    const bool local = info.baud == 0;
    // Emulation 0 gives "NG", 3 gives "RIP", and any other value falls to "GR".
    const char* graphics = info.emulation == 0 ? "NG" : info.emulation == 3 ? "RIP" : "GR";
    const std::string baud = std::to_string(info.baud);
    const std::string lines[52] = {
        local ? "COM0:" : "COM" + std::to_string(info.comPort) + ":",   // 1 port
        baud,                                                           // 2 baud
        "8",                                                            // 3 data bits
        std::to_string(info.node),                                      // 4 node
        baud,                                                           // 5 DTE rate
        "Y",
        "Y",
        "Y",
        "Y",               // 6-9 screen, printer, page bell, caller alarm
        info.realName,     // 10 full name
        "Testville, TS",   // 11 city
        "555-555-0100",
        "555-555-0101",                          // 12-13 phones
        "",                                      // 14 password
        std::to_string(info.security),           // 15 security level
        "1",                                     // 16 times on
        "01/01/26",                              // 17 last call date
        std::to_string(info.minutesLeft * 60),   // 18 seconds left
        std::to_string(info.minutesLeft),        // 19 minutes left
        graphics,                                // 20 graphics
        std::to_string(info.pageLength),         // 21 page length
        "N",                                     // 22 expert mode
        "1",
        "1",                               // 23-24 conferences
        "12/31/99",                        // 25 expiry date
        std::to_string(info.userRecord),   // 26 user record
        "Z",                               // 27 default protocol
        "0",
        "0",
        "0",
        "9999",       // 28-31 uploads, downloads, daily K, daily limit
        "01/01/70",   // 32 birth date
        "/tmp/",
        "/tmp/",      // 33-34 main and general directories
        "Sysop",      // 35 sysop name
        info.alias,   // 36 alias
        "00:00",      // 37 event time
        "Y",
        "Y",
        "Y",          // 38-40 error correcting, ANSI, record locking
        "7",          // 41 default colour
        "0",          // 42 time credits
        "01/01/26",   // 43 last new-files scan
        "12:00",
        "12:00",   // 44-45 this call, last call
        "9999",
        "0",
        "0",
        "0",   // 46-49 file and K counters
        "",    // 50 comment
        "0",
        "0",   // 51-52 doors opened, messages left
    };
    std::string text;
    for (const auto& line : lines) text += line + info.lineEnd;
    return WriteFile(path, text);
}

}   // namespace harness
