/*
 * Runs an external tool, condenses its error output into one reason for a failure, and tells
 * whether a watched process has ended. RunTool captures stderr and then repeats it, so the user
 * still sees it while the result keeps the text. ToolReason builds on that result: lost output
 * comes first, then the line picked by ToolComplaint, with the status added in brackets.
 * ProcessWatch stands apart and settles in its constructor how Ended will look at the process.
 */
#include "kibo/utils/tool_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace kibo {

namespace {

// The order matters: a run that did not start has no usable status, and 127 is explained as a
// missing program even if the run was also stopped.
std::string StatusText(const CommandResult& result) {
    if (!result.started || result.status < 0) {
        return "it could not be started";
    }
    if (result.status == 127) {
        return "program not found (status 127)";
    }
    if (result.stopped) {
        return "stopped with the run (status " + std::to_string(result.status) + ")";
    }
    return "status " + std::to_string(result.status);
}

std::string Trimmed(const std::string& line) {
    const std::size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return "";
    }
    const std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

// perf's "[ perf record: Woken up 1 times to write data ]" and strace's "strace:
// Process 12 attached" ("... attached with 2 threads", "... detached"): reports of
// work, not of trouble.
bool IsProgressLine(const std::string& line) {
    if (line.compare(0, 2, "[ ") == 0) {
        return true;
    }
    const std::string head = "strace: Process ";
    if (line.compare(0, head.size(), head) != 0) {
        return false;
    }
    // For "strace: Process 12 attached" this lands on the space after 12. No digits, or nothing
    // behind them, means another kind of message.
    const std::size_t end = line.find_first_not_of("0123456789", head.size());
    if (end == head.size() || end == std::string::npos) {
        return false;
    }
    const std::string rest = line.substr(end);
    return rest.compare(0, 9, " attached") == 0 || rest.compare(0, 9, " detached") == 0;
}

}  // namespace

// The command is taken by value, so turning on the capture does not change the caller's object.
CommandResult RunTool(Command command, const RunLimits& limits) {
    command.CaptureStderr();
    CommandResult result = RunCommandLine(command, limits);
    if (!result.err.empty()) {
        std::cerr << result.err;
        if (result.err.back() != '\n') {
            std::cerr << '\n';
        }
        std::cerr.flush();
    }
    return result;
}

// An error text wins over earlier lines; otherwise the first line that is no warning, hint or
// progress report is kept. "Warning:", "old kernel", "Error:", "no access" on four lines gives "no
// access".
std::string ToolComplaint(const std::string& err) {
    std::string first;
    bool afterError = false;
    bool afterWarning = false;
    std::size_t pos = 0;
    while (pos < err.size()) {
        std::size_t nl = err.find('\n', pos);
        if (nl == std::string::npos) {
            nl = err.size();
        }
        const std::string line = Trimmed(err.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty()) {
            continue;
        }
        if (afterError) {
            return line;
        }
        if (afterWarning) {
            afterWarning = false;  // the text of a warning that stood alone
            continue;
        }
        if (line.compare(0, 6, "Error:") == 0) {
            const std::string text = Trimmed(line.substr(6));
            if (!text.empty()) {
                return text;
            }
            afterError = true;
        } else if (line.compare(0, 8, "Warning:") == 0 || line.compare(0, 5, "Hint:") == 0) {
            // Only a bare heading has its text on the next line; "Warning: text" is complete, and
            // the line after it is judged by itself.
            afterWarning = line == "Warning:";
        } else if (first.empty() && !IsProgressLine(line)) {
            first = line;
        }
    }
    return first;
}

std::string ToolReason(const CommandResult& result) {
    const std::string said = result.outputLost.empty() ? ToolComplaint(result.err) : result.outputLost;
    return said.empty() ? StatusText(result) : said + " (" + StatusText(result) + ")";
}

void ReportFailed(const std::string& tag, const std::string& what, const std::string& reason) {
    std::cerr << tag << what << " failed: " << reason << std::endl;
}

void RemoveEmptyOutput(const std::string& path) {
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link is left alone, as are directories and
    // devices.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        (void)::unlink(path.c_str());
    }
}

std::string SecondsText(double seconds) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.1f", seconds < 0.0 ? 0.0 : seconds);
    return text;
}

ProcessWatch::ProcessWatch(pid_t pid) : pid_(pid) {
    // To kill, zero and negative numbers mean process groups, so they must not reach the probe
    // below.
    if (pid <= 0) {
        return;
    }
#ifdef SYS_pidfd_open
    // The descriptor stays bound to this one process, even if its number is later given to
    // another.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        pidfd_.Reset(static_cast<int>(fd));
        alive_ = true;
        return;
    }
    if (errno != ENOSYS) {
        return;  // no such process (ESRCH), or none it may watch
    }
#endif
    // EPERM also proves that the process exists; it merely may not be signalled.
    alive_ = ::kill(pid, 0) == 0 || errno == EPERM;
}

// A process that was not seen alive is not reported as ended. A pidfd becomes readable when its
// process terminates, and the zero timeout keeps poll from blocking. The fallback by number still
// finds a zombie, so there the end shows once the parent has reaped it.
bool ProcessWatch::Ended() const {
    if (!alive_) {
        return false;
    }
    if (pidfd_.Valid()) {
        struct pollfd p {};
        p.fd = pidfd_.Get();
        p.events = POLLIN;
        return ::poll(&p, 1, 0) > 0;
    }
    return ::kill(pid_, 0) != 0 && errno == ESRCH;
}

}  // namespace kibo
