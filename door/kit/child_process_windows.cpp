// A child process on Windows. CreateProcess with the handles the child may
// inherit named one by one (STARTUPINFOEX, PROC_THREAD_ATTRIBUTE_HANDLE_LIST)
// and made inheritable only for that call, so that nothing else of the
// door's (the caller's socket where it is not meant for the child, files,
// pipes) goes with it. The command line is quoted by the C runtime's rules
// and never goes through cmd.exe; a bare name is looked for along PATH.
// The child runs in a job of its own, so that stopping it ends what it
// started too. The channel is two named pipes (Windows' anonymous pipes
// have no overlapped I/O); the door's ends are overlapped, the child's are
// ordinary.
//
// Windows has no SIGTERM: Stop sends a Ctrl-Break to the child's own
// process group (each child the door starts for the caller gets one; a
// console program that does not handle it ends) and, where that cannot be
// sent or the grace passes, ends the job. The sysop's shell stays in the
// door's group, so that the sysop's Ctrl-C reaches what it runs; it is
// never stopped that way, only ended (HangUp).
#include "door/kit/child_process.h"

// Winsock first: windows.h would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/win32_files.h"
#include "door/kit/child_process_windows.h"
#include "door/kit/host_log.h"
#include "door/kit/kit_calls.h"
#include "door/kit/kit_signals.h"
#include "door/kit/link.h"
#include "door/kit/wait_sources.h"

namespace kit {

namespace {

// How long a child gets to go after Ctrl-Break before its job is ended.
constexpr DWORD kTermGraceMs = 2000;
// The exit code of a child the door ended, as Unix reports one killed
// (128 + SIGKILL).
constexpr UINT kEndedStatus = 137;
// The status of an exit code that would read as negative (an NTSTATUS:
// an access violation, STATUS_CONTROL_C_EXIT).
constexpr int kAbnormalStatus = 255;
// Each way of the channel holds this much.
constexpr DWORD kPipeBytes = 65536;
// Once the child has ended, how long a read of what it wrote last may take
// to come in (its write end is closed, so only a program it left running
// with that end makes this wait the whole time).
constexpr DWORD kLastOutputMs = 1000;
// CreateProcess takes no longer command line.
constexpr std::size_t kCommandLineMax = 32767;

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return ENOEXEC;
        default:
            return win32::ErrnoOf(error);
    }
}

int StatusOf(DWORD code) { return code > static_cast<DWORD>(INT_MAX) ? kAbnormalStatus : static_cast<int>(code); }

bool Valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

void CloseIfValid(HANDLE& handle) {
    if (Valid(handle)) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

// A handle this file opened and closes.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { CloseIfValid(handle_); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return kit::Valid(handle_); }
    void Reset(HANDLE handle) {
        CloseIfValid(handle_);
        handle_ = handle;
    }
    HANDLE Release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

HANDLE HandleOfFd(int fd) {
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

std::string EnvironmentValue(const char* name) {
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::string value(size, '\0');
    const DWORD n = GetEnvironmentVariableA(name, value.data(), size);
    value.resize(n < size ? n : 0);
    return value;
}

// --- the command line and the program -------------------------------------

bool NeedsQuotes(const std::string& word) {
    return word.empty() || word.find_first_of(" \t\n\v\"") != std::string::npos;
}

// A word the C runtime's parser gives back as it is: 2n backslashes before
// a quote are n backslashes, 2n + 1 are n and a literal quote; backslashes
// elsewhere are themselves.
void AppendQuoted(std::string& line, const std::string& word) {
    if (!NeedsQuotes(word)) {
        line += word;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

bool HasDirectoryPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

std::string ExtensionOf(const std::string& given) {
    // Windows drops trailing dots and blanks from a name: "x.bat." is x.bat.
    const std::size_t kept = given.find_last_not_of(". ");
    const std::string name = kept == std::string::npos ? std::string() : given.substr(0, kept + 1);
    const std::size_t dot = name.rfind('.');
    const std::size_t part = name.find_last_of("\\/:");
    if (dot == std::string::npos || (part != std::string::npos && dot < part)) {
        return {};
    }
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool IsPlainFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string FindAlongPath(const std::string& program) {
    const std::string directories = EnvironmentValue("PATH");
    if (directories.empty()) {
        return {};
    }
    char found[MAX_PATH];
    const DWORD n = SearchPathA(directories.c_str(), program.c_str(), ".exe", sizeof found, found, nullptr);
    if (n == 0 || n >= sizeof found || !IsPlainFile(found)) {
        return {};
    }
    return found;
}

// --- starting ---------------------------------------------------------------

// Makes the child's handles inheritable for one CreateProcess and puts each
// back as it was afterwards.
class InheritedForStart {
public:
    InheritedForStart() = default;
    InheritedForStart(const InheritedForStart&) = delete;
    InheritedForStart& operator=(const InheritedForStart&) = delete;
    ~InheritedForStart() {
        for (HANDLE handle : madeInheritable_) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        }
    }

    // False (GetLastError set) when the handle cannot be inherited.
    bool Add(HANDLE handle) {
        for (HANDLE listed : handles_) {
            if (listed == handle) return true;
        }
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) {
            return false;
        }
        if ((flags & HANDLE_FLAG_INHERIT) == 0) {
            if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                return false;
            }
            madeInheritable_.push_back(handle);
        }
        handles_.push_back(handle);
        return true;
    }
    std::vector<HANDLE>& Handles() { return handles_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<HANDLE> madeInheritable_;
};

// What the child gets: its three standard handles, and one more to inherit
// (the caller's socket) or none.
struct ChildHandles {
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE error = INVALID_HANDLE_VALUE;
    HANDLE extra = INVALID_HANDLE_VALUE;
};

struct Created {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
    int error = 0;
};

Created CreateChild(const std::vector<std::string>& arguments, const ChildHandles& given, DWORD flags) {
    Created created;
    std::string program;
    if ((created.error = FindChildProgram(arguments[0], program)) != 0) {
        return created;
    }
    std::string line;
    if (!BuildWindowsCommandLine(arguments, line)) {
        created.error = EINVAL;
        return created;
    }
    if (line.size() >= kCommandLineMax) {
        created.error = E2BIG;
        return created;
    }
    // The null device for whatever the caller left out.
    OwnedHandle null(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ChildHandles handles = given;
    for (HANDLE* h : {&handles.in, &handles.out, &handles.error}) {
        if (!Valid(*h)) *h = null.Get();
    }
    InheritedForStart inherited;
    for (HANDLE h : {handles.in, handles.out, handles.error, handles.extra}) {
        if (Valid(h) && !inherited.Add(h)) {
            created.error = ErrnoOf(GetLastError());
            return created;
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        created.error = ErrnoOf(GetLastError());
        return created;
    }
    std::vector<HANDLE>& list = inherited.Handles();
    BOOL ok = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                        list.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.in;
    startup.StartupInfo.hStdOutput = handles.out;
    startup.StartupInfo.hStdError = handles.error;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back('\0');
    // Suspended until it is in its job, so that nothing it starts escapes.
    ok = ok && CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE,
                              EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | flags, nullptr, nullptr,
                              &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!ok) {
        created.error = ErrnoOf(error);
        return created;
    }
    // Without a job (a system that refuses one) only the child itself is
    // ended.
    created.job = CreateJobObjectA(nullptr, nullptr);
    if (created.job != nullptr) {
        // A door that is itself ended (its host killed it) takes the
        // transfer program with it, not leaving it on the caller's line.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(created.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(created.job, info.hProcess)) {
            CloseIfValid(created.job);
        }
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    created.process = info.hProcess;
    created.pid = info.dwProcessId;
    return created;
}

bool SameFile(int a, int b) {
    if (a == b) return true;
    const HANDLE ha = HandleOfFd(a);
    const HANDLE hb = HandleOfFd(b);
    if (ha == hb) return true;
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    return GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

void WriteLine(int fd, const std::string& line) {
    [[maybe_unused]] const int n = _write(fd, line.data(), static_cast<unsigned>(line.size()));
}

// One line for the sysop (errorFd: the console or the host's log) when a
// child could not be started, and on the host's log when that is another.
void ReportStartFailure(const std::string& program, int error, int errorFd) {
    const std::string line = "kstread: cannot start " + program + ": " + std::strerror(error) + "\n";
    if (errorFd >= 0) {
        WriteLine(errorFd, line);
    }
    const int log = HostLogFd(CurrentLink());
    if (log >= 0 && (errorFd < 0 || !SameFile(log, errorFd))) {
        WriteLine(log, line);
    }
}

// --- the channel ------------------------------------------------------------

// The door's end of one pipe, with its overlapped read or write in flight.
// Never moved while one is (it lives in the child's state).
struct PipeEnd {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;   // manual reset, signalled when the I/O is done
    OVERLAPPED overlapped{};
    bool pending = false;
    bool broken = false;        // the child's end closed, or the pipe failed
    bool writerEnded = false;   // the child has ended: what it wrote is coming in
    std::vector<uint8_t> buffer;
    std::size_t have = 0;   // read: bytes in buffer; used: of them given out
    std::size_t used = 0;

    PipeEnd() = default;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() {
        if (pending) {
            DWORD n = 0;
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &n, TRUE);
        }
        CloseIfValid(pipe);
        CloseIfValid(event);
    }

    // The I/O in flight, if it has ended meanwhile.
    void Collect() {
        if (!pending) return;
        DWORD n = 0;
        if (GetOverlappedResult(pipe, &overlapped, &n, FALSE)) {
            pending = false;
            have = n;
            used = 0;
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
            pending = false;
            broken = true;   // ERROR_BROKEN_PIPE: the child's end is closed
        }
    }
    void Begin() {
        overlapped = {};
        overlapped.hEvent = event;
    }
    // Keeps a read in flight while nothing is waiting to be given out.
    void Read() {
        if (pending || broken || used < have) return;
        have = used = 0;
        Begin();
        if (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            pending = true;
            Collect();
        } else {
            broken = true;
        }
    }
    bool Readable() const { return used < have || broken; }
    bool Writable() const { return !pending || broken; }
};

// Opens one pipe of the channel: the door's end overlapped, the child's end
// (the client) ordinary. The name is this process's own and can be had only
// once (FILE_FLAG_FIRST_PIPE_INSTANCE), by this machine only.
bool OpenPipe(PipeEnd& ours, OwnedHandle& childEnd, bool childReads) {
    static std::atomic<unsigned> serial{0};
    char name[96];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\kestrel-child-%lu-%u-%llu",
                  static_cast<unsigned long>(GetCurrentProcessId()), ++serial,
                  static_cast<unsigned long long>(GetTickCount64()));
    const DWORD access = (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                         FILE_FLAG_FIRST_PIPE_INSTANCE;
    ours.pipe =
        CreateNamedPipeA(name, access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         kPipeBytes, kPipeBytes, 0, nullptr);
    if (!Valid(ours.pipe)) {
        return false;
    }
    ours.event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ours.buffer.resize(kPipeBytes);
    OwnedHandle client(
        CreateFileA(name, childReads ? GENERIC_READ : GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (ours.event == nullptr || !client.Valid()) {
        return false;
    }
    // The client is there already: the connect only says so.
    ours.Begin();
    if (!ConnectNamedPipe(ours.pipe, &ours.overlapped) && GetLastError() != ERROR_PIPE_CONNECTED) {
        DWORD n = 0;
        CancelIoEx(ours.pipe, &ours.overlapped);
        GetOverlappedResult(ours.pipe, &ours.overlapped, &n, TRUE);
        return false;
    }
    childEnd.Reset(client.Release());
    return true;
}

struct Channel {
    PipeEnd toChild;     // the child's standard input
    PipeEnd fromChild;   // its standard output
};

// How a program for the caller is started: in a process group of its own
// (Stop's Ctrl-Break reaches it alone), and without a console window of its
// own where the door has none (a host that runs its doors hidden would
// otherwise get a window for each transfer).
DWORD CallersProgramFlags() {
    return CREATE_NEW_PROCESS_GROUP | (GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0);
}

BOOL WINAPI IgnoreInterrupt(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? TRUE : FALSE; }

}   // namespace

struct ChildSystemState {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
    bool breakReaches = false;   // a group of its own on the door's console: Ctrl-Break reaches it alone
    std::unique_ptr<Channel> channel;

    ChildSystemState() = default;
    ChildSystemState(const ChildSystemState&) = delete;
    ChildSystemState& operator=(const ChildSystemState&) = delete;
    ~ChildSystemState() { Forget(); }

    // The child's status once its process has ended; the handles go.
    int Reap() {
        DWORD code = 0;
        const int status = GetExitCodeProcess(process, &code) ? StatusOf(code) : -1;
        Forget();
        return status;
    }
    void Forget() {
        CloseIfValid(process);
        CloseIfValid(job);
    }
    void End() {
        if (job == nullptr || !TerminateJobObject(job, kEndedStatus)) {
            TerminateProcess(process, kEndedStatus);
        }
    }
    // Ctrl-Break, a grace, then the job ended; what the child started goes
    // with it.
    int Stop() {
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            const bool asked = breakReaches && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid);
            if (!asked || WaitForSingleObject(process, kTermGraceMs) != WAIT_OBJECT_0) {
                End();
                WaitForSingleObject(process, INFINITE);
            }
        }
        if (job != nullptr) {
            TerminateJobObject(job, kEndedStatus);
        }
        return Reap();
    }
};

namespace {

// The one place a child is started: its state, or nothing with error set
// and the reason told.
std::unique_ptr<ChildSystemState> StartChild(const std::vector<std::string>& arguments, const ChildHandles& handles,
                                             DWORD flags, int errorFd, int& error) {
    const Created created = CreateChild(arguments, handles, flags);
    error = created.error;
    if (created.error != 0) {
        ReportStartFailure(arguments[0], created.error, errorFd);
        return nullptr;
    }
    auto state = std::make_unique<ChildSystemState>();
    state->process = created.process;
    state->job = created.job;
    state->pid = created.pid;
    // A hidden console of its own is not the door's: no Ctrl-Break gets there.
    state->breakReaches = (flags & CREATE_NEW_PROCESS_GROUP) != 0 && (flags & CREATE_NO_WINDOW) == 0;
    return state;
}

// The child takes the state and its pid.
void Adopt(std::unique_ptr<ChildSystemState> state, std::unique_ptr<ChildSystemState>& system, int& pid) {
    if (state) {
        pid = static_cast<int>(state->pid);
        system = std::move(state);
    }
}

}   // namespace

bool BuildWindowsCommandLine(const std::vector<std::string>& arguments, std::string& line) {
    line.clear();
    if (arguments.empty() || arguments[0].empty() || arguments[0].find('"') != std::string::npos) {
        return false;
    }
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) return false;
    }
    // The program's word ends at the next quote or blank, backslashes and
    // all.
    const std::string& program = arguments[0];
    if (program.find_first_of(" \t") != std::string::npos) {
        line += '"' + program + '"';
    } else {
        line += program;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        line += ' ';
        AppendQuoted(line, arguments[i]);
    }
    return true;
}

int FindChildProgram(const std::string& program, std::string& path) {
    if (program.empty()) {
        return ENOENT;
    }
    std::string found;
    if (!HasDirectoryPart(program)) {
        found = FindAlongPath(program);
    } else if (IsPlainFile(program)) {
        found = program;
    } else if (ExtensionOf(program).empty() && IsPlainFile(program + ".exe")) {
        found = program + ".exe";
    }
    if (found.empty()) {
        return ENOENT;
    }
    const std::string extension = ExtensionOf(found);
    if (extension == ".bat" || extension == ".cmd") {
        return ENOEXEC;
    }
    path = found;
    return 0;
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd) {
    ChildProcess child;
    if (arguments.empty() || arguments[0].empty()) {
        return child;
    }
    ChildHandles handles;
    handles.in = HandleOfFd(inFd);
    handles.out = HandleOfFd(outFd);
    handles.error = HandleOfFd(errorFd);
    Adopt(StartChild(arguments, handles, CallersProgramFlags(), errorFd, child.startError_), child.system_, child.pid_);
    return child;
}

ChildProcess ChildProcess::StartOnLinkHandle(const std::vector<std::string>& arguments, int childFd, int errorFd) {
    ChildProcess child;
    if (arguments.empty() || arguments[0].empty()) {
        return child;
    }
    ChildHandles handles;
    handles.out = HandleOfFd(errorFd);
    handles.error = handles.out;
    handles.extra = reinterpret_cast<HANDLE>(static_cast<intptr_t>(childFd));
    Adopt(StartChild(arguments, handles, CallersProgramFlags(), errorFd, child.startError_), child.system_, child.pid_);
    return child;
}

ChildProcess ChildProcess::StartOnChannel(const std::vector<std::string>& arguments, int errorFd) {
    ChildProcess child;
    if (arguments.empty() || arguments[0].empty()) {
        return child;
    }
    auto channel = std::make_unique<Channel>();
    OwnedHandle childIn;
    OwnedHandle childOut;
    if (!OpenPipe(channel->toChild, childIn, true) || !OpenPipe(channel->fromChild, childOut, false)) {
        child.startError_ = ErrnoOf(GetLastError());
        ReportStartFailure(arguments[0], child.startError_, errorFd);
        return child;
    }
    ChildHandles handles;
    handles.in = childIn.Get();
    handles.out = childOut.Get();
    handles.error = HandleOfFd(errorFd);
    Adopt(StartChild(arguments, handles, CallersProgramFlags(), errorFd, child.startError_), child.system_, child.pid_);
    if (child.system_) {
        channel->fromChild.Read();
        child.system_->channel = std::move(channel);
    }
    return child;
}

ChildProcess ChildProcess::StartOnConsole(const std::vector<std::string>& arguments) {
    ChildProcess child;
    if (arguments.empty() || arguments[0].empty()) {
        return child;
    }
    // The console's own handles: the door's standard ones may be the
    // host's (the null device, a log).
    OwnedHandle in(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    OwnedHandle out(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!in.Valid() || !out.Valid()) {
        child.startError_ = ENOTTY;
        ReportStartFailure(arguments[0] + " (no console)", child.startError_, -1);
        return child;
    }
    ChildHandles handles;
    handles.in = in.Get();
    handles.out = out.Get();
    handles.error = out.Get();
    Adopt(StartChild(arguments, handles, 0, -1, child.startError_), child.system_, child.pid_);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      startError_(std::exchange(other.startError_, 0)),
      channel_(std::exchange(other.channel_, -1)),
      system_(std::move(other.system_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess gone(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        startError_ = std::exchange(other.startError_, 0);
        channel_ = std::exchange(other.channel_, -1);
        system_ = std::move(other.system_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && system_ && system_->process != nullptr) {
        system_->Stop();
    }
}

std::optional<int> ChildProcess::Ended() {
    if (pid_ <= 0 || !system_ || system_->process == nullptr) {
        return -1;
    }
    const DWORD r = WaitForSingleObject(system_->process, 0);
    if (r == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    pid_ = -1;
    if (r != WAIT_OBJECT_0) {
        system_->Forget();   // not ours to wait for any more
        return -1;
    }
    // What it wrote before it ended is read to the end (the relay drains
    // it): a read in flight then waits for its completion.
    if (system_->channel) {
        system_->channel->fromChild.writerEnded = true;
    }
    return system_->Reap();
}

int ChildProcess::Stop() {
    if (pid_ <= 0 || !system_ || system_->process == nullptr) {
        return -1;
    }
    pid_ = -1;
    return system_->Stop();
}

void ChildProcess::HangUp() {
    if (pid_ <= 0 || !system_ || system_->process == nullptr) {
        return;
    }
    pid_ = -1;
    system_->End();
    WaitForSingleObject(system_->process, INFINITE);
    system_->Reap();
}

long ChildProcess::ReadOutput(uint8_t* buffer, std::size_t capacity) {
    if (!system_ || !system_->channel) {
        return -1;
    }
    PipeEnd& pipe = system_->channel->fromChild;
    // Twice: a read that ended with nothing (an empty write) is started
    // again once.
    for (int round = 0; round < 2; ++round) {
        if (pipe.pending && pipe.writerEnded) {
            WaitForSingleObject(pipe.event, kLastOutputMs);
        }
        pipe.Collect();
        if (pipe.used < pipe.have) {
            const std::size_t n = capacity < pipe.have - pipe.used ? capacity : pipe.have - pipe.used;
            std::memcpy(buffer, pipe.buffer.data() + pipe.used, n);
            pipe.used += n;
            pipe.Read();
            return static_cast<long>(n);
        }
        if (pipe.broken) {
            return -1;
        }
        if (pipe.pending) {
            return 0;
        }
        pipe.Read();
    }
    return pipe.broken ? -1 : 0;
}

long ChildProcess::WriteInput(const uint8_t* data, std::size_t n) {
    if (!system_ || !system_->channel) {
        return -1;
    }
    PipeEnd& pipe = system_->channel->toChild;
    pipe.Collect();
    if (pipe.broken) {
        return -1;
    }
    if (pipe.pending || n == 0) {
        return 0;
    }
    const std::size_t take = n < pipe.buffer.size() ? n : pipe.buffer.size();
    std::memcpy(pipe.buffer.data(), data, take);
    pipe.Begin();
    if (WriteFile(pipe.pipe, pipe.buffer.data(), static_cast<DWORD>(take), nullptr, &pipe.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        pipe.pending = true;
        return static_cast<long>(take);
    }
    pipe.broken = true;
    return -1;
}

bool ChildProcess::Wait(int timeoutMs, const Watch& watch, Heard& heard) const {
    Channel* channel = system_ ? system_->channel.get() : nullptr;
    const bool onChannel = watch.channel && channel != nullptr;
    const bool onInput = onChannel && watch.channelTakes;
    WaitSource link;
    const bool linkKnown = watch.linkFd >= 0 && FindWaitSource(watch.linkFd, link);
    WaitSource wake;
    const bool wakeKnown = FindWaitSource(SignalWakeFd(), wake);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    bool linkHeard = false;
    for (;;) {
        HANDLE handles[5];
        DWORD count = 0;
        bool ready = false;
        if (system_ && system_->process != nullptr) handles[count++] = system_->process;
        if (wakeKnown) handles[count++] = wake.handle;
        if (linkKnown) handles[count++] = link.handle;
        if (onChannel) {
            PipeEnd& output = channel->fromChild;
            output.Read();
            output.Collect();
            ready = ready || output.Readable();
            handles[count++] = output.event;
        }
        if (onInput) {
            channel->toChild.Collect();
            ready = ready || channel->toChild.Writable();
            handles[count++] = channel->toChild.event;
        }
        const ULONGLONG now = GetTickCount64();
        DWORD wait = INFINITE;
        if (ready) {
            wait = 0;
        } else if (timeoutMs >= 0) {
            wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        }
        DWORD r = WAIT_TIMEOUT;
        if (count == 0) {
            SleepEx(wait, TRUE);
        } else {
            r = WaitForMultipleObjects(count, handles, FALSE, wait);
            if (r == WAIT_FAILED) {
                return false;
            }
        }
        // Whatever woke the wait, every source says what is ready now.
        bool done = ready || r == WAIT_TIMEOUT || r == WAIT_IO_COMPLETION;
        if (system_ && system_->process != nullptr && WaitForSingleObject(system_->process, 0) == WAIT_OBJECT_0) {
            done = true;   // the child has ended: Ended tells
        }
        if (onChannel) {
            channel->fromChild.Collect();
            done = done || channel->fromChild.Readable();
        }
        if (onInput) {
            channel->toChild.Collect();
            done = done || channel->toChild.Writable();
        }
        if (linkKnown && link.ready(link.context, POLLIN) != 0) {
            linkHeard = true;
            done = true;
        }
        if (wakeKnown && wake.ready(wake.context, POLLIN) != 0) {
            done = true;   // a signal's wake-up ends the wait early
        }
        if (done || (timeoutMs >= 0 && GetTickCount64() >= deadline)) {
            break;
        }
    }
    heard.channelReadable = onChannel && channel->fromChild.Readable();
    heard.channelClosed = onChannel && channel->fromChild.broken;
    // A link whose number names no wait source is read anyway: its Read
    // tells (and never blocks).
    heard.link = linkHeard || (watch.linkFd >= 0 && !linkKnown);
    return true;
}

BlockingWhileChildRuns::BlockingWhileChildRuns(int fd) : fd_(fd), flags_(-1) {}

BlockingWhileChildRuns::~BlockingWhileChildRuns() = default;

struct ParentIgnoresInterrupts::Saved {
    bool installed = false;
};

ParentIgnoresInterrupts::ParentIgnoresInterrupts() : saved_(std::make_unique<Saved>()) {
    saved_->installed = SetConsoleCtrlHandler(IgnoreInterrupt, TRUE) != 0;
}

ParentIgnoresInterrupts::~ParentIgnoresInterrupts() {
    if (saved_->installed) {
        SetConsoleCtrlHandler(IgnoreInterrupt, FALSE);
    }
}

// _putenv changes the C runtime's copy and the process's environment, which
// CreateProcess hands on.
bool SetChildEnvironment(const char* name, const char* value) {
    return _putenv((std::string(name) + "=" + value).c_str()) == 0;
}

void UnsetChildEnvironment(const char* name) { _putenv((std::string(name) + "=").c_str()); }

int ChildCommandLineHandle(const Link* link) {
    const int handle = link != nullptr ? link->ChildFd() : -1;
    return handle >= 0 ? handle : -1;
}

bool ChildProgramFound(const std::string& program) {
    std::string path;
    return FindChildProgram(program, path) == 0;
}

std::string SystemShell() {
    const std::string comspec = EnvironmentValue("COMSPEC");
    return comspec.empty() ? "cmd.exe" : comspec;
}

}   // namespace kit
