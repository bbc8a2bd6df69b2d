// The packet store: which slots hold a packet, each packet's date, and which
// optional sections the packet being read has.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/full_io.h"
#include "common/no_case.h"
#include "common/share_open.h"
#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/spawn.h"
#include "door/screens.h"

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr std::string_view kNewsLineFile = "NEWSLINE.KST";
constexpr std::string_view kMoviesFile = "MOVIES";
constexpr std::string_view kBoxofficeFile = "BOXOFF";
constexpr std::string_view kNoPackets = "No packets found, notify sysop.  Program aborted.\r\n";
constexpr std::string_view kPressAnyKey = "Press any key.";
// When the store could not be looked at, for a cause that is not the packets'.
constexpr const char* kStoreUnreadable = "The packets cannot be read (%s), notify sysop.  Program aborted.\r\n";

constexpr int kSlots = 5;

// The date is on the third line; a NewsLine file is never read past the
// bytes a section load would read of it, however long (or endless) it is.
constexpr std::size_t kDateSearchLimit = 40000;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfText = 0x1A;  // Ctrl-Z

// The first bytes of an open file read as text, one character at a time,
// through a small buffer: the date is near the top, and what follows it is
// read only as far as the comma search goes.
class BoundedText {
public:
    explicit BoundedText(int fd) : fd_(fd) {}
    // Next character (0..255), or -1 once the text is over.
    int GetChar() {
        for (;;) {
            while (pos_ < length_) {
                const auto c = static_cast<uint8_t>(buffer_[pos_++]);
                if (c == kCarriageReturn) continue;
                if (c == kEndOfText) {
                    over_ = true;
                    length_ = pos_;
                    return -1;
                }
                return c;
            }
            if (!Refill()) return -1;
        }
    }

private:
    bool Refill() {
        if (over_ || taken_ >= kDateSearchLimit) return false;
        const std::size_t want = std::min(sizeof buffer_, kDateSearchLimit - taken_);
        length_ = ReadFileBytes(fd_, buffer_, want);
        pos_ = 0;
        taken_ += length_;
        // A short count is the end of the file, or a read error.
        if (length_ < want) over_ = true;
        return length_ > 0;
    }

    int fd_;
    char buffer_[512];
    std::size_t length_ = 0;
    std::size_t pos_ = 0;
    std::size_t taken_ = 0;
    bool over_ = false;
};

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The date of the third line of an open NewsLine file, or false. Every read
// that finds the text over before the date is whole gives no date.
bool ParsePacketDate(BoundedText& text, char out[11]) {
    int c = 0;
    for (int lineFeeds = 0; lineFeeds < 2;) {
        if ((c = text.GetChar()) < 0) return false;
        if (c == '\n') ++lineFeeds;
    }

    char token[3];
    for (char& t : token) {
        if ((c = text.GetChar()) < 0) return false;
        t = static_cast<char>(c);
    }
    int month = 0;
    for (std::size_t i = 0; i < kMonths.size() && month == 0; ++i) {
        if (nocase::Equals(std::string_view(token, 3), kMonths[i])) month = static_cast<int>(i) + 1;
    }
    if (month == 0) return false;

    do {
        if ((c = text.GetChar()) < 0) return false;
    } while (!IsDigit(c) && c != '\n');

    int day = 0;
    for (int taken = 0; IsDigit(c) && taken < 2; ++taken) {
        day = day * 10 + (c - '0');
        if ((c = text.GetChar()) < 0) return false;
    }
    if (day == 0) return false;

    // The first comma from here on, on this line or a later one.
    while (c != ',') {
        if ((c = text.GetChar()) < 0) return false;
    }
    do {
        if ((c = text.GetChar()) < 0) return false;
    } while (!IsDigit(c) && c != '\n');

    char year[5] = {};
    for (int taken = 0; IsDigit(c) && taken < 4; ++taken) {
        year[taken] = static_cast<char>(c);
        if ((c = text.GetChar()) < 0) return false;
    }

    // Month 1..12 and day 1..99, each as two digits with a leading zero.
    const char date[] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '/',
                         static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10), '/'};
    std::memcpy(out, date, sizeof date);
    std::memcpy(out + sizeof date, year, sizeof year);
    return true;
}

std::string_view SlotDirectory(int16_t slot) {
    const char* dir = readerConfig.packetDirs[slot];
    return std::string_view(dir, strnlen(dir, sizeof readerConfig.packetDirs[slot]));
}

// An ordinary file: a regular file whose name does not start with a dot.
bool IsOrdinaryFile(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string_view base = slash == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(slash + 1);
    if (base.empty() || base.front() == '.') return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FilePresent(std::string_view fileName) {
    return IsOrdinaryFile(PacketFilePath(packets.currentPacket, fileName));
}

}  // namespace

std::string PacketFilePath(int16_t slot, std::string_view fileName) {
    std::string exact(SlotDirectory(slot));
    exact.append(fileName);
    struct stat info {};
    if (::lstat(exact.c_str(), &info) == 0) return exact;

    // The slot string may run into the name, so split the path, not the slot.
    std::size_t slash = exact.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : exact.substr(0, slash + 1);
    std::string_view base = slash == std::string::npos ? std::string_view(exact)
                                                       : std::string_view(exact).substr(slash + 1);
    // Of several names that differ only in case, the smallest.
    const std::string best = nocase::FindInDirectory(directory, base);
    return best.empty() ? exact : directory + best;
}

int OpenPacketFile(const std::string& path) {
    // Only a regular file is read, where O_NONBLOCK changes nothing: it
    // stays (the open sets it against a FIFO), two fcntl calls fewer a file.
    UniqueFd fd(OpenWithRetry(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd.Valid()) return -1;
    // Asked of the open descriptor, so a name swapped meanwhile cannot slip
    // a device, a FIFO or a directory past the check.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fd.Reset();
        errno = EINVAL;
        return -1;
    }
    return fd.Release();
}

int OpenSlotFile(int16_t slot, std::string_view fileName) {
    std::string exact(SlotDirectory(slot));
    exact.append(fileName);
    const int fd = OpenPacketFile(exact);
    if (fd >= 0 || errno != ENOENT) return fd;
    const std::string found = PacketFilePath(slot, fileName);
    if (found == exact) {
        errno = ENOENT;
        return -1;
    }
    return OpenPacketFile(found);
}

std::size_t ReadFileBytes(int fd, char* buffer, std::size_t capacity) {
    // A short count is the end of the file, or a read error: the text ends there.
    return ReadFully(fd, reinterpret_cast<uint8_t*>(buffer), capacity);
}

namespace {
// Why the last ReadPacketDate found no date, when the system said why.
int dateError = 0;

// Causes that are the system's or the sysop's, not a missing packet.
bool StoreUnreadable(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EACCES;
}
}  // namespace

void ReadPacketDate(int16_t slot, char out[11]) {
    out[0] = '\0';
    dateError = 0;
    UniqueFd fd(OpenSlotFile(slot, kNewsLineFile));
    if (!fd.Valid()) {
        dateError = errno;
        return;
    }
    BoundedText text(fd.Get());
    if (!ParsePacketDate(text, out)) out[0] = '\0';
}

void ScanPackets() {
    // A damaged issuesKept never takes the scan past the fifth slot; zero or
    // less finds nothing.
    int16_t slots = readerConfig.issuesKept > kSlots ? int16_t{kSlots} : readerConfig.issuesKept;
    int16_t found = 0;
    int firstError = 0;
    for (int16_t slot = 0; slot < slots; ++slot) {
        ReadPacketDate(slot, packets.packetDates[slot]);
        if (packets.packetDates[slot][0] == '\0') {
            if (slot == 0) firstError = dateError;
            break;
        }
        ++found;
    }
    if (found == 0 && StoreUnreadable(firstError)) {
        // Out of descriptors or memory, or denied: the packets may be fine.
        char line[160];
        std::snprintf(line, sizeof line, kStoreUnreadable, std::strerror(firstError));
        const int log = SysopErrorFd();
        if (log >= 0) {
            const std::string text = std::string("kstread: today's packet cannot be read: ") +
                                     std::strerror(firstError) + "\n";
            [[maybe_unused]] ssize_t n = ::write(log, text.data(), text.size());
        }
        DoorDisplay(line);
        DoorDisplay(kPressAnyKey);
        DoorGetKey(true);
        DoorExit(1, false);
    }
    if (found == 0) {
        DoorDisplay(kNoPackets);
        DoorDisplay(kPressAnyKey);
        DoorGetKey(true);
        DoorExit(1, false);
    }
    packets.packetCount = found;
    readerConfig.issuesKept = found;
}

void ProbeSections() {
    int16_t code = FilePresent(kMoviesFile) ? 6 : 7;
    if (FilePresent(kBoxofficeFile)) {
        ++code;
    } else if (code == 7) {
        code = 5;
    }
    packets.sectionCount = code;
}
