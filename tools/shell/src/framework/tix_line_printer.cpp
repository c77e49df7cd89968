/*
 * Queues lines from callers and writes them to a descriptor on a thread of its own, so that Print
 * does not wait for the output. Print, Run and Finish share the queue and the outcome under one
 * mutex, with a condition variable to wake the writer. Finish lets the queue drain, joins the
 * thread and returns the outcome; after a write error the remaining lines are counted as dropped.
 */
#include "tix/shell/tix_line_printer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tix/base/standard_output.h"

namespace tix {

namespace {

// Lines written together at most, in bytes (a burst goes out in few writes).
constexpr std::size_t kBatchBytes = 65536U;

}  // namespace

TixLinePrinter::TixLinePrinter(int fd, std::size_t maxQueued) : fd_(fd), maxQueued_(maxQueued) {
    // A descriptor that is not open now may be some file's later: never
    // written to.
    if (fcntl(fd, F_GETFL) == -1) {
        failed_ = true;
        outcome_.error = EBADF;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

TixLinePrinter::~TixLinePrinter() {
    (void)Finish();
}

// Once the writer thread runs, the caller must hold mutex_. Kept lines count in both totals.
void TixLinePrinter::CountDropped(Kind kind, std::uint64_t n) {
    outcome_.dropped += n;
    if (kind == Kind::kKept) {
        outcome_.keptDropped += n;
    }
}

bool TixLinePrinter::Print(std::string line, Kind kind) {
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit counts waiting lines and holds back progress lines alone; a kept line is queued
    // even beyond it.
    if (failed_ || finishing_ || (kind == Kind::kProgress && queue_.size() >= maxQueued_)) {
        CountDropped(kind, 1U);
        return false;
    }
    queue_.push_back({std::move(line), kind});
    changed_.notify_all();
    return true;
}

int TixLinePrinter::WriteAll(const std::string& data, std::size_t& done) const {
    if (base::WriteToOutput(fd_, data.data(), data.size(), &done)) {
        return 0;
    }
    // Read errno before any other call can change it.
    return errno;
}

void TixLinePrinter::Run() {
    // With SIGPIPE blocked in the writing thread, a closed pipe shows up as a write error instead
    // of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Finishing with lines still queued goes on writing; the thread leaves once the queue is
        // empty.
        changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
        if (queue_.empty()) {
            return;
        }
        // The lines are taken out with the lock held and written without it.
        std::string batch;
        std::vector<Queued> taken;
        while (!queue_.empty() &&
               (taken.empty() || batch.size() + queue_.front().text.size() <= kBatchBytes)) {
            batch += queue_.front().text;
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        lock.unlock();
        std::size_t done = 0U;
        const int error = WriteAll(batch, done);
        lock.lock();
        if (error == 0) {
            continue;
        }
        // Every line not written whole is lost, and every one still waiting.
        std::size_t end = 0U;
        for (const auto& line : taken) {
            end += line.text.size();
            // With three 10-byte lines and 15 bytes written, the ends are 10, 20 and 30, so two
            // lines count as dropped.
            if (end > done) {
                CountDropped(line.kind, 1U);
            }
        }
        for (const auto& line : queue_) {
            CountDropped(line.kind, 1U);
        }
        queue_.clear();
        failed_ = true;
        outcome_.error = error;
        return;
    }
}

TixLinePrinter::Outcome TixLinePrinter::Finish() {
    // Lets the destructor follow an explicit call without joining twice.
    if (finished_) {
        return outcome_;
    }
    finished_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_;
}

}  // namespace tix
