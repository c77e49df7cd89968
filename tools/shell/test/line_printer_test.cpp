// The line printer of the record command's reports: lines in order and whole,
// an output that takes nothing never holds up the caller, failed outputs say
// why, and what was not written is counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tix/base/unique_fd.h"
#include "tix/shell/tix_line_printer.h"

namespace {

using tix::TixLinePrinter;
using tix::base::UniqueFd;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Fills the pipe to the last byte; the write end stays blocking.
std::size_t Fill(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    const std::string block(4096, 'f');
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    for (;;) {
        if (write(fd, "f", 1) != 1) {
            break;
        }
        ++total;
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(fcntl(fd, F_SETFL, flags), 0);
    return total;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(LinePrinter, WritesEveryLineWholeAndInOrder) {
    Pipe p = MakePipe();
    std::string got;
    std::thread reader([&] { got = ReadAll(p.read.Get()); });
    std::string expected;
    {
        TixLinePrinter printer(p.write.Get());
        for (int i = 0; i < 300; ++i) {
            // One line longer than the pipe holds, written in pieces.
            const std::string line = i == 150 ? std::string(200000, 'x') : "line " + std::to_string(i);
            printer.Print(line);
            expected += line + "\n";
        }
        const TixLinePrinter::Outcome o = printer.Finish();
        EXPECT_EQ(o.dropped, 0U);
        EXPECT_EQ(o.error, 0);
    }
    p.write.Reset();
    reader.join();
    EXPECT_EQ(got, expected);
}

// Nobody reads: Print returns at once all the same (a printer that blocked
// would hang here); Finish gives up after the stall time and every line
// counts as not written. Room made before the stall time lets all through.
TEST(LinePrinter, AFullPipeHoldsUpOnlyThePrinter) {
    Pipe p = MakePipe();
    const std::size_t filler = Fill(p.write.Get());
    {
        TixLinePrinter printer(p.write.Get(), 100U);
        for (int i = 0; i < 500; ++i) {
            printer.Print("line " + std::to_string(i));
        }
        const TixLinePrinter::Outcome o = printer.Finish(std::chrono::milliseconds(300));
        EXPECT_EQ(o.dropped, 500U);
        EXPECT_EQ(o.error, 0);
        printer.Print("after the end");
    }
    (void)fcntl(p.read.Get(), F_SETFL, O_NONBLOCK);
    EXPECT_EQ(ReadAll(p.read.Get()), std::string(filler, 'f')) << "nothing of the printer's";

    (void)Fill(p.write.Get());
    TixLinePrinter printer(p.write.Get());
    printer.Print("late");
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)fcntl(p.read.Get(), F_SETFL, 0);
        char buf[65536];
        std::size_t left = filler;
        while (left > 0U) {
            const ssize_t n = read(p.read.Get(), buf, std::min(sizeof buf, left));
            ASSERT_GT(n, 0);
            left -= static_cast<std::size_t>(n);
        }
    });
    const TixLinePrinter::Outcome o = printer.Finish(std::chrono::seconds(30));
    reader.join();
    EXPECT_EQ(o.dropped, 0U);
    EXPECT_EQ(o.error, 0);
    std::string rest(5, '\0');
    EXPECT_EQ(read(p.read.Get(), &rest[0], rest.size()), 5);
    EXPECT_EQ(rest, "late\n");
}

// An output that fails ends the printing with the write's errno; a reader
// that went away ends neither the printing thread nor the process.
TEST(LinePrinter, FailedOutputsSayWhy) {
    struct Case {
        const char* what;
        int expected;
    };
    const std::vector<Case> cases = {{"/dev/full", ENOSPC}, {"closed reader", EPIPE}, {"closed", EBADF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd fd;
        Pipe p;
        const std::string what = c.what;
        if (what == "/dev/full") {
            fd = UniqueFd(open("/dev/full", O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(fd.Valid());
        } else if (what == "closed reader") {
            p = MakePipe();
            p.read.Reset();
        }
        int target = what == "closed reader" ? p.write.Get() : fd.Get();
        if (what == "closed") {
            // A number that is free now.
            target = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(target, 0);
            ASSERT_EQ(close(target), 0);
        }
        TixLinePrinter printer(target);
        for (int i = 0; i < 3; ++i) {
            printer.Print("line");
        }
        const TixLinePrinter::Outcome o = printer.Finish();
        EXPECT_EQ(o.error, c.expected);
        EXPECT_EQ(o.dropped, 3U);
    }
}

}  // namespace
