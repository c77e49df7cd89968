#ifndef TIX_E2E_HARNESS_PROCESS_H
#define TIX_E2E_HARNESS_PROCESS_H

#include <sys/types.h>

#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/wait.h"

namespace tix {
namespace e2e {

// Directory of the built programs.
std::string BinDir();
// BinDir() + "/" + name.
std::string Bin(const std::string& name);

// A fresh directory under TMPDIR, removed with everything in it at the end.
using TempDir = tix::testsupport::TempDir;
using tix::testsupport::CopyTree;

// Full path of a program found in PATH, or "" when there is none.
std::string Which(const std::string& name);
// Path of unshare(1) when this process may run children in PID namespaces of
// their own (root, and a trial run succeeds); "" otherwise.
std::string PidNamespaceUnshare();
// "" when perf can record every CPU here (perf record -a, as kibo's machine-wide
// and per-core jobs do: root, or kernel.perf_event_paranoid of 0 or less);
// otherwise why not, for a test's skip.
std::string MachineWidePerfProblem();

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// The fields of /proc/<pid>/stat after the command, from the state on: [0] the state
// (field 3), [1] the parent, [2] the process group, ... [19] the start time (field
// 22). Empty when there is no such process.
std::vector<std::string> StatFields(pid_t pid);

// The wardend processes of this PID namespace (zombies aside).
std::vector<pid_t> RunningWardends();
// The single-instance check of wardend counts every wardend of the PID namespace:
// one left running elsewhere makes a test's daemon refuse to start.
inline bool OtherWardendRuns() {
    return !RunningWardends().empty();
}

struct ProcessOptions {
    std::vector<std::string> argv;
    // Added to (or replacing entries of) this process's environment.
    std::map<std::string, std::string> env;
    std::vector<std::string> unsetEnv;
    std::string cwd;
    // >= 0: the child's standard output is this descriptor (Stdout() stays empty).
    int stdoutFd{-1};
};

constexpr int kTimedOut = INT_MIN;

// A child process with its stdout and stderr captured. Killed (SIGKILL) and
// reaped when the object ends.
class Process {
  public:
    static std::unique_ptr<Process> Start(const ProcessOptions& options);
    ~Process();

    pid_t Pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;
    // Waits until stdout (or stderr) contains the fragment. Here and in Wait
    // the time out is scaled under the sanitizers.
    bool WaitForStdout(const std::string& fragment, int timeoutMs) const;
    bool WaitForStderr(const std::string& fragment, int timeoutMs) const;
    // Count of occurrences of the fragment in stdout so far.
    std::size_t CountStdout(const std::string& fragment) const;
    void Signal(int sig);
    bool Running();
    // Exit status (0..255), or -signal when killed, or kTimedOut.
    int Wait(int timeoutMs);
    // Writes to the child's stdin; closes it when close is true.
    void WriteStdin(const std::string& data, bool close = false);
    // After the process ended: kills what is left of its process group and
    // waits for every byte of its output.
    void Drain();

  private:
    Process() = default;
    void Reader(int fd, std::string* sink);

    pid_t pid_{-1};
    int stdinFd_{-1};
    bool reaped_{false};
    int pipesClosed_{0};  // guarded by mutex_
    int status_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::string out_;
    std::string err_;
    std::thread outThread_;
    std::thread errThread_;
};

struct RunResult {
    int status{0};
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after timeoutMs; status kTimedOut).
RunResult RunProgram(const ProcessOptions& options, int timeoutMs = 30000);

// Starts a copy of the program named name in dir (copied once, open to every
// user), with the arguments: a process whose command is that name.
std::unique_ptr<Process> StartUnderName(const std::string& program, const std::string& dir,
                                        const std::string& name, const std::vector<std::string>& args);
// Waits until the process's command (/proc/<pid>/comm) is name.
bool ShowsName(const Process& process, const std::string& name, int timeoutMs = 10000);

// Polls pred every 10 ms until it holds or timeoutMs (scaled under the
// sanitizers, as every wait of the harness) passes.
template <typename Pred>
bool Eventually(Pred pred, int timeoutMs) {
    return tix::testsupport::WaitUntil(pred, std::chrono::milliseconds(timeoutMs));
}

}  // namespace e2e
}  // namespace tix

#endif
