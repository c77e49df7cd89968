#ifndef TIX_SHELL_TIX_LINE_PRINTER_H
#define TIX_SHELL_TIX_LINE_PRINTER_H

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tix {

// Writes lines to a descriptor from a thread of its own, so that the threads
// that hand them over never wait for the output: a full pipe that nobody
// reads holds up this thread alone. A line that finds `maxQueued` lines
// waiting is dropped and counted. A write that fails ends the printing; a
// reader that went away does not end the process (SIGPIPE is blocked on
// this thread).
class TixLinePrinter {
  public:
    struct Outcome {
        // Lines not written: dropped from a full queue, or still waiting when
        // the output failed or took nothing for the stall time of Finish.
        std::uint64_t dropped{0U};
        // errno of the write that failed (EBADF for a descriptor that was not
        // open at the start), 0 when none did.
        int error{0};
    };

    explicit TixLinePrinter(int fd = STDOUT_FILENO, std::size_t maxQueued = 1024U);
    // Finishes as Finish(kStall) when that has not been done.
    ~TixLinePrinter();
    TixLinePrinter(const TixLinePrinter&) = delete;
    TixLinePrinter& operator=(const TixLinePrinter&) = delete;

    // Queues the line (a line feed is added); returns at once. After Finish
    // a line is dropped.
    void Print(std::string line);
    // Writes what is queued and ends the thread; gives up once the output
    // has taken nothing for `stall`.
    Outcome Finish(std::chrono::milliseconds stall = kStall);

    static constexpr std::chrono::milliseconds kStall{2000};

  private:
    struct State;
    std::shared_ptr<State> state_;
    bool finished_{false};
    Outcome outcome_;
};

}  // namespace tix

#endif
