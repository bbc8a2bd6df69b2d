// The packet store: which slots hold a packet, each packet's date, and which
// optional sections the packet being read has.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/full_io.h"
#include "common/no_case.h"
#include "common/osdep.h"
#include "common/packet_date.h"
#include "common/share_open.h"
#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/host_log.h"
#include "door/kit/kit_calls.h"
#include "door/screens.h"

namespace {

constexpr std::string_view kNewsLineFile = "NEWSLINE.KST";
constexpr std::string_view kMoviesFile = "MOVIES";
constexpr std::string_view kBoxofficeFile = "BOXOFF";
constexpr std::string_view kNoPackets = "No packets found, notify sysop.  Program aborted.\r\n";
constexpr std::string_view kPressAnyKey = "Press any key.";
// When the store could not be looked at, for a cause that is not the packets'.
constexpr const char* kStoreUnreadable = "The packets cannot be read (%s), notify sysop.  Program aborted.\r\n";

constexpr int kSlots = 5;

std::string_view SlotDirectory(int16_t slot) {
    const char* dir = readerConfig.packetDirs[slot];
    return std::string_view(dir, strnlen(dir, sizeof readerConfig.packetDirs[slot]));
}

// An ordinary file: a regular file whose name does not start with a dot.
bool IsOrdinaryFile(const std::string& path) {
    std::size_t slash = path.find_last_of(osdep::kPathSeparators);
    std::string_view base =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (base.empty() || base.front() == '.') return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FilePresent(std::string_view fileName) { return IsOrdinaryFile(PacketFilePath(packets.currentPacket, fileName)); }

}   // namespace

std::string PacketFilePath(int16_t slot, std::string_view fileName) {
    std::string exact(SlotDirectory(slot));
    exact.append(fileName);
    if (osdep::NameExists(exact.c_str())) return exact;

    // The slot string may run into the name, so split the path, not the slot.
    std::size_t slash = exact.find_last_of(osdep::kPathSeparators);
    std::string directory = slash == std::string::npos ? std::string() : exact.substr(0, slash + 1);
    std::string_view base =
        slash == std::string::npos ? std::string_view(exact) : std::string_view(exact).substr(slash + 1);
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
bool StoreUnreadable(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EACCES; }
}   // namespace

void ReadPacketDate(int16_t slot, char out[11]) {
    out[0] = '\0';
    dateError = 0;
    UniqueFd fd(OpenSlotFile(slot, kNewsLineFile));
    if (!fd.Valid()) {
        dateError = errno;
        return;
    }
    if (!ReadPacketDateText(fd.Get(), out)) out[0] = '\0';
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
        kit::WriteHostLog(kit::CurrentLink(),
                          std::string("kstread: today's packet cannot be read: ") + std::strerror(firstError));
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
