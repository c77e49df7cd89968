#ifndef KIBO_UTILS_TOOL_RUN_H
#define KIBO_UTILS_TOOL_RUN_H

#include <sys/types.h>

#include <string>

#include "kibo/utils/command.h"
#include "tix/base/unique_fd.h"

namespace kibo {

// Runs an outside tool (perf, strace) whose failure the mission reports in the tool's
// own words: the standard error of its programs is captured and, once they ended,
// passed on to kibo's standard error, so nothing they said is lost.
CommandResult RunTool(Command command, const RunLimits& limits = {});

// What the tool complained of on standard error: the text of perf's "Error:" line (or
// the line after it, when it stands alone), else its first line; progress lines
// ("[ perf record: ...", "strace: Process N attached"), warnings and hints are passed
// over. Empty when it said nothing else.
std::string ToolComplaint(const std::string& err);
// Why a run failed: the output taken back (CommandResult::outputLost) or else the
// complaint, followed by the status; or the status alone.
std::string ToolReason(const CommandResult& result);

// "<tag><what> failed: <reason>" on standard error.
void ReportFailed(const std::string& tag, const std::string& what, const std::string& reason);

// Removes the file when it is empty: what a failed tool created without writing into it.
void RemoveEmptyOutput(const std::string& path);

// Seconds as "2.5": for the lines that tell how much of a recording was covered.
std::string SecondsText(double seconds);

// Watches a process that a tool records, to tell afterwards whether it ended meanwhile.
// Holds a pidfd of it, so a reused pid cannot fool it; where the kernel has none, the
// pid is probed with signal 0.
class ProcessWatch {
  public:
    explicit ProcessWatch(pid_t pid);
    // True when the process ran at construction and has ended since.
    bool Ended() const;

  private:
    pid_t pid_;
    bool alive_{false};
    tix::base::UniqueFd pidfd_;
};

}  // namespace kibo

#endif
