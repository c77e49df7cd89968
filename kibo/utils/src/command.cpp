/*
 * Builds command lines as data, renders them as text and runs them, giving the status numbers a
 * shell would give. The chained setters fill a Command, which RunCommandLine then executes. Stages
 * run one after another, not side by side: the output of one is held in memory and becomes the
 * input of the next. One deadline and one stop flag cover the whole line, and the files it writes
 * are checked after the last stage.
 */
#include "kibo/utils/command.h"
#include "kibo/utils/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "tix/base/child_process.h"

namespace kibo {

Command::Command(std::vector<std::string> argv) {
    stages_.push_back(Stage{std::move(argv), ErrMode::kInherit});
}

Command::Command(std::initializer_list<std::string> argv) : Command(std::vector<std::string>(argv)) {}

Command& Command::Pipe(std::vector<std::string> argv) {
    stages_.push_back(Stage{std::move(argv), ErrMode::kInherit});
    return *this;
}

// Names a file that a program of the line writes by itself, so that RunCommandLine can check it
// afterwards; it does not show in the rendered text.
Command& Command::WritesFile(const std::string& path) {
    writtenFiles_.push_back(path);
    return *this;
}

Command& Command::RedirectStdout(const std::string& path, bool append) {
    stdoutPath_ = path;
    appendStdout_ = append;
    return *this;
}

// Applies to the last stage added so far, so it must follow the Pipe call of the stage it is meant
// for. A later DiscardStderr on the same stage replaces it.
Command& Command::MergeStderr() {
    if (!stages_.empty()) {
        stages_.back().errMode = ErrMode::kMerge;
    }
    return *this;
}

Command& Command::DiscardStderr() {
    if (!stages_.empty()) {
        stages_.back().errMode = ErrMode::kDiscard;
    }
    return *this;
}

// Covers the stages present at the call that still inherit stderr; merged or discarded ones keep
// their mode, and stages piped later start out inheriting again.
Command& Command::CaptureStderr() {
    for (Stage& stage : stages_) {
        if (stage.errMode == ErrMode::kInherit) {
            stage.errMode = ErrMode::kCapture;
        }
    }
    return *this;
}

Command& Command::SetEnv(const std::string& name, const std::string& value) {
    env_[name] = value;
    return *this;
}

// Only the pointer is kept, so the flag must outlive the runs of this command.
Command& Command::StopOn(const StopFlag* stopFlag) {
    stopFlag_ = stopFlag;
    return *this;
}

std::string Command::ToString() const {
    return Render(true);
}

std::string Command::PlainText() const {
    return Render(false);
}

// With A=1 set, two stages and a redirect, the unquoted text reads: export A=1 && ls -l | sort >
// out. A captured stderr leaves no mark in it.
std::string Command::Render(bool quoted) const {
    auto words = [quoted](const std::vector<std::string>& argv) {
        if (quoted) {
            return tix::base::QuoteForLog(argv);
        }
        std::string text;
        for (const std::string& word : argv) {
            text += (text.empty() ? "" : " ") + word;
        }
        return text;
    };
    std::string text;
    for (const auto& kv : env_) {
        text += "export " + words({kv.first + "=" + kv.second}) + " && ";
    }
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        if (i != 0) {
            text += " | ";
        }
        text += words(stages_[i].argv);
        if (stages_[i].errMode == ErrMode::kDiscard) {
            text += " 2>/dev/null";
        }
        if (i + 1 == stages_.size() && !stdoutPath_.empty()) {
            text += (appendStdout_ ? " >> " : " > ") + words({stdoutPath_});
        }
        // Comes after the file redirect because a shell applies redirects from left to right; the
        // other way round, stderr would not reach the file.
        if (stages_[i].errMode == ErrMode::kMerge) {
            text += " 2>&1";
        }
    }
    return text;
}

namespace {

using Clock = std::chrono::steady_clock;

// The runner watches a boolean; kibo's stop word is 32-bit. While a stop word is
// given, a small thread mirrors it into the runner's flag.
class StopBridge {
  public:
    explicit StopBridge(const StopFlag* source) : source_(source) {
        if (source_ != nullptr) {
            watcher_ = std::thread([this] {
                while (!done_.load()) {
                    if (StopRequested(source_)) {
                        flag_.store(true);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
    }
    // The watcher uses members of this object, so it must be joined before they go. The join can
    // last as long as one 20 ms sleep.
    ~StopBridge() {
        done_.store(true);
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }
    StopBridge(const StopBridge&) = delete;
    StopBridge& operator=(const StopBridge&) = delete;
    const std::atomic<bool>* Flag() const { return source_ != nullptr ? &flag_ : nullptr; }

  private:
    const StopFlag* source_;
    std::atomic<bool> flag_{false};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

// A shell creates the target of "> file" before it starts the program, so the file
// exists even when the program cannot be run.
bool PrepareRedirect(const std::string& path, bool append) {
    if (!OpenOutputFile(path, append ? OutputMode::kAppend : OutputMode::kTruncate).Valid()) {
        std::cerr << "[kibo_utils] Cannot open " << path << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    return true;
}

// A program that could not be run gives 126 for EACCES and 127 for other errors; one killed by
// signal 9 gives 128 + 9 = 137.
int ShellStatus(const tix::base::ChildResult& r, int startErrno) {
    if (!r.started) {
        return startErrno == EACCES ? 126 : 127;
    }
    if (r.exited) {
        return r.exitCode;
    }
    return 128 + r.termSignal;
}

}  // namespace

CommandResult RunCommandLine(const Command& command, const RunLimits& limits) {
    CommandResult result;
    if (command.Empty()) {
        return result;
    }
    // After a stop of every program, none starts: the line counts as interrupted.
    if (tix::base::AllChildrenStopped()) {
        result.started = true;
        result.stopped = true;
        result.status = 128 + SIGINT;
        return result;
    }
    if (!command.StdoutPath().empty() && !PrepareRedirect(command.StdoutPath(), command.AppendStdout())) {
        // A failed redirect counts as a line that ran and ended with status 1, as in a shell, so
        // callers do not take it for a failure to start.
        result.started = true;
        result.status = 1;
        return result;
    }
    // What the programs write into files stays whole or goes (a full disk).
    std::vector<ToolOutput> outputs;
    if (!command.StdoutPath().empty()) {
        outputs.emplace_back(command.StdoutPath());
    }
    for (const std::string& path : command.WrittenFiles()) {
        outputs.emplace_back(path);
    }
    StopBridge bridge(command.StopFlagAddress());
    // Shared by all stages: with 5000 ms and a first stage that takes 3000, the second gets about
    // 2000.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    std::string input;
    bool haveInput = false;
    const auto& stages = command.Stages();
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const bool last = i + 1 == stages.size();
        tix::base::ChildOptions options;
        options.argv = stages[i].argv;
        options.env = command.Env();
        options.feedStdin = haveInput;
        options.stdinData = std::move(input);
        if (last && !command.StdoutPath().empty()) {
            options.stdoutMode = tix::base::ChildStream::kFile;
            options.stdoutPath = command.StdoutPath();
            options.appendToFile = true;  // already truncated above when asked
        } else {
            options.stdoutMode = tix::base::ChildStream::kCapture;
        }
        switch (stages[i].errMode) {
            case Command::ErrMode::kMerge:
                options.stderrMode = tix::base::ChildStream::kStdout;
                break;
            case Command::ErrMode::kDiscard:
                options.stderrMode = tix::base::ChildStream::kDiscard;
                break;
            case Command::ErrMode::kInherit:
                options.stderrMode = tix::base::ChildStream::kInherit;
                break;
            case Command::ErrMode::kCapture:
                options.stderrMode = tix::base::ChildStream::kCapture;
                break;
        }
        options.newProcessGroup = true;
        options.timeoutSignal = limits.timeoutSignal;
        options.killGraceMs = limits.killGraceMs;
        options.stopFlag = bridge.Flag();
        options.stopSignal = SIGINT;
        if (limits.timeoutMs > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A later stage still starts when the time is used up; it then gets 1 ms, so its limit
            // stays positive.
            options.timeoutMs = left > 1 ? static_cast<int>(left) : 1;
        }
        int startErrno = 0;
        std::unique_ptr<tix::base::Child> child = tix::base::Child::Start(options, &startErrno);
        // No child at all ends the line with status -1. A program that merely cannot be run is
        // handled further down: the line still counts as started and the next stage follows.
        if (!child) {
            std::cerr << "[kibo_utils] Cannot start " << options.argv.front() << ": "
                      << std::strerror(startErrno) << std::endl;
            result.started = false;
            result.status = -1;
            return result;
        }
        // The signal goes to the first stage only, right after its start; the waits of all stages
        // are then given the grace time.
        if (limits.interruptNow && i == 0) {
            child->Signal(limits.timeoutSignal);
        }
        tix::base::ChildResult r = limits.interruptNow ? child->Wait(limits.killGraceMs) : child->Wait();
        if (!r.started) {
            std::cerr << "[kibo_utils] Cannot run " << options.argv.front() << ": "
                      << std::strerror(r.startErrno != 0 ? r.startErrno : ENOENT) << std::endl;
        }
        result.started = true;
        // Timeout and stop stick once any stage reports them, while the status is overwritten each
        // time: stages ending with 1 and then 0 give 0.
        result.timedOut = result.timedOut || r.timedOut;
        result.stopped = result.stopped || r.stopped;
        result.status = ShellStatus(r, r.startErrno);
        result.err += r.err;
        if (last) {
            result.out = std::move(r.out);
        } else {
            input = std::move(r.out);
            haveInput = true;
        }
    }
    // Runs after the last stage, when the captured stderr of all stages is complete. The result
    // keeps the first loss only, and a status other than 0 is not replaced.
    for (const ToolOutput& output : outputs) {
        std::string lost;
        if (output.Settle(result.err, &lost)) {
            continue;
        }
        std::cerr << "[kibo_utils] writing " << output.Path() << " failed: " << lost << std::endl;
        if (result.outputLost.empty()) {
            result.outputLost = output.Path() + ": " + lost;
        }
        if (result.status == 0) {
            result.status = 1;
        }
    }
    return result;
}

}  // namespace kibo
