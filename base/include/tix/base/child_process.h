#ifndef TIX_BASE_CHILD_PROCESS_H
#define TIX_BASE_CHILD_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tix {
namespace base {

// Where one standard stream of the child goes.
enum class ChildStream {
    kInherit,  // this process's stream; in a program that writes whole lines (WriteWholeLines)
               // through it: each line of the child's reaches it whole, a last one left open
               // is ended, read while waiting
    kCapture,  // collected into ChildResult (and passed to the line callback)
    kDiscard,  // /dev/null
    kFile,     // the file named in ChildOptions (created 0600 with O_NOFOLLOW, truncated or appended)
    kStdout,   // stderr only: the same pipe as stdout
    kClosed,   // the child starts with the descriptor closed
};

struct ChildOptions {
    // argv[0] is looked up in PATH (execvp); no shell is involved.
    std::vector<std::string> argv;
    // Added to, or replacing entries of, this process's environment.
    std::map<std::string, std::string> env;
    std::vector<std::string> unsetEnv;
    std::string cwd;
    // Written to the child's standard input, which is then closed. Without it
    // standard input is /dev/null.
    bool feedStdin{false};
    std::string stdinData;
    ChildStream stdoutMode{ChildStream::kCapture};
    ChildStream stderrMode{ChildStream::kInherit};
    std::string stdoutPath;
    std::string stderrPath;
    bool appendToFile{false};
    // Called on the waiting thread with each complete line of captured stdout
    // (without its '\n'; a last line without one is passed at the end).
    std::function<void(const std::string& line)> onStdoutLine;
    // false: captured stdout only reaches the line callback; ChildResult::out stays
    // empty, so output of any length passes in bounded memory.
    bool keepStdout{true};
    // The child leads a process group of its own; time-outs and stops signal that
    // group (the child and what it started), never a process found by name.
    bool newProcessGroup{true};
    // <= 0: no time-out. When it passes, `timeoutSignal` goes to the child's
    // group, then SIGKILL after `killGraceMs` if it is still running.
    int timeoutMs{0};
    int timeoutSignal{15};  // SIGTERM
    int killGraceMs{2000};
    // When set and it becomes true while waiting, handled like a time-out with
    // `stopSignal` (SIGINT by default), reported as `stopped`.
    const std::atomic<bool>* stopFlag{nullptr};
    int stopSignal{2};  // SIGINT
};

struct ChildResult {
    bool started{false};  // false: fork or exec failed (startErrno says why)
    int startErrno{0};
    bool exited{false};  // ended by exit(); exitCode holds its status
    int exitCode{-1};
    int termSignal{0};  // signal that ended it, when not exited
    bool timedOut{false};
    bool stopped{false};  // ended because stopFlag was set
    std::string out;      // captured stdout
    std::string err;      // captured stderr
    // Shell-style status: exit code (127 when exec failed), 128 + signal, or -1
    // when there was no child (fork failed).
    int Status() const;
    bool Succeeded() const { return started && exited && exitCode == 0; }
};

// A running child. Output of captured streams is collected while waiting.
class Child {
  public:
    // nullptr when fork fails; an exec failure is reported by Wait (started false, 127).
    static std::unique_ptr<Child> Start(const ChildOptions& options, int* startErrno = nullptr);
    ~Child();  // a child still running is killed (its group) and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const;
    // Sends a signal to the child's process group (or the child alone without one).
    bool Signal(int sig);
    // Waits for the end: the options' time-out and stop flag apply, counted from
    // Start; extraTimeoutMs > 0 bounds this call alone (the child is then ended as
    // for a time-out).
    ChildResult Wait(int extraTimeoutMs = 0);
    // True while the child runs (neither ended nor reaped).
    bool Running();

  private:
    Child();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Start + Wait.
ChildResult RunChild(const ChildOptions& options);

// For a program whose children must not outlive it; call it once at the start of
// main, before any thread starts. From then on a watchdog process (a copy of this one,
// in a group of its own) keeps the process group of every child started with a group
// of its own (newProcessGroup) while its leader is not reaped, and once this process
// has ended, in whatever way (SIGKILL included), sends those groups SIGTERM, and
// SIGKILL 2 s later to what is left. A child that dies before it is known to the
// watchdog takes SIGKILL with this process (PR_SET_PDEATHSIG until its exec). False
// when the watchdog could not be started: nothing is guarded then.
bool GuardChildren();
// Async-signal-safe. Every child that runs is ended as by its stop flag (reported as
// stopped), and no child starts any more: Start fails with ECANCELED. Waits see it at
// once where GuardChildren was called, else only when they next wake.
void StopAllChildren() noexcept;
bool AllChildrenStopped() noexcept;

// A readable rendering of an argument vector for log lines: each word in single
// quotes where it holds anything but [A-Za-z0-9_./=:,+-@%].
std::string QuoteForLog(const std::vector<std::string>& argv);

}  // namespace base
}  // namespace tix

#endif
