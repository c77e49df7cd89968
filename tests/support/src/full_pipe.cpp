/*
 * Fills a pipe to the brim, so that a program writing to it meets a full pipe, and later returns
 * what that program wrote behind the filler. The constructor fills, StartReading drains on a
 * thread, and Finish closes this side's write end, joins and strips the filler. Setup failures
 * land in problem_ instead of being thrown.
 */
#include "tix/testsupport/full_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tix/base/io.h"

namespace tix {
namespace testsupport {

namespace {

// The smallest pipe there is: full after few bytes of the program's.
constexpr int kPipeBytes = 4096;

}  // namespace

FullPipe::FullPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        problem_ = std::string("no pipe: ") + std::strerror(errno);
        return;
    }
    read_ = ends[0];
    write_ = ends[1];
    (void)::fcntl(write_, F_SETPIPE_SZ, kPipeBytes);
    // Non-blocking mode ends the fill loop: a full pipe then gives EAGAIN instead of blocking for
    // good.
    if (::fcntl(write_, F_SETFL, ::fcntl(write_, F_GETFL) | O_NONBLOCK) != 0) {
        problem_ = std::string("no non-blocking mode: ") + std::strerror(errno);
        return;
    }
    for (;;) {
        const ssize_t n = ::write(write_, "f", 1);
        if (n != 1) {
            if (errno != EAGAIN) {
                problem_ = std::string("the pipe did not fill: ") + std::strerror(errno);
            }
            break;
        }
        ++filler_;
    }
}

FullPipe::~FullPipe() {
    // The reader runs to end of file, so joining before this close would hang; read_ must outlast
    // the thread.
    CloseWriteEnd();
    if (reader_.joinable()) {
        reader_.join();
    }
    if (read_ >= 0) {
        (void)::close(read_);
    }
}

void FullPipe::CloseWriteEnd() {
    if (write_ >= 0) {
        (void)::close(write_);
        write_ = -1;
    }
}

void FullPipe::StartReading() {
    reader_ = std::thread([this] { (void)base::ReadAll(read_, &got_); });
}

std::string FullPipe::Finish() {
    CloseWriteEnd();
    if (reader_.joinable()) {
        // got_ belongs to the thread until this join.
        reader_.join();
    }
    if (got_.size() < filler_ || got_.compare(0, filler_, std::string(filler_, 'f')) != 0) {
        problem_ = "the filler did not come first whole";
        return "";
    }
    return got_.substr(filler_);
}

}  // namespace testsupport
}  // namespace tix
