// Read marks: the caller's record on disk and what the screens ask of it.
#include "door/read_marks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/full_io.h"
#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link_choice.h"
#include "door/reading.h"
#include "door/screens.h"

namespace marks {

namespace {

constexpr std::string_view kMagic = "KRM1";
constexpr std::size_t kMaxDateLength = 10;
constexpr uint8_t kOpenedFlag = 1;

bool IsBlank(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7F;
    });
}

bool NoLowercase(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string_view TrimmedRight(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

void Put(std::string& out, uint64_t value, int bytes) {
    char little[8];
    for (int i = 0; i < bytes; ++i) little[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.append(little, static_cast<std::size_t>(bytes));
}

// Reads from a view, failing once it runs out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool Take(int count, uint64_t& value) {
        if (bytes_.size() - at_ < static_cast<std::size_t>(count)) return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            value |= uint64_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        }
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    bool TakeText(std::size_t count, std::string& text) {
        if (bytes_.size() - at_ < count) return false;
        text.assign(bytes_.substr(at_, count));
        at_ += count;
        return true;
    }
    std::size_t At() const { return at_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

bool PlainDate(std::string_view date) {
    return date.size() <= kMaxDateLength &&
           std::all_of(date.begin(), date.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

uint64_t Hash64(std::string_view bytes, uint64_t seed) {
    uint64_t hash = seed;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

uint64_t IdentityHash(const Identity& identity) {
    if (identity.local) return Hash64("kestrel-reader:local");
    // The BBS may show the name in another case or with blanks around it.
    std::string_view name = identity.name;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    name = TrimmedRight(name);
    std::string key = "kestrel-reader:user:" + std::to_string(identity.userRecord) + ":";
    for (char c : name) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return Hash64(key);
}

std::string RecordFileName(const Identity& identity) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.krm", static_cast<unsigned long long>(IdentityHash(identity)));
    return name;
}

std::string OldRecordFileName(const Identity& identity) {
    if (identity.local || identity.name.size() <= kOldNameCut) return {};
    Identity cut = identity;
    cut.name.resize(kOldNameCut);
    std::string old = RecordFileName(cut);
    return old == RecordFileName(identity) ? std::string() : old;
}

uint64_t HeadlineHash(std::string_view sectionName, std::string_view text) {
    // Blanks do not count: where the lines were cut (at 79 columns, at 72 at
    // a blank for RIP) does not change which headline it is.
    uint64_t hash = Hash64("\n", Hash64(sectionName));
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t blank = std::min(text.find(' ', from), text.size());
        hash = Hash64(text.substr(from, blank - from), hash);
        from = blank + 1;
    }
    return hash;
}

bool DayMarks::Saw(uint64_t headline) const { return lookup_.count(headline) != 0; }

bool DayMarks::AddSeen(uint64_t headline) {
    if (!lookup_.insert(headline).second) return false;
    seen.push_back(headline);
    if (seen.size() > kMaxSeenPerDay) {
        const std::size_t over = seen.size() - kMaxSeenPerDay;
        for (std::size_t i = 0; i < over; ++i) lookup_.erase(seen[i]);
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(over));
    }
    return true;
}

DayMarks* Record::Day(std::string_view date) {
    for (DayMarks& day : days) {
        if (day.date == date) return &day;
    }
    return nullptr;
}

const DayMarks* Record::Day(std::string_view date) const {
    for (const DayMarks& day : days) {
        if (day.date == date) return &day;
    }
    return nullptr;
}

DayMarks& Record::AddDay(std::string_view date) {
    if (DayMarks* day = Day(date)) return *day;
    days.emplace_back();
    days.back().date = std::string(date.substr(0, kMaxDateLength));
    return days.back();
}

std::string EncodeRecord(const Record& record) {
    std::string out(kMagic);
    std::size_t size = kMagic.size() + 5;
    for (const DayMarks& day : record.days) size += 16 + 8 * std::min(day.seen.size(), kMaxSeenPerDay);
    out.reserve(size);
    const std::size_t first = record.days.size() > kMaxDays ? record.days.size() - kMaxDays : 0;
    Put(out, record.days.size() - first, 1);
    for (std::size_t d = first; d < record.days.size(); ++d) {
        const DayMarks& day = record.days[d];
        const std::string_view date = std::string_view(day.date).substr(0, kMaxDateLength);
        Put(out, date.size(), 1);
        out += date;
        Put(out, day.opened ? kOpenedFlag : 0, 1);
        Put(out, day.sections, 1);
        const std::size_t skip = day.seen.size() > kMaxSeenPerDay ? day.seen.size() - kMaxSeenPerDay : 0;
        Put(out, day.seen.size() - skip, 2);
        for (std::size_t i = skip; i < day.seen.size(); ++i) Put(out, day.seen[i], 8);
    }
    Put(out, Hash64(out) & 0xFFFFFFFFu, 4);
    return out;
}

bool DecodeRecord(std::string_view bytes, Record& record) {
    record = Record{};
    if (bytes.size() < kMagic.size() + 5 || bytes.size() > kMaxRecordBytes ||
        bytes.substr(0, kMagic.size()) != kMagic) {
        return false;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader sum(bytes.substr(body.size()));
    uint64_t stored = 0;
    if (!sum.Take(4, stored) || stored != (Hash64(body) & 0xFFFFFFFFu)) return false;

    Reader in(body.substr(kMagic.size()));
    uint64_t dayCount = 0;
    if (!in.Take(1, dayCount) || dayCount > kMaxDays) return false;
    Record read;
    for (uint64_t d = 0; d < dayCount; ++d) {
        uint64_t length = 0, flags = 0, sections = 0, count = 0;
        std::string date;
        if (!in.Take(1, length) || length > kMaxDateLength || !in.TakeText(length, date) || !PlainDate(date) ||
            !in.Take(1, flags) || !in.Take(1, sections) || !in.Take(2, count) || count > kMaxSeenPerDay) {
            return false;
        }
        DayMarks& day = read.AddDay(date);
        day.opened = day.opened || (flags & kOpenedFlag) != 0;
        day.sections = static_cast<uint8_t>(day.sections | sections);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t headline = 0;
            if (!in.Take(8, headline)) return false;
            day.AddSeen(headline);
        }
    }
    if (!in.AtEnd()) return false;
    record = std::move(read);
    return true;
}

void MergeRecord(Record& into, const Record& from) {
    for (const DayMarks& theirs : from.days) {
        DayMarks& day = into.AddDay(theirs.date);
        day.opened = day.opened || theirs.opened;
        day.sections = static_cast<uint8_t>(day.sections | theirs.sections);
        for (uint64_t headline : theirs.seen) day.AddSeen(headline);
    }
}

void PruneRecord(Record& record, const std::vector<std::string>& keptDates) {
    std::erase_if(record.days, [&](const DayMarks& day) {
        return std::find(keptDates.begin(), keptDates.end(), day.date) == keptDates.end();
    });
}

std::vector<Headline> FindHeadlines(std::string_view sectionName, const std::vector<std::string_view>& lines) {
    std::vector<Headline> found;
    const std::size_t n = lines.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (IsBlank(lines[k]) || !NoLowercase(lines[k]) || (k > 0 && !IsBlank(lines[k - 1]))) continue;
        std::string text(TrimmedRight(lines[k]));
        std::size_t j = k + 1;
        for (; j < n && !IsBlank(lines[j]) && NoLowercase(lines[j]); ++j) {
            text += ' ';
            text += TrimmedRight(lines[j]);
        }
        found.push_back({static_cast<int16_t>(k), HeadlineHash(sectionName, text)});
        k = j - 1;
    }
    return found;
}

}  // namespace marks

namespace {

using marks::DayMarks;

constexpr std::string_view kReadersDirectory = "readers";
constexpr int kLockTries = 400;                 // of 5 ms: two seconds at most
constexpr auto kLockPause = std::chrono::milliseconds(5);
constexpr uint8_t kBoxofficeBit = 6;
constexpr uint8_t kMoviesBit = 5;

struct DoorMarks {
    bool on = false;
    // readers/, opened once: every name below is taken in it, so that what
    // the folder's path names later does not matter.
    UniqueFd folder;
    std::string name;      // the record's file in it
    std::string oldName;   // its name while names were cut, if another
    std::string directory; // readers/'s path and the record's, for the host's log
    std::string path;
    mode_t fileMode = 0600;
    // What stands at the record's name cannot be replaced (a directory):
    // the marks live in memory for this call only.
    bool blocked = false;
    // A section was opened: the record is written once its page is out.
    bool writeDue = false;
    marks::Record record;
    // The record's bytes as last read or written here: when the file still
    // holds them, no other node wrote meanwhile and nothing needs merging.
    std::string onDisk;
    bool dirty = false;
    bool damageTold = false;
    bool writeFailureTold = false;
    bool replaceTold = false;
    // Headlines first seen in this session keep their mark on screen.
    std::unordered_set<uint64_t> seenThisSession;
    int16_t indexedPacket = -1;
    std::array<std::vector<uint64_t>, kMaxSections> headlines;
    int16_t loadedSection = -1;
    std::vector<marks::Headline> loaded;
};

DoorMarks& Marks() {
    static DoorMarks state;
    return state;
}

// One line on the host's log, never where the caller or the sysop's
// screen would get it.
void TellHost(const std::string& text) {
    kit::TellHost(text, "kstread");
}

std::vector<std::string> KeptDates() {
    std::vector<std::string> dates;
    for (int16_t i = 0; i < packets.packetCount && i < 5; ++i) dates.emplace_back(packets.packetDates[i]);
    return dates;
}

const char* CurrentDate() { return packets.packetDates[packets.currentPacket]; }

// The bit of a section's file: Movies and Boxoffice by name, as index 5
// may be either.
uint8_t SectionBit(int16_t section) {
    const std::string_view file = SectionFileName(section, packets.sectionCount);
    if (file == "BOXOFF") return kBoxofficeBit;
    if (file == "MOVIES") return kMoviesBit;
    return static_cast<uint8_t>(section);
}

std::string ErrorText() { return std::strerror(errno); }

// The record's whole file; false when it cannot be read as one. The buffer
// grows with what comes rather than start at the limit: a record is mostly
// a few hundred bytes, and the limit's 128 KB would all be cleared first.
bool ReadWhole(int fd, std::string& bytes) {
    constexpr std::size_t kLimit = marks::kMaxRecordBytes + 1;
    bytes.clear();
    for (std::size_t step = 4096;; step *= 2) {
        const std::size_t have = bytes.size();
        const std::size_t asked = std::min(step, kLimit - have);
        bytes.resize(have + asked);
        const std::size_t got = ReadFully(fd, reinterpret_cast<uint8_t*>(bytes.data()) + have, asked);
        bytes.resize(have + got);
        if (got < asked || bytes.size() == kLimit) break;
    }
    return bytes.size() <= marks::kMaxRecordBytes;
}

// The record as read; damage is told once and the record starts afresh.
marks::Record Decoded(const std::string& bytes, bool readable, const std::string& path) {
    marks::Record record;
    if (readable && (bytes.empty() || marks::DecodeRecord(bytes, record))) return record;
    DoorMarks& m = Marks();
    if (!m.damageTold) {
        m.damageTold = true;
        TellHost("the caller's read marks " + path + " were damaged; started afresh");
    }
    return marks::Record{};
}

// One line for the sysop, and no write in this call.
void Block(const std::string& what) {
    DoorMarks& m = Marks();
    if (m.blocked) return;
    m.blocked = true;
    TellHost("the caller's read marks cannot be kept: " + what + " stands where the record goes; remove it");
}

struct stat Entry(const std::string& name, bool& present) {
    struct stat st {};
    present = ::fstatat(Marks().folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return st;
}

// A directory at the record's name (or its temporary's) cannot be replaced:
// told once, nothing written this call. Anything else that is no file (a
// link, a FIFO) is replaced by the first write, never opened or written
// through.
bool BlockedByADirectory() {
    DoorMarks& m = Marks();
    for (const std::string& name : {m.name, m.name + ".new"}) {
        bool present = false;
        const struct stat st = Entry(name, present);
        if (present && S_ISDIR(st.st_mode)) {
            Block("the directory " + m.directory + "/" + name);
            return true;
        }
    }
    return false;
}

// readers/ in the directory it goes in, as private as that directory: a
// directory of its own, of the same owner, never a link to one elsewhere.
UniqueFd OpenFolder(const std::string& directory, mode_t& fileMode) {
    const auto slash = directory.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? directory : directory.substr(slash + 1);
    auto off = [&directory](const std::string& why) {
        TellHost("read marks are off for this call: " + directory + " " + why);
        return UniqueFd();
    };
    UniqueFd door(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat doorSt {};
    if (!door.Valid() || ::fstat(door.Get(), &doorSt) != 0) return off("cannot be reached: " + ErrorText());
    const bool groupToo = (doorSt.st_mode & 0070) != 0;
    fileMode = groupToo ? 0640 : 0600;
    if (::mkdirat(door.Get(), leaf.c_str(), groupToo ? 0750 : 0700) != 0 && errno != EEXIST) {
        TellHost("read marks are off for this call: cannot make " + directory + ": " + ErrorText());
        return UniqueFd();
    }
    struct stat st {};
    if (::fstatat(door.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return off("cannot be reached: " + ErrorText());
    if (S_ISLNK(st.st_mode)) return off("is a link, not a directory of its own: remove the link");
    if (!S_ISDIR(st.st_mode)) return off("is no directory");
    UniqueFd folder(::openat(door.Get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0) return off("cannot be opened: " + ErrorText());
    if (st.st_uid != doorSt.st_uid) {
        return off("belongs to user " + std::to_string(st.st_uid) + ", not to the door directory's owner (user " +
                   std::to_string(doorSt.st_uid) + "): remove it");
    }
    return folder;
}

void LoadRecord() {
    DoorMarks& m = Marks();
    if (BlockedByADirectory()) return;
    std::string name = m.name;
    bool present = false;
    struct stat st = Entry(name, present);
    bool old = false;
    if (!present && errno == ENOENT && !m.oldName.empty()) {
        // The record kept while names were cut at 63 bytes: read, and moved
        // to the caller's own name by the first write (the old one stays for
        // whoever else's name was cut alike).
        st = Entry(m.oldName, present);
        if (!present || !S_ISREG(st.st_mode)) return;
        name = m.oldName;
        old = true;
    }
    if (!present) {
        if (errno != ENOENT) m.record = Decoded({}, false, m.path);
        return;
    }
    if (!S_ISREG(st.st_mode)) return;   // a link or the like: replaced when written
    UniqueFd fd(::openat(m.folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string bytes;
    const bool readable = fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && ReadWhole(fd.Get(), bytes);
    m.record = Decoded(bytes, readable, m.directory + "/" + name);
    if (old) {
        m.dirty = !m.record.days.empty();
    } else if (readable) {
        m.onDisk = std::move(bytes);
    }
}

// A link (or another thing that is no file) at the record's name, replaced
// by an empty record under the folder's lock: two nodes of one caller must
// not both do it, the second over the first's record.
bool ReplaceWhatIsNoFile() {
    DoorMarks& m = Marks();
    const int folder = m.folder.Get();
    int tries = 0;
    while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || ++tries >= kLockTries) return false;
        std::this_thread::sleep_for(kLockPause);
    }
    bool ok = true;
    bool present = false;
    const struct stat st = Entry(m.name, present);
    if (present && S_ISDIR(st.st_mode)) {
        Block("the directory " + m.path);
        ok = false;
    } else if (present && !S_ISREG(st.st_mode)) {
        const std::string temporary = m.name + ".new";
        ::unlinkat(folder, temporary.c_str(), 0);
        UniqueFd made(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m.fileMode));
        ok = made.Valid() && ::fchmod(made.Get(), m.fileMode) == 0;
        made.Reset();
        ok = ok && ::renameat(folder, temporary.c_str(), folder, m.name.c_str()) == 0;
        if (!ok) {
            ::unlinkat(folder, temporary.c_str(), 0);
        } else if (!m.replaceTold) {
            m.replaceTold = true;
            const char* what = S_ISLNK(st.st_mode) ? "a link" : S_ISFIFO(st.st_mode) ? "a FIFO" : "no file";
            TellHost("the caller's read marks " + m.path + " was " + what + "; replaced by the caller's record");
        }
    }
    ::flock(folder, LOCK_UN);
    return ok;
}

// The record open and locked for a write, still the one the name means.
UniqueFd LockRecord() {
    DoorMarks& m = Marks();
    const int folder = m.folder.Get();
    for (int renamedUnderUs = 0; renamedUnderUs < 8; ++renamedUnderUs) {
        bool present = false;
        const struct stat st = Entry(m.name, present);
        if (present && !S_ISREG(st.st_mode)) {
            if (!ReplaceWhatIsNoFile()) return UniqueFd();
            continue;
        }
        UniqueFd fd(::openat(folder, m.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, m.fileMode));
        if (!fd.Valid()) {
            if (errno == ELOOP || errno == EISDIR) continue;   // changed since the look: look again
            return fd;
        }
        int tries = 0;
        while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || ++tries >= kLockTries) return UniqueFd();
            std::this_thread::sleep_for(kLockPause);
        }
        struct stat held {}, named {};
        if (::fstat(fd.Get(), &held) != 0) return UniqueFd();
        if (!S_ISREG(held.st_mode)) continue;
        if (::fstatat(folder, m.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            return fd;
        }
        // Another node renamed its record over this one meanwhile: lock that.
    }
    return UniqueFd();
}

bool WriteRenamed(const std::string& bytes) {
    DoorMarks& m = Marks();
    const int folder = m.folder.Get();
    // One name a record: the lock keeps every other writer out meanwhile,
    // and one a killed session left is written over.
    const std::string temporary = m.name + ".new";
    ::unlinkat(folder, temporary.c_str(), 0);
    UniqueFd out(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m.fileMode));
    if (!out.Valid()) {
        const int error = errno;
        BlockedByADirectory();
        errno = error;
        return false;
    }
    bool ok = ::fchmod(out.Get(), m.fileMode) == 0 && WriteFully(out.Get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ok = ::close(out.Release()) == 0 && ok;
    ok = ok && ::renameat(folder, temporary.c_str(), folder, m.name.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
    }
    return ok;
}

DayMarks* CurrentDay() { return Marks().record.Day(CurrentDate()); }

DayMarks& CurrentDayMade() {
    DoorMarks& m = Marks();
    if (DayMarks* day = m.record.Day(CurrentDate())) return *day;
    return m.record.AddDay(CurrentDate());
}

void EnsureIndex() {
    if (Marks().indexedPacket != packets.currentPacket) IndexCurrentPacket();
}

const marks::Headline* LoadedHeadlineAt(int k) {
    const auto& loaded = Marks().loaded;
    const auto at = std::lower_bound(loaded.begin(), loaded.end(), k,
                                     [](const marks::Headline& h, int line) { return h.line < line; });
    return at != loaded.end() && at->line == k ? &*at : nullptr;
}

}  // namespace

void StartReadMarks() {
    if (!ReadMarksEnabled(readerConfig)) return;
    marks::Identity identity;
    identity.local = session.localMode != 0;
    if (!identity.local) {
        identity.userRecord = doorControl.callerRecord;
        static_assert(sizeof doorControl.callerName - 1 == marks::kOldNameCut);
        // The kit's field holds the first 63 bytes of the name; the whole
        // of it tells apart two callers alike in those.
        const std::string_view field(doorControl.callerName, strnlen(doorControl.callerName, sizeof doorControl.callerName));
        const std::string_view whole = kit::CallerWholeName();
        identity.name = field.size() == marks::kOldNameCut && whole.size() > field.size() && whole.starts_with(field)
                            ? whole
                            : field;
    }
    StartReadMarksFor(identity, std::string(kReadersDirectory));
}

void StartReadMarksFor(const marks::Identity& identity, const std::string& directory) {
    StopReadMarks();
    DoorMarks& m = Marks();
    m.folder = OpenFolder(directory, m.fileMode);
    if (!m.folder.Valid()) return;
    m.name = marks::RecordFileName(identity);
    m.oldName = marks::OldRecordFileName(identity);
    m.directory = directory;
    m.path = directory + "/" + m.name;
    LoadRecord();
    const std::size_t before = m.record.days.size();
    marks::PruneRecord(m.record, KeptDates());
    m.dirty = m.dirty || m.record.days.size() != before;
    m.on = true;
    IndexCurrentPacket();
}

void StopReadMarks() { Marks() = DoorMarks{}; }

bool ReadMarksOn() { return Marks().on; }

bool SaveReadMarks() {
    DoorMarks& m = Marks();
    if (!m.on || !m.dirty) return true;
    if (m.blocked) return false;
    // The marks stay in memory to be tried again; the host hears of it once.
    auto failed = [&m] {
        if (!m.blocked && !m.writeFailureTold) {
            m.writeFailureTold = true;
            TellHost("the caller's read marks " + m.path + " could not be written: " + ErrorText());
        }
        return false;
    };
    UniqueFd fd = LockRecord();
    if (!fd.Valid()) return failed();
    std::string bytes;
    const bool readable = ReadWhole(fd.Get(), bytes);
    if (!readable || bytes != m.onDisk) {
        // Another node of this caller wrote: what it saw is seen here too.
        marks::Record merged = Decoded(bytes, readable, m.path);
        marks::MergeRecord(merged, m.record);
        m.record = std::move(merged);
    }
    marks::PruneRecord(m.record, KeptDates());
    std::string record = marks::EncodeRecord(m.record);
    if (!WriteRenamed(record)) return failed();
    m.onDisk = std::move(record);
    m.dirty = false;
    return true;   // the lock goes with the old file's descriptor
}

void SaveReadMarksAfterPage() {
    DoorMarks& m = Marks();
    if (!m.writeDue) return;
    m.writeDue = false;
    kit::Present();
    SaveReadMarks();
}

bool DayIsNew(int16_t packet) {
    if (!ReadMarksOn() || packet < 0 || packet >= packets.packetCount) return false;
    const DayMarks* day = Marks().record.Day(packets.packetDates[packet]);
    return day == nullptr || !day->opened;
}

void IndexCurrentPacket() {
    DoorMarks& m = Marks();
    if (!m.on) return;
    m.indexedPacket = packets.currentPacket;
    m.loadedSection = -1;
    m.loaded.clear();
    // The headlines are found on the lines the viewer shows, cut by the
    // loader's own code.
    std::unique_ptr<char[]> work(new (std::nothrow) char[kSectionReadLimit]);
    std::unique_ptr<char[]> text(new (std::nothrow) char[kArticleBufferSize]);
    std::unique_ptr<uint16_t[]> starts(new (std::nothrow) uint16_t[kMaxDisplayLines]);
    for (int16_t section = 0; section < kMaxSections; ++section) {
        m.headlines[section].clear();
        if (section >= kFixedSections || !work || !text || !starts) continue;
        const int16_t count = ReadSectionLines(section, work.get(), text.get(), starts.get());
        std::vector<std::string_view> lines;
        lines.reserve(static_cast<std::size_t>(std::max<int16_t>(count, 0)));
        for (int16_t k = 0; k < count; ++k) lines.emplace_back(text.get() + starts[k]);
        for (const marks::Headline& h : marks::FindHeadlines(SectionName(section, packets.sectionCount), lines)) {
            m.headlines[section].push_back(h.hash);
        }
    }
    work.reset();
    text.reset();
    starts.reset();
    // The file's bytes and their lines were needed only here: their pages go
    // back to the system rather than stay in the session's heap.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int NewInSection(int16_t section) {
    if (!ReadMarksOn() || section < 0 || section >= kMaxSections) return 0;
    EnsureIndex();
    const DayMarks* day = CurrentDay();
    if (section >= kFixedSections) {
        return day != nullptr && (day->sections & (1u << SectionBit(section))) != 0 ? 0 : 1;
    }
    const auto& all = Marks().headlines[section];
    if (day == nullptr) return static_cast<int>(all.size());
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](uint64_t h) { return !day->Saw(h); }));
}

int NewHeadlinesTotal() {
    int total = 0;
    for (int16_t section = 0; section < kFixedSections; ++section) total += NewInSection(section);
    return total;
}

int SectionsWithNew() {
    int sections = 0;
    for (int16_t section = 0; section < kFixedSections; ++section) sections += NewInSection(section) > 0 ? 1 : 0;
    return sections;
}

std::string NewSummaryText() {
    const int headlines = NewHeadlinesTotal();
    if (headlines == 0) return {};
    const int sections = SectionsWithNew();
    char text[80];
    std::snprintf(text, sizeof text, "%d new headline%s in %d section%s", headlines, headlines == 1 ? "" : "s",
                  sections, sections == 1 ? "" : "s");
    return text;
}

void NoteSectionLoaded(int16_t section) {
    DoorMarks& m = Marks();
    if (!m.on) return;
    EnsureIndex();
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(reading.lineCount));
    for (int k = 0; k < reading.lineCount; ++k) lines.emplace_back(DisplayLine(k));
    m.loaded.clear();
    if (section < kFixedSections) {
        m.loaded = marks::FindHeadlines(SectionName(section, packets.sectionCount), lines);
        // The file as it is now: a packet replaced since counts from here.
        m.headlines[section].clear();
        for (const marks::Headline& h : m.loaded) m.headlines[section].push_back(h.hash);
    }
    m.loadedSection = section;
    DayMarks& day = CurrentDayMade();
    const auto bit = static_cast<uint8_t>(1u << SectionBit(section));
    if (!day.opened || (day.sections & bit) == 0) {
        day.opened = true;
        day.sections = static_cast<uint8_t>(day.sections | bit);
        m.dirty = true;
    }
    m.writeDue = true;
}

bool ShowsAsNew(int k) {
    DoorMarks& m = Marks();
    if (!m.on || m.loadedSection < 0) return false;
    const marks::Headline* headline = LoadedHeadlineAt(k);
    if (headline == nullptr) return false;
    const DayMarks* day = CurrentDay();
    return day == nullptr || !day->Saw(headline->hash) || m.seenThisSession.count(headline->hash) != 0;
}

void NotePageShown(int16_t firstLine, int16_t lastLine) {
    DoorMarks& m = Marks();
    if (!m.on || m.loadedSection < 0 || m.loaded.empty()) return;
    DayMarks* day = nullptr;
    for (const marks::Headline& h : m.loaded) {
        if (h.line < firstLine) continue;
        if (h.line > lastLine) break;
        if (day == nullptr) day = &CurrentDayMade();
        if (day->AddSeen(h.hash)) {
            m.seenThisSession.insert(h.hash);
            m.dirty = true;
        }
    }
}

int NextUnseenHeadline(int from) {
    DoorMarks& m = Marks();
    if (!m.on) return -1;
    const DayMarks* day = CurrentDay();
    for (const marks::Headline& h : m.loaded) {
        if (h.line >= from && (day == nullptr || !day->Saw(h.hash))) return h.line;
    }
    return -1;
}
