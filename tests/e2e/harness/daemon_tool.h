#ifndef TIX_E2E_HARNESS_DAEMON_TOOL_H
#define TIX_E2E_HARNESS_DAEMON_TOOL_H

// A tool that asks the daemon gives each daemon 300 ms. On a busy machine an
// answer can come later: the tool then reports the daemon as silent, which is
// right, but not what a test of the answer wants. These run the tool again
// when, and only when, the attempt logged such a time-out.

#include <string>

#include "process.h"

namespace tix {
namespace e2e {

// The log text holds a tool's line for a daemon that did not answer in time.
bool LoggedDaemonTimeout(const std::string& log);

// Runs the tool (its log is the file named by TIX_LOG_FILE in the options),
// up to `attempts` times while an attempt logged a daemon time-out. Says on
// stderr how many attempts it took when more than one.
RunResult RunAskingDaemon(const ProcessOptions& options, int timeoutMs, int attempts = 5);

}  // namespace e2e
}  // namespace tix

#endif
