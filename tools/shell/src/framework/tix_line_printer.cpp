#include "tix/shell/tix_line_printer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tix {

namespace {

// How often a wait for the output looks whether it has been given up.
constexpr int kPollMs = 100;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct TixLinePrinter::State {
    int fd{STDOUT_FILENO};
    std::size_t maxQueued{0U};
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    bool writing{false};
    bool finishing{false};
    bool failed{false};
    std::uint64_t dropped{0U};
    // Written by the thread's write outside the lock.
    std::atomic<int> error{0};
    // Set by Finish when the output stalled: the thread stops waiting for it.
    std::atomic<bool> abandoned{false};
    // Finish counted the line being written as dropped (its write blocked).
    bool inFlightCounted{false};
    // Steady ms of the last byte the output took.
    std::atomic<std::int64_t> progressMs{0};

    // Writes the whole line, waiting for room without blocking in the write
    // (pieces of at most PIPE_BUF fit a pipe that has room). False when it
    // failed (error set) or was given up.
    bool WriteLine(const std::string& line) {
        std::size_t done = 0U;
        while (done < line.size()) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR) {
                error.store(errno);
                return false;
            }
            if (ready <= 0) {
                if (abandoned.load()) {
                    return false;
                }
                continue;
            }
            // An error or a closed reader shows in the write's errno.
            const std::size_t piece = std::min<std::size_t>(line.size() - done, PIPE_BUF);
            const ssize_t n = write(fd, line.data() + done, piece);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                error.store(errno);
                return false;
            }
            done += static_cast<std::size_t>(n);
            progressMs.store(NowMs());
        }
        return true;
    }

    void Run() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        (void)pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !queue.empty() || finishing || failed; });
            if (failed || queue.empty()) {
                return;
            }
            std::string line = std::move(queue.front());
            queue.pop_front();
            writing = true;
            lock.unlock();
            const bool written = WriteLine(line);
            lock.lock();
            writing = false;
            if (!written) {
                // The line, and every one still waiting, is lost.
                dropped += inFlightCounted ? 0U : 1U;
                failed = true;
                dropped += queue.size();
                queue.clear();
            }
            changed.notify_all();
        }
    }
};

TixLinePrinter::TixLinePrinter(int fd, std::size_t maxQueued) : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->maxQueued = maxQueued;
    state_->progressMs.store(NowMs());
    // A descriptor that is not open now may be some file's later: never
    // written to.
    if (fcntl(fd, F_GETFL) == -1) {
        state_->failed = true;
        state_->error.store(EBADF);
        return;
    }
    std::thread([state = state_] { state->Run(); }).detach();
}

TixLinePrinter::~TixLinePrinter() {
    (void)Finish();
}

void TixLinePrinter::Print(std::string line) {
    line += '\n';
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->failed || state_->finishing || state_->queue.size() >= state_->maxQueued) {
        ++state_->dropped;
        return;
    }
    state_->queue.push_back(std::move(line));
    state_->changed.notify_all();
}

TixLinePrinter::Outcome TixLinePrinter::Finish(std::chrono::milliseconds stall) {
    if (finished_) {
        return outcome_;
    }
    finished_ = true;
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.finishing = true;
    s.progressMs.store(std::max(s.progressMs.load(), NowMs()));
    s.changed.notify_all();
    // The thread holds the state: given up, it ends by itself (or with the
    // process while a write still blocks it).
    while (!s.failed && (!s.queue.empty() || s.writing)) {
        if (NowMs() - s.progressMs.load() >= stall.count()) {
            s.abandoned.store(true);
            s.dropped += s.queue.size();
            s.queue.clear();
            s.failed = true;
            // The line being written is counted by the thread as it gives it
            // up, here when a blocked write keeps it.
            (void)s.changed.wait_for(lock, std::chrono::milliseconds(2 * kPollMs),
                                     [&s] { return !s.writing; });
            if (s.writing) {
                ++s.dropped;
                s.inFlightCounted = true;
            }
            break;
        }
        (void)s.changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    outcome_.dropped = s.dropped;
    outcome_.error = s.error.load();
    return outcome_;
}

}  // namespace tix
