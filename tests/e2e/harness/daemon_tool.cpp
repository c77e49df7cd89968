/*
 * Runs a program again while its own log shows that a daemon answered too late. The log's size is
 * taken before each run, so only text appended by that run is searched. The last allowed attempt
 * is returned as it is, even after a time-out, and without a log path the program runs once.
 */
#include "daemon_tool.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace tix {
namespace e2e {

bool LoggedDaemonTimeout(const std::string& log) {
    // The log is lowered before the search, so the spellings below must be written in lower case.
    std::string lower(log.size(), '\0');
    std::transform(log.begin(), log.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Every spelling the tools log for a daemon that did not answer in time.
    return lower.find("disconnect to wardend") != std::string::npos ||
           lower.find("disconnet to wardend") != std::string::npos;
}

RunResult RunAskingDaemon(const ProcessOptions& options, int timeoutMs, int attempts) {
    const auto logIt = options.env.find("TIX_LOG_FILE");
    RunResult result;
    for (int attempt = 1;; ++attempt) {
        const std::size_t before = logIt == options.env.end() ? 0 : ReadFile(logIt->second).size();
        result = RunProgram(options, timeoutMs);
        if (logIt == options.env.end() || attempt >= attempts) {
            return result;
        }
        const std::string log = ReadFile(logIt->second);
        // A log that did not grow counts as no time-out.
        if (!LoggedDaemonTimeout(log.size() > before ? log.substr(before) : std::string())) {
            if (attempt > 1) {
                std::cerr << "[ info ] " << options.argv.front() << ": answered in attempt " << attempt
                          << "\n";
            }
            return result;
        }
        std::cerr << "[ info ] " << options.argv.front() << ": a daemon answered late in attempt " << attempt
                  << ", running it again\n";
    }
}

}  // namespace e2e
}  // namespace tix
