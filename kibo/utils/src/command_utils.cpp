/*
 * Convenience calls around RunCommandLine that hand back the output as one string, as lines or as
 * a status. Except for ExecuteCommandStatus, success means that the line was started, not that its
 * programs ended with 0.
 */
#include <climits>
#include <cstring>
#include <iostream>

#include "kibo/utils/utils.h"

namespace kibo {

bool Utils::ExecuteCommand(const Command& command, std::string& out) {
    out.clear();
    CommandResult r = RunCommandLine(command);
    if (!r.started) {
        std::cerr << "[kibo_utils] Failed to popen command!" << std::endl;
        return false;
    }
    out = std::move(r.out);
    return true;
}

// Lines are added to what the vector already holds; it is not cleared.
bool Utils::ExecuteCommandLines(const Command& command, std::vector<std::string>& lines) {
    CommandResult r = RunCommandLine(command);
    if (!r.started) {
        std::cerr << "[kibo_utils]: execute command failed." << std::endl;
        return false;
    }
    OutputLines(r.out, lines);
    return true;
}

void Utils::OutputLines(const std::string& text, std::vector<std::string>& lines) {
    // Pieces as a 512-byte fgets buffer delivers them: at most 511 characters, or up
    // to and including a line feed.
    constexpr std::size_t kPiece = 511;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        // 1000 characters and a line feed become pieces of 511 and 489. Exactly 511 characters and
        // a line feed give that piece plus an empty one.
        if (end - pos > kPiece) {
            end = pos + kPiece;
        }
        // A NUL ends the piece early and the rest of it is dropped; a piece that begins with NUL
        // adds nothing. Blank lines still count, as empty strings.
        std::size_t len = strnlen(text.data() + pos, end - pos);
        if (len != 0) {
            std::string piece = text.substr(pos, len);
            if (piece.back() == '\n') {
                piece.pop_back();
            }
            lines.push_back(std::move(piece));
        }
        pos = end;
    }
}

int Utils::ExecuteCommandStatus(const Command& command, std::string* out) {
    CommandResult r = RunCommandLine(command);
    if (out != nullptr) {
        *out = std::move(r.out);
    }
    return r.started ? r.status : -1;
}

// A timeout or a bad exit status still returns true; false means a failed start or a lost output
// file. Zero seconds asks for an interrupt right after the start.
bool Utils::RunCommandWithTimeout(const Command& command, std::uint32_t seconds, const std::string& className,
                                  const std::string& processName, const StopFlag* stopFlag) {
    // A copy, so that the caller's command does not keep the stop flag.
    Command line = command;
    if (stopFlag != nullptr) {
        line.StopOn(stopFlag);
    }
    RunLimits limits;
    if (seconds == 0) {
        limits.interruptNow = true;
    } else {
        // Widened first, since 32 bits would wrap; 3000000 seconds exceed INT_MAX milliseconds and
        // are capped.
        const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000U;
        limits.timeoutMs = ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    }
    CommandResult r = RunCommandLine(line, limits);
    if (!r.started) {
        std::cerr << "[" << className << "] Failed to start the command of process:" << processName << "!"
                  << std::endl;
        return false;
    }
    // A file of the line the full disk took back, told by the runner.
    return r.outputLost.empty();
}

}  // namespace kibo
