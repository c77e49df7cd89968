#ifndef KIBO_UTILS_COMMAND_H
#define KIBO_UTILS_COMMAND_H

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kibo/utils/stop_flag.h"

namespace kibo {

// One program line that kibo runs: programs with argument vectors, joined by pipes,
// with an optional redirection of the last program's standard output. No shell is
// involved, so no argument (a value from the configuration included) is ever
// interpreted: each one reaches its program as it stands.
//
// `top -b -n 5 -d 1.000000 | awk '<script>' >> <dir>cpu.log`, ended early by Ctrl-C:
//   Command top{"top", "-b", "-n", "5", "-d", "1.000000"};
//   top.Pipe({"awk", script}).RedirectStdout(dir + "cpu.log", true).StopOn(stopFlag);
//   int status = Utils::ExecuteCommandStatus(top);
// `a && b`: run a, then b when a's status is 0. Log lines show Command::ToString().
class Command {
  public:
    enum class ErrMode { kInherit, kMerge, kDiscard, kCapture };

    Command() = default;
    explicit Command(std::vector<std::string> argv);
    Command(std::initializer_list<std::string> argv);

    // "| argv": the next program reads what the previous one printed.
    Command& Pipe(std::vector<std::string> argv);
    // "> path" (append false) or ">> path" (append true) for the last program.
    Command& RedirectStdout(const std::string& path, bool append);
    // A file a program of the line writes itself (perf stat -o, valgrind's out file):
    // kept whole or taken back after a full disk, as the redirected output (ToolOutput).
    Command& WritesFile(const std::string& path);
    // "2>&1" for the program added last.
    Command& MergeStderr();
    // "2>/dev/null" for the program added last.
    Command& DiscardStderr();
    // The standard error of every program added so far whose stream is neither merged
    // nor discarded goes into CommandResult::err instead of reaching kibo's own.
    Command& CaptureStderr();
    // An environment variable set for every program of the line.
    Command& SetEnv(const std::string& name, const std::string& value);
    // The programs are interrupted (SIGINT to their process group, SIGKILL after a
    // grace period) once this flag becomes non-zero.
    Command& StopOn(const StopFlag* stopFlag);

    struct Stage {
        std::vector<std::string> argv;
        ErrMode errMode{ErrMode::kInherit};
    };

    bool Empty() const { return stages_.empty(); }
    const std::vector<Stage>& Stages() const { return stages_; }
    const std::string& StdoutPath() const { return stdoutPath_; }
    bool AppendStdout() const { return appendStdout_; }
    const std::vector<std::string>& WrittenFiles() const { return writtenFiles_; }
    const std::map<std::string, std::string>& Env() const { return env_; }
    const StopFlag* StopFlagAddress() const { return stopFlag_; }

    // The line as a shell would read it, for log lines: words quoted where needed.
    std::string ToString() const;
    // The same words joined by single blanks, unquoted: the line as it is printed to
    // the user, which need not survive a shell.
    std::string PlainText() const;

  private:
    std::string Render(bool quoted) const;

    std::vector<Stage> stages_;
    std::string stdoutPath_;
    bool appendStdout_{false};
    std::vector<std::string> writtenFiles_;
    std::map<std::string, std::string> env_;
    const StopFlag* stopFlag_{nullptr};
};

// What one run of a command line gave.
struct CommandResult {
    bool started{false};  // false: no process could be created (fork failed)
    // Shell-style status of the last program: its exit code, 128 + the signal that
    // ended it, 127 when it could not be executed (126 without permission).
    int status{-1};
    bool timedOut{false};
    // Ended by its stop flag, or by a stop of every program (tix::base::StopAllChildren),
    // after which no program of a line starts: the line is then reported as interrupted
    // (status 130) without having run.
    bool stopped{false};
    std::string out;  // standard output of the last program (unless redirected)
    std::string err;  // standard error of the programs that capture it, in program order
    // "<path>: <reason>" when the redirected output or a file the line writes was taken
    // back, the disk being full (ToolOutput); the status is then not 0.
    std::string outputLost;
};

struct RunLimits {
    int timeoutMs{0};          // > 0: the line is interrupted that long after its start
    bool interruptNow{false};  // interrupt right after the start (a time-out of 0 s)
    int timeoutSignal{2};      // SIGINT
    int killGraceMs{5000};     // then SIGKILL
};

// Runs the line through the base library's child-process runner: every program in a
// process group of its own (Ctrl-C on the terminal reaches kibo only), output read
// through a pipe. The programs of a pipe run one after the other, each fed with
// the whole output of the previous one, which gives the same bytes as a shell pipe.
CommandResult RunCommandLine(const Command& command, const RunLimits& limits = {});

}  // namespace kibo

#endif
