#ifndef TIX_SHELL_TIX_LINE_PRINTER_H
#define TIX_SHELL_TIX_LINE_PRINTER_H

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tix {

// Writes lines to a descriptor from a thread of its own, so that the threads
// that hand them over never wait for the output: a full pipe that nobody
// reads holds up this thread alone. A progress line that finds `maxQueued`
// lines waiting is dropped and counted; every other line waits for its turn,
// however long. A write that fails ends the printing; a reader that went
// away does not end the process (SIGPIPE is blocked on this thread).
class TixLinePrinter {
  public:
    enum class Kind {
        kKept,      // always printed while the output works
        kProgress,  // may be dropped when the output falls behind
    };

    struct Outcome {
        // Lines not written: progress lines dropped from a full queue, and
        // every line still waiting (or being written) when the output failed.
        std::uint64_t dropped{0U};
        // Of those, lines that were not progress lines.
        std::uint64_t keptDropped{0U};
        // errno of the write that failed (EBADF for a descriptor that was not
        // open at the start), 0 when none did.
        int error{0};
    };

    explicit TixLinePrinter(int fd = STDOUT_FILENO, std::size_t maxQueued = 1024U);
    // Finishes when that has not been done.
    ~TixLinePrinter();
    TixLinePrinter(const TixLinePrinter&) = delete;
    TixLinePrinter& operator=(const TixLinePrinter&) = delete;

    // Queues the line (a line feed is added); returns at once. False when it
    // is not printed: a progress line that found the queue full, or any line
    // after the output failed or after Finish.
    bool Print(std::string line, Kind kind = Kind::kKept);
    // Writes every line queued, waiting for the output as long as it takes
    // them, and ends the thread.
    Outcome Finish();

  private:
    struct Queued {
        std::string text;
        Kind kind;
    };

    void Run();
    // 0 once all of data is written, else the errno of the write that failed;
    // done: the bytes written.
    int WriteAll(const std::string& data, std::size_t& done) const;
    void CountDropped(Kind kind, std::uint64_t n);

    int fd_;
    std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    bool finishing_{false};
    bool failed_{false};
    Outcome outcome_;
    bool finished_{false};
    std::thread thread_;
};

}  // namespace tix

#endif
