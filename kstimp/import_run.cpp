#include "kstimp/import_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "common/file_kind.h"
#include "common/full_io.h"
#include "common/osdep.h"
#include "common/packet_date.h"
#include "common/reader_config.h"
#include "common/unique_fd.h"
#include "kstimp/dir_calls.h"
#include "kstimp/fault_points.h"
#include "kstimp/import_signals.h"
#include "kstimp/journal.h"
#include "kstimp/packet_archive.h"
#include "kstimp/slot_files.h"
#include "setup/import_script.h"
#include "setup/setup.h"

namespace kstimp {

namespace {

constexpr const char* kClaim = ".KESTREL.ZIP.importing";
constexpr const char* kRefused = "KESTREL.ZIP.refused";
constexpr const char* kLock = ".KSTIMP.lock";
constexpr int kLockWaitSeconds = 600;
constexpr int kDefaultMaxMb = 64;
constexpr const char* kStillWaits =
    "stopped; nothing changed, the new KESTREL.ZIP still waits in the incoming directory";

void Say(const std::string& text) {
    const std::string line = "kstimp: " + text + "\n";
    WriteFully(STDERR_FILENO, line);
}

void Tell(const std::string& text) {
    const std::string line = "kstimp: " + text + "\n";
    WriteFully(STDOUT_FILENO, line);
}

// How a run stops early: what to say (maybe nothing, for a signal) and
// the exit status.
struct Stop {
    std::string message;
    int status = 1;
};

[[noreturn]] void Die(const std::string& message) { throw Stop{message, 1}; }

std::string SlotName(int slot) {
    return slot == 0 ? std::string("today's packets") : "packets " + std::to_string(slot) + " days old";
}

std::string LowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = char(text[0] - 'A' + 'a');
    }
    return text;
}

// A date as YYYYMMDD for comparing, when its year is one to compare: four
// digits, or two (70-99 are 19xx, 00-69 20xx); else 0.
long DateKey(const std::string& date) {
    if (date.size() < 6 || date[2] != '/' || date[5] != '/') {
        return 0;
    }
    const std::string year = date.substr(6);
    long full = 0;
    if (year.size() == 4) {
        full = std::atol(year.c_str());
    } else if (year.size() == 2) {
        full = std::atol(year.c_str());
        full += full >= 70 ? 1900 : 2000;
    } else {
        return 0;
    }
    return full * 10000 + std::atol(date.substr(0, 2).c_str()) * 100 + std::atol(date.substr(3, 2).c_str());
}

// The host's tomorrow as a DateKey: a packet dated later than that is no
// day of the feed's yet.
long TomorrowKey() {
    const time_t now = osdep::WallClock().tv_sec;
    struct tm day = osdep::LocalTime(now);
    if (const long pinned = TodayOverride(); pinned != 0) {
        day.tm_year = int(pinned / 10000) - 1900;
        day.tm_mon = int(pinned / 100 % 100) - 1;
        day.tm_mday = int(pinned % 100);
    }
    day.tm_mday += 1;
    day.tm_hour = 12;
    ::mktime(&day);
    return long(day.tm_year + 1900) * 10000 + long(day.tm_mon + 1) * 100 + day.tm_mday;
}

// The date of the NEWSLINE.KST in dirFd (any case), or empty.
std::string PacketDateIn(int dirFd) {
    const std::string name = FindAnyCase(dirFd, kNewsLine);
    if (name.empty()) {
        return {};
    }
    const Opened file = OpenNoFollow(dirFd, name);
    char date[11] = {};
    if (!file.fd.Valid() || !S_ISREG(file.info.st_mode) || !ReadPacketDateText(file.fd.Get(), date)) {
        return {};
    }
    return date;
}

// Whether a file may be copied into a slot, where every caller reads it:
// one that everybody may read anyway, or the only name of a file of this
// user's or of the directory's owner (never a second name for somebody
// else's private file).
bool MayPublish(const FileInfo& info, OwnerId directoryOwner) {
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    if (EveryoneReads(info)) {
        return true;
    }
    return info.st_nlink == 1 && (info.st_uid == Me() || info.st_uid == directoryOwner);
}

bool SameBytes(int a, int b) {
    std::vector<uint8_t> left(1 << 16), right(1 << 16);
    for (;;) {
        const std::size_t n = ReadFully(a, left.data(), left.size());
        const std::size_t m = ReadFully(b, right.data(), right.size());
        if (n != m || std::memcmp(left.data(), right.data(), n) != 0) {
            return false;
        }
        if (n < left.size()) {
            return true;
        }
    }
}

std::vector<std::string> ManifestNames(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

class Import {
public:
    explicit Import(const ImportOptions& options) : options_(options) {}
    ~Import() { ReleaseLock(); }

    int Run();

private:
    enum class Phase { idle, prepare, commit };

    bool OpenDoor();
    bool WorkWaits();
    void TakeLock();
    void ReleaseLock();
    void LoadRecord();
    void CheckDirectories();
    void OpenIncoming();
    void OpenSlot(int slot);
    void ReadSizeBound();
    void Resume();
    void CheckJournalCanFinish();
    void OwnStagedFiles(int stageFd);
    void Claim();
    void OpenClaim();
    void NoteOthers();
    void Prepare();
    std::string UnpackProblem(const Unpacked& unpacked);
    bool SamePacket(int stageFd);
    void Decide();
    void Refuse(const std::string& message, bool aside = false);
    void WriteJournal();
    void Step(int slot);
    void Restage(int slot);
    void Switch(int slot);
    void Finish();
    void RemoveClaim();
    int Stopped(const Stop& stop);
    void RollBack();
    void Unclaim();
    void CheckSignal();
    bool Point(const std::string& name);
    std::string SlotStagePath(int slot) const { return slotPaths_[slot] + "/" + kStage; }
    std::string JournalPath() const { return doorPath_ + "/" + kJournal; }

    ImportOptions options_;
    std::string doorPath_;
    UniqueFd door_;
    FileInfo doorInfo_{};
    std::string inPath_;
    UniqueFd in_;
    UniqueFd lock_;
    ReaderConfig config_{};
    int kept_ = 0;
    std::vector<std::string> slotPaths_;
    std::vector<UniqueFd> slots_;
    std::vector<FileInfo> slotInfo_;
    long long limit_ = 0;
    int maxMb_ = kDefaultMaxMb;
    std::string fingerprint_;
    Journal journal_;
    Opened claim_;
    bool claimOpened_ = false;
    Phase phase_ = Phase::idle;
    bool resumed_ = false;
    bool switched_ = false;
    bool refused_ = false;
    bool refuseAside_ = false;
    bool keptAside_ = false;
};

void Import::CheckSignal() {
    if (const int signal = StopSignal(); signal != 0) {
        throw Stop{{}, 128 + signal};
    }
}

bool Import::Point(const std::string& name) {
    const bool fail = FaultAt(name);
    CheckSignal();
    return fail;
}

// ---- where the run works ------------------------------------------------------

bool Import::OpenDoor() {
    doorPath_ = RealPath(options_.door);
    door_.Reset(doorPath_.empty() ? -1 : OpenDirectory(doorPath_));
    if (!door_.Valid() || !StatOf(door_.Get(), doorInfo_)) {
        Say("the door directory " + options_.door + " does not exist: nothing imported");
        return false;
    }
    return true;
}

// Nothing to do unless an earlier run left its work part-way, an archive
// was claimed, or one arrived. Only looked at: nothing is touched.
bool Import::WorkWaits() {
    if (Exists(door_.Get(), kJournal)) {
        return true;
    }
    UniqueFd in(OpenDirectoryAt(door_.Get(), options_.incoming));
    if (!in.Valid()) {
        return false;
    }
    const auto claim = StatNoFollow(in.Get(), kClaim);
    return (claim && S_ISREG(claim->st_mode)) || !FindAnyCase(in.Get(), kArchive).empty();
}

// One run at a time. The lock is a file of the import's own that nobody
// else may open (so nobody else can hold it); a run that ends removes it
// while it holds it, and a run that got it after that tries again on the
// new one.
void Import::TakeLock() {
    const std::string path = doorPath_ + "/" + kLock;
    const int64_t deadline = osdep::MonotonicMs() + int64_t{kLockWaitSeconds} * 1000;
    for (;;) {
        UniqueFd lock(OpenLockFileAt(door_.Get(), kLock));
        FileInfo info{};
        if (!lock.Valid() && errno == EACCES) {
            Die("the door directory is not writable: nothing imported");
        }
        if (!lock.Valid() || !StatOf(lock.Get(), info) || !S_ISREG(info.st_mode) || info.st_uid != Me() ||
            !OnlyOwner(info, 077)) {
            Die("the lock file " + path + " is not the import's own: nothing done; remove it");
        }
        while (!LockNow(lock.Get())) {
            if (errno != EWOULDBLOCK) {
                Die("cannot lock " + path + ": " + std::strerror(errno) + ": nothing done");
            }
            if (osdep::MonotonicMs() >= deadline) {
                Die("another import has been running for 10 minutes: nothing done");
            }
            osdep::SleepMs(50);
            CheckSignal();
        }
        const auto named = StatNoFollow(door_.Get(), kLock);
        if (named && SameFile(*named, info)) {
            lock_ = std::move(lock);
            return;
        }
    }
}

void Import::ReleaseLock() {
    if (lock_.Valid()) {
        RemoveAt(door_.Get(), kLock);
        lock_.Reset();
    }
}

// The slots come from KSTREAD.CFG, the record the door reads them from:
// a regular file of the door directory's owner (or of this user's).
void Import::LoadRecord() {
    const std::string path = doorPath_ + "/" + kConfigFileName;
    const Opened record = OpenNoFollow(door_.Get(), kConfigFileName);
    if (!record.fd.Valid()) {
        Die("cannot read " + path + ": " + (errno == ELOOP ? "it is a link" : std::strerror(errno)) +
            ": nothing imported");
    }
    if (!S_ISREG(record.info.st_mode)) {
        Die("cannot read " + path + ": it is " + NotRegularFile(record.info.st_mode) + ": nothing imported");
    }
    if (record.info.st_uid != Me() && record.info.st_uid != doorInfo_.st_uid) {
        Die(path + " is not the door directory owner's: nothing imported");
    }
    uint8_t bytes[kReaderConfigSize];
    if (ReadFully(record.fd.Get(), bytes, sizeof bytes) != sizeof bytes) {
        Die("cannot read " + path + ": it is too short: nothing imported");
    }
    DecodeReaderConfig(bytes, sizeof bytes, config_);
    kept_ = KeptIssues(config_);
    if (int unset = FirstUnsetSlot(config_); unset >= 0) {
        Die("the directory of " + SlotName(unset) + " is not set in " + path + ": nothing imported");
    }
}

void Import::OpenIncoming() {
    const std::string given = options_.incoming;
    inPath_ = RealPath(!IsAbsolutePath(given) ? doorPath_ + kDirectorySeparator + given : given);
    in_.Reset(inPath_.empty() ? -1 : OpenDirectoryAt(door_.Get(), given));
    FileInfo info{};
    if (!in_.Valid() || !StatOf(in_.Get(), info)) {
        Die("the incoming directory does not exist: nothing imported");
    }
    if (!Writable(in_.Get())) {
        Die("the incoming directory is not writable: nothing imported");
    }
    if (SameFile(info, doorInfo_)) {
        Die("the incoming directory is the door directory");
    }
    if (!Writable(door_.Get())) {
        Die("the door directory is not writable: nothing imported");
    }
}

// Slot k: there, a place that can hold packets (never the root, the door
// directory or above it, the incoming directory, or the same as, inside or
// above another slot), and writable.
void Import::OpenSlot(int slot) {
    const std::string name = SlotName(slot);
    const std::string given = FieldText(config_.packetDirs[slot]);
    const std::string path = RealPath(IsAbsolutePath(given) ? given : doorPath_ + kDirectorySeparator + given);
    UniqueFd fd(path.empty() ? -1 : OpenDirectoryAt(door_.Get(), given));
    FileInfo info{};
    if (!fd.Valid() || !StatOf(fd.Get(), info)) {
        Die("the directory of " + name + " does not exist: nothing imported");
    }
    if (std::string clash = SlotClash(config_, doorPath_, slot, 0); !clash.empty()) {
        Die(LowerFirst(clash));
    }
    FileInfo inInfo{};
    if (path == inPath_ || (StatOf(in_.Get(), inInfo) && SameFile(info, inInfo))) {
        Die("the incoming directory is the directory of " + name);
    }
    if (std::string clash = SlotClash(config_, doorPath_, slot, slot); !clash.empty()) {
        Die(LowerFirst(clash));
    }
    for (int other = 0; other < slot; ++other) {
        if (SameFile(info, slotInfo_[std::size_t(other)])) {
            Die("the directories of " + SlotName(other) + " and of " + name + " are the same");
        }
    }
    if (!Writable(fd.Get())) {
        Die("the directory of " + name + " is not writable: nothing imported");
    }
    slotPaths_.push_back(path);
    slots_.push_back(std::move(fd));
    slotInfo_.push_back(info);
}

void Import::CheckDirectories() {
    OpenIncoming();
    for (int slot = 0; slot < kept_; ++slot) {
        OpenSlot(slot);
    }
    fingerprint_ = Fingerprint(inPath_, slotPaths_);
}

// What the archive may unpack to: 64 MB, or KSTIMP_MAX_MB.
void Import::ReadSizeBound() {
    const char* set = std::getenv("KSTIMP_MAX_MB");
    if (set != nullptr && *set != '\0') {
        const std::string text = set;
        if (text.find_first_not_of("0123456789") != std::string::npos || text[0] == '0') {
            Die("KSTIMP_MAX_MB must be a whole number of megabytes from 1: nothing imported");
        }
        if (text.size() > 6) {
            Die("KSTIMP_MAX_MB is too large: nothing imported");
        }
        maxMb_ = std::atoi(text.c_str());
    }
    limit_ = (long long)maxMb_ * 1048576;
}

// ---- an earlier run's work ---------------------------------------------------

void Import::Resume() {
    const std::string damaged = "the journal " + JournalPath() +
                                " is damaged: nothing done; compare the packet directories by hand, then remove it";
    const auto text = ReadSmallFile(door_.Get(), kJournal);
    if (!text) {
        Die(damaged);
    }
    const auto journal = ParseJournal(*text, kept_);
    if (!journal) {
        Die(damaged);
    }
    if (journal->directories != fingerprint_) {
        Die("the journal " + JournalPath() +
            " was left by a run for other packet directories: nothing done; set them back, or compare them by "
            "hand and remove it");
    }
    journal_ = *journal;
    CheckJournalCanFinish();
    resumed_ = true;
    phase_ = Phase::commit;
    Say(journal_.version == 1 ? "finishing the import an earlier run left part-way (written by the old KSTIMP.SH)"
                              : "finishing the import an earlier run left part-way");
}

// Every step the journal has left must be one that can be done: today's
// new packet still staged, whole, before the first slot moves. A journal
// that cannot be finished is refused with nothing moved.
void Import::CheckJournalCanFinish() {
    if (journal_.next < 0) {
        return;
    }
    const std::string cannot =
        "the journal " + JournalPath() + " cannot be finished: the new packet staged in " + SlotStagePath(0) + " is ";
    const std::string advice = "; nothing moved: put the packets right by hand, then remove the journal";
    UniqueFd stage = OpenStage(slots_[0].Get());
    const auto manifest = stage.Valid() ? ReadSmallFile(stage.Get(), kManifest) : std::nullopt;
    if (!manifest) {
        Die(cannot + "gone" + advice);
    }
    const std::vector<std::string> names = ManifestNames(*manifest);
    if (std::find(names.begin(), names.end(), kNewsLine) == names.end()) {
        Die(cannot + "not whole" + advice);
    }
    for (const std::string& name : names) {
        const auto staged = StatNoFollow(stage.Get(), name);
        const auto inSlot = StatNoFollow(slots_[0].Get(), name);
        const bool there = staged && S_ISREG(staged->st_mode);
        // Only a run that got to today's own step has moved files out.
        const bool moved = journal_.next == 0 && inSlot && S_ISREG(inSlot->st_mode);
        if (!IsPacketFile(name) || !(there || moved)) {
            Die(cannot + "not whole (" + name + ")" + advice);
        }
        if (there && !MayPublish(*staged, Me())) {
            Die(cannot + "not the import's own (" + name + ")" + advice);
        }
    }
    OwnStagedFiles(stage.Get());
}

// Each staged file a new file of this run's: the old script staged the
// archive as a second name of the file that arrived, which its sender
// could still change.
void Import::OwnStagedFiles(int stageFd) {
    for (const std::string& name : ListDirectory(stageFd)) {
        const Opened file = OpenNoFollow(stageFd, name);
        if (name == kManifest || !file.fd.Valid() || !S_ISREG(file.info.st_mode) ||
            (file.info.st_nlink == 1 && file.info.st_uid == Me())) {
            continue;
        }
        const std::string copy = name + ".own";
        RemoveAt(stageFd, copy);
        UniqueFd out = CreateNew(stageFd, copy);
        if (!out.Valid() || CopyBytes(file.fd.Get(), out.Get(), LLONG_MAX) < 0 || ::close(out.Release()) != 0 ||
            !RenameAt(stageFd, copy, stageFd, name)) {
            Die("cannot copy " + SlotStagePath(0) + "/" + name + " (is the disk full?): nothing moved");
        }
    }
}

// ---- the new archive ----------------------------------------------------------

// The archive taken under a name of the run's own, so that one arriving
// meanwhile waits for the next run. A claim left by a run killed before it
// changed anything is taken up first.
void Import::Claim() {
    const auto claim = StatNoFollow(in_.Get(), kClaim);
    if (!claim || !S_ISREG(claim->st_mode)) {
        const std::string arrival = FindAnyCase(in_.Get(), kArchive);
        const auto info = arrival.empty() ? std::nullopt : StatNoFollow(in_.Get(), arrival);
        if (!info) {
            Die("the new KESTREL.ZIP went from the incoming directory before it could be taken: nothing imported");
        }
        if (!S_ISREG(info->st_mode)) {
            Die("the incoming " + arrival + " is " +
                (IsLink(*info) ? std::string("a link, not a regular file") : NotRegularFile(info->st_mode)) +
                ": nothing imported");
        }
        if (!RenameAt(in_.Get(), arrival, in_.Get(), kClaim)) {
            Die("cannot take the new " + arrival + " out of the incoming directory: nothing imported");
        }
    }
    Point("claimed");
    OpenClaim();
}

// Opened once, as a regular file; from here on the archive is read only
// through this descriptor and the private copy made from it. What the name
// was swapped for meanwhile is never followed or waited on, and is left
// where it is.
void Import::OpenClaim() {
    const std::string path = inPath_ + "/" + kClaim;
    claim_ = OpenNoFollow(in_.Get(), kClaim);
    if (!claim_.fd.Valid()) {
        Die("cannot open " + path + ": " + (errno == ELOOP ? "it became a link" : std::strerror(errno)) +
            ": nothing imported; it is left as it is");
    }
    if (!S_ISREG(claim_.info.st_mode)) {
        Die(path + " is " + NotRegularFile(claim_.info.st_mode) + ": nothing imported; it is left as it is");
    }
    claimOpened_ = true;
    phase_ = Phase::prepare;
    FileInfo inInfo{};
    StatOf(in_.Get(), inInfo);
    if (!MayPublish(claim_.info, inInfo.st_uid)) {
        Refuse("the new KESTREL.ZIP has " + std::to_string(claim_.info.st_nlink) +
               " names and not everyone may read it: refused; put a copy of the archive there, not a link");
    }
}

void Import::Refuse(const std::string& message, bool aside) {
    refused_ = true;
    refuseAside_ = aside;
    Die(message);
}

// Names everything in the slots that is no packet file: it stays.
void Import::NoteOthers() {
    for (int slot = 0; slot < kept_; ++slot) {
        for (const std::string& name : ListDirectory(slots_[std::size_t(slot)].Get())) {
            if (name[0] != '.' && !IsPacketFile(Upper(name))) {
                Say("left as it is in the directory of " + SlotName(slot) + ": " + name);
            }
        }
    }
}

std::string Import::UnpackProblem(const Unpacked& unpacked) {
    const std::string bound = std::to_string(maxMb_) + " MB (see KSTIMP_MAX_MB)";
    switch (unpacked.outcome) {
        case Unpacked::ok:
            return {};
        case Unpacked::notZip:
            return "the new KESTREL.ZIP cannot be read as a zip archive: nothing imported";
        case Unpacked::tooManyMembers:
            return "the new KESTREL.ZIP holds " + std::to_string(unpacked.members) + " members, more than the " +
                   std::to_string(kMaxMembers) + " a packet can hold: nothing imported";
        case Unpacked::twice:
            return "the new KESTREL.ZIP holds " + unpacked.name + " twice: nothing imported";
        case Unpacked::tooLarge:
            return "the new KESTREL.ZIP unpacks to more than " + bound + ": nothing imported";
        case Unpacked::damaged:
            return "the new KESTREL.ZIP is damaged: nothing imported";
        case Unpacked::noNewsLine:
            return "the new KESTREL.ZIP holds no NEWSLINE.KST: nothing imported";
        case Unpacked::writeFailed:
            break;
    }
    return {};
}

// The new packet unpacked into today's stage, where callers do not see
// it, from a private copy of the archive made there first; the copy is
// what callers will download.
void Import::Prepare() {
    const int s0 = slots_[0].Get();
    if (!RemoveStage(s0)) {
        Die("cannot clear " + SlotStagePath(0) + ": nothing imported");
    }
    UniqueFd stage = MakeStage(s0);
    if (!stage.Valid()) {
        Die("cannot make " + SlotStagePath(0) + ": nothing imported");
    }
    const std::string bound = std::to_string(maxMb_) + " MB (see KSTIMP_MAX_MB)";
    if (const long long declared = DeclaredMembers(claim_.fd.Get()); declared > kMaxMembers) {
        Unpacked many;
        many.outcome = Unpacked::tooManyMembers;
        many.members = declared;
        Refuse(UnpackProblem(many));
    }
    if (claim_.info.st_size > limit_) {
        Refuse("the new KESTREL.ZIP is larger than " + bound + ": nothing imported");
    }
    const std::string full = "cannot unpack the new KESTREL.ZIP into " + SlotStagePath(0) + " (is the disk full?)";
    UniqueFd copy = CreateNew(stage.Get(), std::string(kArchive));
    if (!copy.Valid() || Point("staging-0")) {
        Die(full);
    }
    const long long copied = CopyBytes(claim_.fd.Get(), copy.Get(), limit_);
    if (copied < 0) {
        Die(full);
    }
    if (copied > limit_) {
        Refuse("the new KESTREL.ZIP is larger than " + bound + ": nothing imported");
    }
    Point("copied");
    const Unpacked unpacked = UnpackPacket(copy.Get(), stage.Get(), limit_);
    if (unpacked.outcome == Unpacked::writeFailed) {
        Die(full);
    }
    if (const std::string problem = UnpackProblem(unpacked); !problem.empty()) {
        Refuse(problem);
    }
    std::string manifest;
    for (const std::string& name : unpacked.files) {
        manifest += name + "\n";
    }
    manifest += std::string(kArchive) + "\n";
    if (::close(copy.Release()) != 0 || !ReplaceFile(stage.Get(), kManifest, manifest)) {
        Die(full);
    }
}

// The same section files as today's, byte for byte, whatever the archive.
bool Import::SamePacket(int stageFd) {
    const int s0 = slots_[0].Get();
    for (std::string_view section : kPacketFiles) {
        if (section == kArchive) {
            continue;
        }
        const Opened staged = OpenNoFollow(stageFd, std::string(section));
        const std::string name = FindAnyCase(s0, section);
        const Opened today = name.empty() ? Opened{} : OpenNoFollow(s0, name);
        const bool todayThere = today.fd.Valid() && S_ISREG(today.info.st_mode);
        if (!staged.fd.Valid()) {
            if (todayThere) {
                return false;
            }
            continue;
        }
        if (!todayThere || staged.info.st_size != today.info.st_size || !SameBytes(staged.fd.Get(), today.fd.Get())) {
            return false;
        }
    }
    return true;
}

// A new day, an update of today's, nothing to do, or a packet refused for
// its date.
void Import::Decide() {
    UniqueFd stage = OpenStage(slots_[0].Get());
    if (!stage.Valid()) {
        Die("the new packet staged in " + SlotStagePath(0) + " is gone: nothing imported");
    }
    journal_ = Journal{};
    journal_.directories = fingerprint_;
    journal_.newDate = PacketDateIn(stage.Get());
    const std::string told = journal_.newDate.empty() ? "without a readable date" : "of " + journal_.newDate;
    if (SamePacket(stage.Get())) {
        stage.Reset();
        RemoveStage(slots_[0].Get());
        RemoveClaim();
        phase_ = Phase::idle;
        Tell("the new packet " + told + " is today's packet already: nothing changed");
        throw Stop{{}, 0};
    }
    const long tomorrow = TomorrowKey();
    const long newKey = DateKey(journal_.newDate);
    if (newKey > tomorrow) {
        Refuse("the new packet of " + journal_.newDate +
                   " is dated more than a day after today: refused; it is kept as KESTREL.ZIP.refused",
               true);
    }
    std::string todayDate = PacketDateIn(slots_[0].Get());
    long todayKey = DateKey(todayDate);
    // A day of the future already in today's slot (put there before this
    // rule) would make every real day after it "older": it is not compared.
    if (todayKey > tomorrow) {
        todayKey = 0;
        todayDate.clear();
    }
    const bool sameDay =
        (!journal_.newDate.empty() && journal_.newDate == todayDate) || (newKey != 0 && newKey == todayKey);
    if (sameDay) {
        journal_.update = true;
        journal_.next = 0;
        journal_.oldDate = PacketDateIn(slots_[0].Get());
        return;
    }
    if (newKey != 0 && todayKey != 0 && newKey < todayKey) {
        Refuse("the new packet of " + journal_.newDate + " is older than today's of " + todayDate + ": refused");
    }
    journal_.next = kept_ - 1;
    journal_.oldDate = PacketDateIn(slots_[std::size_t(kept_ - 1)].Get());
}

// ---- the rotation ---------------------------------------------------------------

void Import::WriteJournal() {
    if (!ReplaceFile(door_.Get(), kJournal, JournalText(journal_))) {
        Die("cannot write " + JournalPath() + " (is the disk full?)");
    }
}

// Slot k's new files, copied from slot k - 1 (untouched until its own
// turn) into slot k's stage: the packet files only, each a new file, and
// never what a link there leads to, nor a second name of a file its owner
// could still change or that not everybody may read.
void Import::Restage(int slot) {
    const int from = slots_[std::size_t(slot - 1)].Get();
    const int to = slots_[std::size_t(slot)].Get();
    const std::string full = "cannot copy the packet of " + slotPaths_[std::size_t(slot - 1)] + " into " +
                             SlotStagePath(slot) + " (is the disk full?)";
    if (!RemoveStage(to)) {
        Die("cannot clear " + SlotStagePath(slot));
    }
    UniqueFd stage = MakeStage(to);
    if (!stage.Valid()) {
        Die("cannot make " + SlotStagePath(slot));
    }
    const std::string where = " in the directory of " + SlotName(slot - 1);
    std::string manifest;
    for (std::string_view packetFile : kPacketFiles) {
        const std::string name = FindAnyCase(from, packetFile);
        if (name.empty()) {
            continue;
        }
        const Opened file = OpenNoFollow(from, name);
        if (!file.fd.Valid()) {
            if (errno == ELOOP) {
                Say(name + where + " is a link: not copied");
            }
            continue;
        }
        if (!S_ISREG(file.info.st_mode)) {
            Say(name + where + " is " + NotRegularFile(file.info.st_mode) + ": not copied");
            continue;
        }
        if (!MayPublish(file.info, slotInfo_[std::size_t(slot - 1)].st_uid)) {
            Say(name + where + " has other names and not everyone may read it: not copied");
            continue;
        }
        UniqueFd copy = CreateNew(stage.Get(), std::string(packetFile));
        if (!copy.Valid() || Point("staging-" + std::to_string(slot)) ||
            CopyBytes(file.fd.Get(), copy.Get(), LLONG_MAX) < 0 || ::close(copy.Release()) != 0) {
            Die(full);
        }
        manifest += std::string(packetFile) + "\n";
    }
    if (!ReplaceFile(stage.Get(), kManifest, manifest)) {
        Die(full);
    }
}

// Slot k switched to its staged packet file by file (so the door always
// finds a packet there), then its other packet files removed. Done twice,
// the second time changes nothing.
void Import::Switch(int slot) {
    const int to = slots_[std::size_t(slot)].Get();
    const std::string cannot = "cannot put the new files into " + slotPaths_[std::size_t(slot)];
    UniqueFd stage = OpenStage(to);
    const auto manifest = stage.Valid() ? ReadSmallFile(stage.Get(), kManifest) : std::nullopt;
    if (!manifest) {
        Die(cannot);
    }
    const std::vector<std::string> names = ManifestNames(*manifest);
    for (const std::string& name : names) {
        if (!IsPacketFile(name)) {
            Die(cannot);
        }
        const auto staged = StatNoFollow(stage.Get(), name);
        const auto current = StatNoFollow(to, name);
        if (staged && S_ISREG(staged->st_mode)) {
            if (current && SameFile(*staged, *current)) {
                RemoveAt(stage.Get(), name);
                continue;
            }
            // Said before the rename: a stop between the two must not take
            // a switched file for none.
            switched_ = true;
            if (!RenameAt(stage.Get(), name, to, name)) {
                Die(cannot + ": " + std::strerror(errno));
            }
            Point("switching-" + std::to_string(slot));
        } else if (!current || !S_ISREG(current->st_mode)) {
            Die(cannot);
        }
    }
    for (const std::string& entry : ListDirectory(to)) {
        const std::string upper = Upper(entry);
        if (!IsPacketFile(upper) || (entry == upper && std::find(names.begin(), names.end(), upper) != names.end())) {
            continue;
        }
        const auto info = StatNoFollow(to, entry);
        if (info && !S_ISDIR(info->st_mode) && !RemoveAt(to, entry) && errno != ENOENT) {
            Die(cannot + ": " + std::strerror(errno));
        }
    }
}

// Slot k gets the packet of slot k - 1 (slot 0: the new one), then the
// journal says the next step. Run again after a kill, it does the same.
void Import::Step(int slot) {
    if (journal_.next != slot) {
        return;
    }
    if (slot > 0) {
        Restage(slot);
        Point("staged-" + std::to_string(slot));
    }
    Switch(slot);
    journal_.next = slot - 1;
    WriteJournal();
    Point("switched-" + std::to_string(slot));
    RemoveStage(slots_[std::size_t(slot)].Get());
}

// The claim goes, if it is still the file the run opened (a claim left by
// an earlier run is taken as it is).
void Import::RemoveClaim() {
    const auto named = StatNoFollow(in_.Get(), kClaim);
    if (!named) {
        return;
    }
    if (claimOpened_ && !SameFile(*named, claim_.info)) {
        Say(inPath_ + "/" + kClaim + " is no longer the archive that was imported: left as it is");
        return;
    }
    if (!RemoveAt(in_.Get(), kClaim) && errno != ENOENT) {
        Die("cannot remove " + inPath_ + "/" + kClaim);
    }
}

// The archive that went in leaves the incoming directory, then the
// journal goes, and one line says what the run did.
void Import::Finish() {
    for (int slot = 0; slot < kept_; ++slot) {
        RemoveStage(slots_[std::size_t(slot)].Get());
    }
    RemoveClaim();
    Point("claim-removed");
    if (!RemoveAt(door_.Get(), kJournal) && errno != ENOENT) {
        Die("cannot remove " + JournalPath());
    }
    phase_ = Phase::idle;
    const std::string told = journal_.newDate.empty() ? "without a readable date" : "of " + journal_.newDate;
    if (journal_.update) {
        Tell("today's packet " + told + " updated; nothing rotated");
    } else {
        const std::string left = journal_.oldDate.empty() ? std::string("no dated packet left")
                                                          : "the packet of " + journal_.oldDate + " left";
        Tell("the packet " + told + " is today's; " + left);
    }
    if (resumed_ && !FindAnyCase(in_.Get(), kArchive).empty()) {
        Say("a new KESTREL.ZIP waits for the next run");
    }
}

// ---- stopping --------------------------------------------------------------------

// The claimed archive goes back to waiting: as KESTREL.ZIP when that name
// is free; else a claim the next run takes first, or, when the archive
// itself was refused, a name no run takes. Only the file the run opened.
void Import::Unclaim() {
    const auto named = StatNoFollow(in_.Get(), kClaim);
    if (!named || !S_ISREG(named->st_mode) || (claimOpened_ && !SameFile(*named, claim_.info))) {
        return;
    }
    if (refuseAside_) {
        RenameAt(in_.Get(), kClaim, in_.Get(), kRefused);
        return;
    }
    if (osdep::RenameNoReplace(in_.Get(), kClaim, in_.Get(), std::string(kArchive).c_str())) {
        return;
    }
    if (refused_ && RenameAt(in_.Get(), kClaim, in_.Get(), kRefused)) {
        keptAside_ = true;
    }
}

void Import::RollBack() {
    // The journal first: killed meanwhile, a run finds no journal and
    // prepares again from the claim, never a journal without its stages.
    RemoveAt(door_.Get(), kJournal);
    RemoveAt(door_.Get(), std::string(kJournal) + ".new");
    for (const UniqueFd& slot : slots_) {
        RemoveStage(slot.Get());
    }
    if (in_.Valid()) {
        Unclaim();
    }
}

int Import::Stopped(const Stop& stop) {
    if (!stop.message.empty()) {
        Say(stop.message);
    }
    if (phase_ == Phase::prepare || (phase_ == Phase::commit && !switched_ && !resumed_)) {
        RollBack();
        if (refuseAside_) {
            Say("nothing changed; the refused archive waits as KESTREL.ZIP.refused");
        } else if (keptAside_) {
            Say("nothing changed; a newer KESTREL.ZIP has arrived, so the refused one is kept as KESTREL.ZIP.refused");
        } else {
            Say(kStillWaits);
        }
    } else if (phase_ == Phase::commit) {
        Say("stopped part-way; " + JournalPath() + " says how far it got, and the next run finishes the import");
    }
    return stop.status;
}

int Import::Run() {
    if (!OpenDoor()) {
        return 1;
    }
    if (!WorkWaits()) {
        return 0;
    }
    try {
        CheckSignal();
        TakeLock();
        // The run this one waited for may have done the work.
        if (!WorkWaits()) {
            return 0;
        }
        LoadRecord();
        CheckDirectories();
        ReadSizeBound();
        if (Exists(door_.Get(), kJournal)) {
            Resume();
        } else {
            Claim();
            NoteOthers();
            Prepare();
            Point("staged");
            Decide();
            phase_ = Phase::commit;
            WriteJournal();
            Point("journal");
        }
        // The oldest slot first: each takes the packet of the one before
        // it, which is untouched until its own turn; today's last.
        for (int slot = kept_ - 1; slot >= 0; --slot) {
            Step(slot);
        }
        Finish();
    } catch (const Stop& stop) {
        return Stopped(stop);
    }
    return 0;
}

}   // namespace

int RunImport(const ImportOptions& options) {
    Import run(options);
    return run.Run();
}

}   // namespace kstimp
