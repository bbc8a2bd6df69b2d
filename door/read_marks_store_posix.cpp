// The read marks' store: the caller's record in readers/, read once, and
// written under its lock, merged with what another node wrote, through a
// temporary file renamed over it.
#include "door/read_marks_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/full_io.h"
#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link_choice.h"

namespace {

constexpr int kLockTries = 400;   // of 5 ms: two seconds at most
constexpr auto kLockPause = std::chrono::milliseconds(5);

struct DoorMarks {
    bool on = false;
    // readers/, opened once: every name below is taken in it, so that what
    // the folder's path names later does not matter.
    UniqueFd folder;
    std::string name;        // the record's file in it
    std::string oldName;     // its name while names were cut, if another
    std::string directory;   // readers/'s path and the record's, for the host's log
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
};

DoorMarks& Marks() {
    static DoorMarks state;
    return state;
}

// One line on the host's log, never where the caller or the sysop's
// screen would get it.
void TellHost(const std::string& text) { kit::TellHost(text, "kstread"); }

std::vector<std::string> KeptDates() {
    std::vector<std::string> dates;
    for (int16_t i = 0; i < packets.packetCount && i < 5; ++i) dates.emplace_back(packets.packetDates[i]);
    return dates;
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
    if (::fstatat(door.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return off("cannot be reached: " + ErrorText());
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
    const bool readable =
        fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && ReadWhole(fd.Get(), bytes);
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
        UniqueFd made(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m.fileMode));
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
        UniqueFd fd(
            ::openat(folder, m.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, m.fileMode));
        if (!fd.Valid()) {
            if (errno == ELOOP || errno == EISDIR) continue;   // changed since the look: look again
            return fd;
        }
        int tries = 0;
        while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || ++tries >= kLockTries) return UniqueFd();
            std::this_thread::sleep_for(kLockPause);
        }
        struct stat held {
        }, named{};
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
    bool ok = ::fchmod(out.Get(), m.fileMode) == 0 &&
              WriteFully(out.Get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ok = ::close(out.Release()) == 0 && ok;
    ok = ok && ::renameat(folder, temporary.c_str(), folder, m.name.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
    }
    return ok;
}

}   // namespace

bool OpenReadMarksStore(const marks::Identity& identity, const std::string& directory) {
    DoorMarks& m = Marks();
    m = DoorMarks{};
    m.folder = OpenFolder(directory, m.fileMode);
    if (!m.folder.Valid()) return false;
    m.name = marks::RecordFileName(identity);
    m.oldName = marks::OldRecordFileName(identity);
    m.directory = directory;
    m.path = directory + "/" + m.name;
    LoadRecord();
    const std::size_t before = m.record.days.size();
    marks::PruneRecord(m.record, KeptDates());
    m.dirty = m.dirty || m.record.days.size() != before;
    m.on = true;
    return true;
}

void CloseReadMarksStore() { Marks() = DoorMarks{}; }

bool ReadMarksOn() { return Marks().on; }

marks::Record& ReadMarksRecord() { return Marks().record; }

void ReadMarksChanged() { Marks().dirty = true; }

void ReadMarksWriteAfterPage() { Marks().writeDue = true; }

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
