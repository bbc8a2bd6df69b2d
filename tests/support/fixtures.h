// Files the end-to-end tests set up: temporary directories, packets,
// KSTREAD.CFG and drop files.
//
//   harness::TempDir dir;
//   harness::MakePacket(dir.File("today"), "DEC 21, 2026");
//   harness::MakePacket(dir.File("old"), "DEC 20, 2026", {.movies = "Film\r\n"});
//   harness::WriteConfig(dir.Path(), {dir.File("today"), dir.File("old")});
//   harness::WriteDoor32Sys(dir.File("DOOR32.SYS"), {.handle = 5});
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ReaderConfig;

namespace harness {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name (nothing is created).
    std::string File(std::string_view name) const;

private:
    std::string path_;
};

// Writes the bytes exactly (creating or truncating the file).
bool WriteFile(const std::string& path, std::string_view bytes);
// The whole file; empty when it cannot be read (see FileExists).
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// mkdir -p.
bool MakeDirectories(const std::string& path);
// A directory as packetDirs stores it: with a trailing '/'.
std::string DirSlot(std::string_view directory);

// Whether the shell finds program on PATH (tests of real peers skip
// without it).
bool Installed(const std::string& program);
// What a shell command writes on its standard output.
std::string CommandOutput(const std::string& command);

// Built with AddressSanitizer: slower, and with a runtime of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The five fixed section files, in section order.
inline constexpr const char* kSectionFiles[5] = {"NEWSLINE.KST", "MONYLINE.KST", "SPRTLINE.KST", "LIFELINE.KST",
                                                 "WTHRLINE.KST"};

struct PacketOptions {
    std::optional<std::string> movies{};   // the MOVIES file, bytes as given
    std::optional<std::string> boxoff{};   // the BOXOFF file
    std::optional<std::string> zip{};      // KESTREL.ZIP
    // Replaces the body (everything after the four header lines) of a fixed
    // section, by index 0-4; written as given.
    std::vector<std::pair<int, std::string>> bodies{};
    // Replaces a whole section file, header included, by index 0-4.
    std::vector<std::pair<int, std::string>> wholeFiles{};
    // Leaves a fixed section out, by index 0-4.
    std::vector<int> missing{};
    // "\r\n" (the feed's own) or "\n".
    std::string lineEnd = "\r\n";
};

// The default body of fixed section i: a blank line, a headline and a line
// of story text. Tests look for these on screen.
std::string SectionHeadline(int section);   // e.g. "NEWSLINE HEADLINE"
std::string SectionStory(int section);      // e.g. "Story text of the NewsLine section."

// Creates dir (and its parents) holding the five section files: four header
// lines (the third is dateLine, e.g. "DEC 21, 2026"), then the body.
bool MakePacket(const std::string& dir, std::string_view dateLine, const PacketOptions& options = {});

struct ConfigOptions {
    // Default: the number of slots given.
    std::optional<int> issuesKept{};
    std::optional<int> downloadEnabled{};
    std::optional<int> swapEnabled{};
    std::optional<int> useXmsEms{};
    // The read marks' switch. Off unless asked for, although a new record
    // has it on: the screens the tests know are those without marks.
    bool readMarks = false;
    std::optional<std::string> transferCommand{};
    std::optional<std::string> swapDirectory{};
    // Slots get a trailing '/' unless they have one or are empty.
    bool appendSeparator = true;
    // Last word on any field.
    std::function<void(ReaderConfig&)> edit{};
};

// Writes dir/KSTREAD.CFG: the new record, the slots (at most five) and the
// changes asked for.
bool WriteConfig(const std::string& dir, const std::vector<std::string>& slots, const ConfigOptions& options = {});

// What the drop files say about the caller.
struct DropInfo {
    int commType = 2;    // DOOR32.SYS: 0 local, 1 serial, 2 telnet
    int handle = 5;      // socket descriptor or COM handle
    long baud = 38400;   // 0 = local
    std::string bbsName = "Test BBS 1.0";
    int userRecord = 1;
    std::string realName = "Test Caller";
    std::string alias = "Tester";
    int security = 10;
    int minutesLeft = 60;
    int emulation = 1;   // 0 ASCII, 1 ANSI, 3 RIP
    int node = 1;
    int comPort = 1;       // DOOR.SYS line 1 (COM0: when baud is 0)
    int pageLength = 24;   // DOOR.SYS line 21
    std::string lineEnd = "\r\n";
};

// The 11-line DOOR32.SYS.
bool WriteDoor32Sys(const std::string& path, const DropInfo& info = {});
// The 52-line DOOR.SYS (graphics line from emulation: NG, GR or RIP).
bool WriteDoorSys(const std::string& path, const DropInfo& info = {});

}   // namespace harness
