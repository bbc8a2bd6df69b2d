// A child process, as the transfer program and the sysop's shell need one:
// started without a shell on descriptors the door gives it (or on a channel
// whose other end the door keeps), waited for, asked to go. Only the files
// that implement this know the system (child_process_posix.cpp: fork, exec,
// the close-on-exec error pipe, waitpid, the signals;
// child_process_windows.cpp: CreateProcess with a list of the handles
// inherited, a job, pipes, the process handle); the relay and the door's
// policy see this interface alone, so that another system adds a file
// instead of changing theirs.
//
// On Windows the descriptors are CRT descriptors, the exit status is the
// exit code (one that reads as negative, an NTSTATUS of a crash, is 255),
// there are no signals: Stop sends the program's own process group a
// Ctrl-Break, HangUp ends it (and what it started) at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// What one system keeps of a child beside the pid (Windows: its handles).
struct ChildSystemState;

class ChildProcess {
public:
    // Starts the program arguments[0] (found along PATH) with the arguments
    // as given, default signals and nothing of the door's beyond inFd, outFd
    // and errorFd as its standard input, output and error (below 0: the
    // null device). When it cannot be started, Started() is false, the
    // reason is told on errorFd (and on the host's log when that is another
    // file) and StartError() says which errno it was.
    static ChildProcess Start(const std::vector<std::string>& arguments, int inFd, int outFd, int errorFd);
    // The same on one end of a fresh channel as the child's standard input
    // and output; the door keeps the other end (ReadOutput, WriteInput).
    static ChildProcess StartOnChannel(const std::vector<std::string>& arguments, int errorFd);
    // The transfer program on the caller's own line (Link::ChildFd), as the
    // system's transfer programs take it. Unix: that descriptor as its
    // standard input and output. Windows: the socket handle inherited (the
    // door puts its number on the command line, ChildCommandLineHandle), the
    // null device as standard input and standard output going where its
    // errors go, so that nothing it prints reaches the caller.
    static ChildProcess StartOnLinkHandle(const std::vector<std::string>& arguments, int childFd, int errorFd);
    // The sysop's shell on the local console: Unix, the door's standard
    // input and output (the console's terminal), errors there too; Windows,
    // the console's own input and output (CONIN$, CONOUT$), in the door's
    // process group so that Ctrl-C reaches what the sysop runs.
    static ChildProcess StartOnConsole(const std::vector<std::string>& arguments);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running when its owner goes is stopped (Stop).
    ~ChildProcess();

    bool Started() const { return pid_ > 0; }
    int StartError() const { return startError_; }

    // Its status once it has ended (the exit status, 128 + the signal that
    // ended it), -1 when it can no longer be waited for; nothing while it
    // still runs. Never blocks.
    std::optional<int> Ended();
    // Asks it to go (SIGTERM), makes it after a grace (SIGKILL); its status
    // once reaped.
    int Stop();
    // Tells it its terminal has gone (SIGHUP) and waits for it.
    void HangUp();

    // The door's end of the channel. ReadOutput: the bytes the child wrote,
    // 0 when none are there now, -1 when its end is closed (or failed).
    // WriteInput: the bytes it took, 0 when it takes none now, -1 when it
    // will take none again. Neither blocks.
    long ReadOutput(uint8_t* buffer, std::size_t capacity);
    long WriteInput(const uint8_t* data, std::size_t n);

    // What one wait listens to beside the kit's wake-up pipe (a signal,
    // the child's end among them, wakes every wait at once).
    struct Watch {
        bool channel = false;        // the child's output, or its end closing
        bool channelTakes = false;   // room for more input on the channel
        int linkFd = -1;             // the caller's link (Link::PollFd); -1: none
    };
    struct Heard {
        bool channelReadable = false;   // output there, or its end closed (a read tells)
        bool channelClosed = false;     // its end closed or failed
        bool link = false;              // anything on linkFd, a hang-up too
    };
    // Waits at most timeoutMs; false only when the wait itself failed (a
    // signal ends it early without failing).
    bool Wait(int timeoutMs, const Watch& watch, Heard& heard) const;

private:
    int pid_ = -1;
    int startError_ = 0;
    int channel_ = -1;   // the door's end, -1 without a channel
    std::unique_ptr<ChildSystemState> system_;
};

// Clears non-blocking mode on a descriptor the child shares with the door
// (the links keep theirs non-blocking; lrzsz and its kind expect blocking
// ones) and puts the old mode back when it goes. fd below 0: nothing. On
// Windows nothing either: the socket's mode belongs to the link (and to
// the Winsock of the process that knows it), pipes and the console have
// none of the door's.
class BlockingWhileChildRuns {
public:
    explicit BlockingWhileChildRuns(int fd);
    ~BlockingWhileChildRuns();
    BlockingWhileChildRuns(const BlockingWhileChildRuns&) = delete;
    BlockingWhileChildRuns& operator=(const BlockingWhileChildRuns&) = delete;

private:
    int fd_;
    int flags_;
};

// As system() does while a child runs: the sysop's Ctrl-C or Ctrl-\ on the
// console is meant for the child, not for the door waiting on it. On
// Windows a console control handler of the door's takes Ctrl-C and
// Ctrl-Break meanwhile, so that the child (which does not inherit a
// handler) still gets them.
class ParentIgnoresInterrupts {
public:
    ParentIgnoresInterrupts();
    ~ParentIgnoresInterrupts();
    ParentIgnoresInterrupts(const ParentIgnoresInterrupts&) = delete;
    ParentIgnoresInterrupts& operator=(const ParentIgnoresInterrupts&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// A variable in the environment the door's children inherit: set (true
// when it was) and removed again.
bool SetChildEnvironment(const char* name, const char* value);
void UnsetChildEnvironment(const char* name);

class Link;

// The number a transfer program is given on its command line to reach the
// caller by: on Windows the socket handle of the caller's link (ChildFd;
// a Windows transfer program takes it as its first argument), -1 where the
// program reaches the caller on its standard input and output (always on
// Unix; a link without a handle).
int ChildCommandLineHandle(const Link* link);

// The system's shell for the sysop: $SHELL or /bin/sh; %COMSPEC% or
// cmd.exe on Windows.
std::string SystemShell();

// Whether program can be started the way Start starts it: a name with a
// directory part as it stands, any other name along PATH.
bool ChildProgramFound(const std::string& program);

}   // namespace kit
