// The line printer of the record command's reports: lines in order and whole,
// an output that takes nothing never holds up the caller and loses only
// progress lines, failed outputs say why, and what was not written is counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Nobody reads for a while: Print returns at once all the same (a printer
// that blocked would hang here). Progress lines that find the queue full are
// dropped; every other line is written once the reader comes, in order, and
// Finish waits for them as long as that takes.
TEST(LinePrinter, AFullPipeHoldsUpOnlyThePrinterAndLosesOnlyProgress) {
    Pipe p = MakePipe();
    const std::size_t filler = Fill(p.write.Get());
    std::string got;
    std::vector<std::string> kept;
    std::uint64_t progress = 0;
    TixLinePrinter::Outcome o;
    {
        TixLinePrinter printer(p.write.Get(), 100U);
        for (int i = 0; i < 3000; ++i) {
            if (i % 10 == 9) {
                kept.push_back("warning " + std::to_string(i));
                EXPECT_TRUE(printer.Print(kept.back()));
            } else {
                printer.Print("progress " + std::to_string(i), TixLinePrinter::Kind::kProgress);
                ++progress;
            }
        }
        // Past a stall of the output far longer than the printer ever waited before.
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            got = ReadAll(p.read.Get());
        });
        o = printer.Finish();
        EXPECT_FALSE(printer.Print("after the end"));
        p.write.Reset();
        reader.join();
    }
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.keptDropped, 0U);
    ASSERT_EQ(got.substr(0, filler), std::string(filler, 'f'));
    std::vector<std::string> lines;
    std::size_t at = filler;
    while (at < got.size()) {
        const std::size_t end = got.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut short";
        lines.push_back(got.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> warnings;
    int last = -1;
    for (const auto& line : lines) {
        const int n = std::stoi(line.substr(line.find(' ') + 1));
        EXPECT_GT(n, last) << "out of order: " << line;
        last = n;
        if (line.rfind("warning ", 0) == 0) {
            warnings.push_back(line);
        }
    }
    EXPECT_EQ(warnings, kept);
    EXPECT_EQ(o.dropped + lines.size(), kept.size() + progress);
    EXPECT_GT(o.dropped, 0U) << "the queue never filled: nothing was put to the test";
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
        EXPECT_EQ(o.keptDropped, 3U);
    }
}

}  // namespace
