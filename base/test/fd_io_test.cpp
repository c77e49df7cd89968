/*
 * Checks descriptor ownership, the scope guard and the read and write loops, using real pipes. A
 * pipe holds little and delivers data in pieces, so the transfers run a writer thread beside the
 * reader, which sees end of file only once the write end is closed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/scope_guard.h"
#include "tix/base/unique_fd.h"

namespace tix {
namespace base {
namespace {

// F_GETFD changes nothing and fails on a closed descriptor. The answer is meaningful only while
// the number has not been reused by a later open.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndMoves) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int raw = fds[0];
    {
        UniqueFd a(fds[0]);
        UniqueFd w(fds[1]);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.Valid());
        EXPECT_EQ(b.Get(), raw);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpen(raw));
        // Release gives up ownership without closing, so the close by hand below succeeds.
        const int released = w.Release();
        EXPECT_FALSE(w);
        EXPECT_EQ(close(released), 0);
    }
    EXPECT_FALSE(IsOpen(raw));
}

TEST(ScopeGuard, RunsUnlessDismissed) {
    int runs = 0;
    {
        auto g = MakeScopeGuard([&] { ++runs; });
        // Two guards leave this scope but runs reaches 1, as the move disarms the first.
        auto moved = std::move(g);
    }
    EXPECT_EQ(runs, 1);
    {
        auto g = MakeScopeGuard([&] { ++runs; });
        g.Dismiss();
    }
    EXPECT_EQ(runs, 1);
}

TEST(Io, WriteAllAndReadAllCrossAPipeBuffer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd r(fds[0]);
    UniqueFd w(fds[1]);
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    std::thread writer([&] {
        EXPECT_TRUE(WriteAll(w.Get(), data.data(), data.size()));
        // Without this close ReadAll would wait forever.
        w.Reset();
    });
    // The prefix shows that ReadAll appends.
    std::string got = "pre";
    EXPECT_TRUE(ReadAll(r.Get(), &got));
    writer.join();
    EXPECT_EQ(got, "pre" + data);

    // Exactly the bytes asked for, across short reads; end of file before them fails.
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd r2(fds[0]);
    UniqueFd w2(fds[1]);
    std::thread parts([&] {
        EXPECT_TRUE(WriteAll(w2.Get(), "ab", 2));
        EXPECT_TRUE(WriteAll(w2.Get(), "cde", 3));
        w2.Reset();
    });
    char four[4] = {};
    EXPECT_TRUE(ReadExact(r2.Get(), four, 4));
    EXPECT_EQ(std::string(four, 4), "abcd");
    errno = 0;
    // Four of the five bytes are consumed, so only "e" arrives before end of file.
    EXPECT_FALSE(ReadExact(r2.Get(), four, 2));
    EXPECT_EQ(errno, EIO);
    parts.join();

    errno = 0;
    EXPECT_FALSE(WriteAll(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(ReadAll(-1, &got));
    EXPECT_EQ(RetryOnEintr([] { return close(-1); }), -1);
}

}  // namespace
}  // namespace base
}  // namespace tix
