// The read marks' store on Windows, with the Unix file's rules in Windows'
// terms. readers/ is opened once and held without sharing its deletion,
// so it cannot be renamed or removed while the door runs; every name is
// then taken in the path the handle itself gives, never through a reparse
// point (a symbolic link or junction at readers/ turns the marks off; one
// at the record's name is replaced by the first write). Windows will not
// rename over a file that is open, the record's own included, so each
// write holds the lock of a file beside the record (<record>.lock, made
// once and kept), taken with LockFileEx as flock takes the record's on
// Unix and waited for as long. Under it the record is read, merged with
// what another node of the caller wrote, written to <record>.new and moved
// over the record with MoveFileEx (written through); a reader that has the
// record open at that moment only delays the move.
//
// readers/ gets the door directory's access list by inheritance, as
// private as it; there is no owner to compare with the door directory's.
#include "door/read_marks_store.h"

#include "common/win32_files.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/full_io.h"
#include "common/osdep.h"
#include "common/unique_fd.h"
#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"

namespace {

constexpr int kLockTries = 400;   // of 5 ms: two seconds at most
constexpr int kLockPauseMs = 5;

struct DoorMarks {
    bool on = false;
    win32::Handle folder;
    std::string name;        // the record's file in it
    std::string oldName;     // its name while names were cut, if another
    std::string directory;   // readers/'s path and the record's, for the host's log
    std::string path;
    // What stands at the record's name cannot be replaced (a directory):
    // the marks live in memory for this call only.
    bool blocked = false;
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

void TellHost(const std::string& text) { kit::TellHost(text, "kstread"); }

std::vector<std::string> KeptDates() {
    std::vector<std::string> dates;
    for (int16_t i = 0; i < packets.packetCount && i < 5; ++i) dates.emplace_back(packets.packetDates[i]);
    return dates;
}

std::string ErrorText() { return std::strerror(errno); }

std::wstring InFolder(const std::string& name) { return win32::PathIn(Marks().folder.Get(), name); }

// The record's whole file; false when it cannot be read as one.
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

// The bytes of the file at name, read through a handle that is no reparse
// point and shares everything (a writer's move waits for it to close).
// opened, where asked: false when the file could not be opened at all
// (another program holds it without sharing), which is no damage.
bool ReadNamed(const std::string& name, std::string& bytes, bool* opened = nullptr) {
    if (opened != nullptr) *opened = false;
    const std::wstring path = InFolder(name);
    if (path.empty()) return false;
    win32::Handle file =
        win32::OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!file.Valid()) return false;
    if (opened != nullptr) *opened = true;
    UniqueFd fd(win32::DescriptorOf(std::move(file), _O_RDONLY));
    return fd.Valid() && ReadWhole(fd.Get(), bytes);
}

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

void Block(const std::string& what) {
    DoorMarks& m = Marks();
    if (m.blocked) return;
    m.blocked = true;
    TellHost("the caller's read marks cannot be kept: " + what + " stands where the record goes; remove it");
}

// What stands at name in readers/: false with errno when nothing is seen.
bool Entry(const std::string& name, DWORD& attributes) {
    const std::wstring path = InFolder(name);
    return !path.empty() && win32::Look(path, attributes);
}

bool BlockedByADirectory() {
    DoorMarks& m = Marks();
    for (const std::string& name : {m.name, m.name + ".new"}) {
        DWORD attributes = 0;
        if (Entry(name, attributes) && win32::IsDirectory(attributes) && !win32::IsReparse(attributes)) {
            Block("the directory " + m.directory + "\\" + name);
            return true;
        }
    }
    return false;
}

win32::Handle OpenFolder(const std::string& directory) {
    auto off = [&directory](const std::string& why) {
        TellHost("read marks are off for this call: " + directory + " " + why);
        return win32::Handle();
    };
    const std::wstring path = win32::Wide(directory);
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        win32::Failed();
        TellHost("read marks are off for this call: cannot make " + directory + ": " + ErrorText());
        return win32::Handle();
    }
    DWORD attributes = 0;
    if (!win32::Look(path, attributes)) return off("cannot be reached: " + ErrorText());
    if (win32::IsReparse(attributes)) return off("is a link, not a directory of its own: remove the link");
    if (!win32::IsDirectory(attributes)) return off("is no directory");
    win32::Handle folder = win32::OpenFolder(path);
    if (!folder.Valid()) {
        if (errno == ELOOP) return off("is a link, not a directory of its own: remove the link");
        return off("cannot be opened: " + ErrorText());
    }
    return folder;
}

void LoadRecord() {
    DoorMarks& m = Marks();
    if (BlockedByADirectory()) return;
    std::string name = m.name;
    DWORD attributes = 0;
    bool present = Entry(name, attributes);
    bool old = false;
    if (!present && errno == ENOENT && !m.oldName.empty()) {
        // The record kept while names were cut at 63 bytes: read, and moved
        // to the caller's own name by the first write.
        present = Entry(m.oldName, attributes);
        if (!present || win32::IsReparse(attributes) || win32::IsDirectory(attributes)) return;
        name = m.oldName;
        old = true;
    }
    if (!present) {
        if (errno != ENOENT) m.record = Decoded({}, false, m.path);
        return;
    }
    if (win32::IsReparse(attributes)) return;   // replaced when written
    std::string bytes;
    const bool readable = ReadNamed(name, bytes);
    m.record = Decoded(bytes, readable, m.directory + "\\" + name);
    if (old) {
        m.dirty = !m.record.days.empty();
    } else if (readable) {
        m.onDisk = std::move(bytes);
    }
}

// The record's lock file, open and locked; invalid (errno set) when it
// cannot be had within the wait.
win32::Handle LockRecord() {
    const std::wstring path = InFolder(Marks().name + ".lock");
    if (path.empty()) return win32::Handle();
    win32::Handle lock = win32::OpenFile(path, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (!lock.Valid() || !win32::LockWhole(lock.Get(), kLockTries, kLockPauseMs)) return win32::Handle();
    return lock;
}

bool WriteRenamed(const std::string& bytes) {
    DoorMarks& m = Marks();
    const std::wstring target = InFolder(m.name);
    const std::wstring temporary = InFolder(m.name + ".new");
    if (target.empty() || temporary.empty()) return false;
    // One name a record: the lock keeps every other writer out meanwhile,
    // and one a killed session left is written over.
    ::DeleteFileW(temporary.c_str());
    win32::Handle out = win32::OpenFile(temporary, GENERIC_WRITE, 0, CREATE_NEW);
    if (!out.Valid()) {
        const int error = errno;
        BlockedByADirectory();
        errno = error;
        return false;
    }
    DWORD written = 0;
    bool ok = ::WriteFile(out.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && ::FlushFileBuffers(out.Get());
    if (!ok) win32::Failed();
    out.Reset();
    ok = ok && win32::ReplaceName(temporary, target, kLockTries, kLockPauseMs);
    if (!ok) {
        const int error = errno;
        ::DeleteFileW(temporary.c_str());
        errno = error;
    }
    return ok;
}

}   // namespace

bool OpenReadMarksStore(const marks::Identity& identity, const std::string& directory) {
    DoorMarks& m = Marks();
    m = DoorMarks{};
    m.folder = OpenFolder(directory);
    if (!m.folder.Valid()) return false;
    m.name = marks::RecordFileName(identity);
    m.oldName = marks::OldRecordFileName(identity);
    m.directory = directory;
    m.path = directory + "\\" + m.name;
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
    auto failed = [&m] {
        if (!m.blocked && !m.writeFailureTold) {
            m.writeFailureTold = true;
            TellHost("the caller's read marks " + m.path + " could not be written: " + ErrorText());
        }
        return false;
    };
    win32::Handle lock = LockRecord();
    if (!lock.Valid()) return failed();
    if (BlockedByADirectory()) return false;
    DWORD attributes = 0;
    const bool present = Entry(m.name, attributes);
    if (!present && errno != ENOENT) return failed();
    // A reparse point at the name counts as no record: the move replaces
    // the point itself, never what it names.
    const bool replacing = present && win32::IsReparse(attributes);
    std::string bytes;
    bool opened = true;
    const bool readable = !present || replacing || ReadNamed(m.name, bytes, &opened);
    // A record that cannot be opened now is not written over: what another
    // node wrote in it would be lost. The marks stay for the next save.
    if (!opened) return failed();
    if (!readable || bytes != m.onDisk) {
        marks::Record merged = Decoded(bytes, readable, m.path);
        marks::MergeRecord(merged, m.record);
        m.record = std::move(merged);
    }
    marks::PruneRecord(m.record, KeptDates());
    std::string record = marks::EncodeRecord(m.record);
    if (!WriteRenamed(record)) return failed();
    if (replacing && !m.replaceTold) {
        m.replaceTold = true;
        TellHost("the caller's read marks " + m.path + " was a link; replaced by the caller's record");
    }
    m.onDisk = std::move(record);
    m.dirty = false;
    win32::UnlockWhole(lock.Get());
    return true;
}

void SaveReadMarksAfterPage() {
    DoorMarks& m = Marks();
    if (!m.writeDue) return;
    m.writeDue = false;
    kit::Present();
    SaveReadMarks();
}
