#include "tix/base/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tix/base/child_process.h"
#include "tix/testsupport/full_pipe.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/wait.h"

namespace {

// Runs body in a child process; its exit status (-1 when it did not exit).
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Standard output and error into the two files, then guarded.
bool GuardedInto(const std::string& out, const std::string& err) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return o >= 0 && e >= 0 && ::dup2(o, STDOUT_FILENO) >= 0 && ::dup2(e, STDERR_FILENO) >= 0 &&
           tix::base::GuardStandardStreams();
}

}  // namespace

// Closed standard descriptors are held: files opened afterwards get other
// numbers, and using the held ones fails as it did while they were closed.
TEST(StandardOutput, ClosedStandardDescriptorsAreHeld) {
    tix::testsupport::TempDir dir("tix-stdout");
    const std::string path = dir / "file";
    const int status = InChild([&path] {
        (void)::close(STDIN_FILENO);
        (void)::close(STDERR_FILENO);
        if (!tix::base::GuardStandardStreams()) {
            return 1;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd <= STDERR_FILENO) {
            return 2;
        }
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != -1 || errno != EBADF) {
            return 3;
        }
        if (::write(STDERR_FILENO, "x", 1) != -1 || errno != EBADF) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// A streaming command learns of the first write that failed as it happens,
// not at the end: /dev/full, and a pipe whose reader left with SIGPIPE
// ignored.
TEST(StandardOutput, TheFirstFailedWriteIsKnownAtOnce) {
    const auto run = [](bool pipeOut) {
        return InChild([pipeOut] {
            int fd = -1;
            if (pipeOut) {
                int ends[2];
                if (::pipe(ends) != 0) {
                    return 9;
                }
                (void)::close(ends[0]);
                (void)::signal(SIGPIPE, SIG_IGN);
                fd = ends[1];
            } else {
                fd = ::open("/dev/full", O_WRONLY);
            }
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || !tix::base::GuardStandardStreams()) {
                return 9;
            }
            if (tix::base::OutputLost()) {
                return 1;
            }
            std::cout << "lost" << std::endl;
            return tix::base::OutputLost() ? 0 : 2;
        });
    };
    EXPECT_EQ(run(false), 0) << "/dev/full";
    EXPECT_EQ(run(true), 0) << "closed pipe";
}

// A write of the program's own that failed, and printing into a stream that
// failed, both turn the result into -1; a program whose output was written
// keeps its result.
TEST(StandardOutput, FinishGivesMinusOneOnlyForLostOutput) {
    const auto run = [](int (*body)()) {
        return InChild([body] {
            const int fd = ::open("/dev/null", O_WRONLY);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0 ||
                !tix::base::GuardStandardStreams()) {
                return 9;
            }
            return tix::base::FinishOutput(body()) == -1 ? 1 : 0;
        });
    };
    EXPECT_EQ(run([] {
                  std::cout << "written" << std::endl;
                  return 0;
              }),
              0);
    EXPECT_EQ(run([] {
                  tix::base::NoteOutputError(EPIPE);
                  return 0;
              }),
              1);
    EXPECT_EQ(run([] {
                  (void)::close(STDOUT_FILENO);
                  (void)std::printf("lost\n");
                  return 0;
              }),
              1);
}

// Threads that print at once, each line in pieces, on both streams, after C stdio
// wrote a line of its own: every line comes out whole and in its thread's order; a
// line left open is written, ended, when its thread ends, the main thread's at the
// finish.
TEST(StandardOutput, WholeLinesOfThreadsThatPrintAtOnce) {
    tix::testsupport::TempDir dir("tix-stdout");
    const std::string out = dir / "out";
    const std::string err = dir / "err";
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const int status = InChild([&] {
        if (!GuardedInto(out, err)) {
            return 9;
        }
        (void)std::printf("stdio first\n");
        tix::base::WriteWholeLines();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    std::cout << "[T" << t << "] line " << i << " of " << kLines << std::endl;
                    std::cerr << "[T" << t << "] warning " << i << '\n';
                }
                std::cout << "[T" << t << "] open";
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        std::cout << "main open";
        return tix::base::FinishOutput(0);
    });
    ASSERT_EQ(status, 0);
    for (const bool isOut : {true, false}) {
        std::ifstream in(isOut ? out : err);
        std::vector<int> next(kThreads, 0);
        std::vector<int> open(kThreads, 0);
        int mainOpen = 0;
        std::string line;
        std::size_t count = 0;
        const std::regex openLine("\\[T([0-7])\\] open");
        const std::regex outLine("\\[T([0-7])\\] line (\\d+) of 400");
        const std::regex errLine("\\[T([0-7])\\] warning (\\d+)");
        while (std::getline(in, line)) {
            ++count;
            if (isOut && count == 1) {
                EXPECT_EQ(line, "stdio first");
                continue;
            }
            std::smatch m;
            if (isOut && line == "main open") {
                ++mainOpen;
            } else if (isOut && std::regex_match(line, m, openLine)) {
                ++open[static_cast<std::size_t>(std::stoi(m[1].str()))];
            } else if (std::regex_match(line, m, isOut ? outLine : errLine)) {
                EXPECT_EQ(std::stoi(m[2].str()), next[static_cast<std::size_t>(std::stoi(m[1].str()))]++)
                    << line;
            } else {
                ADD_FAILURE() << "a line cut: " << line;
            }
        }
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(next[static_cast<std::size_t>(t)], kLines) << (isOut ? "out" : "err") << " T" << t;
            EXPECT_EQ(open[static_cast<std::size_t>(t)], isOut ? 1 : 0) << "T" << t;
        }
        EXPECT_EQ(mainOpen, isOut ? 1 : 0);
    }
}

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// A full pipe in non-blocking mode whose reader comes late takes every byte, through
// the writer and through stdout and std::cout, and the program's result stands; an
// output that is lost stays lost, with its reason.
TEST(StandardOutput, ALateReaderLosesNothingALostOutputStaysLost) {
    const std::string big(200000, 'b');
    {
        tix::testsupport::FullPipe pipe;
        ASSERT_EQ(pipe.Problem(), "");
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            pipe.StartReading();
        });
        std::size_t written = 0;
        EXPECT_TRUE(tix::base::WriteToOutput(pipe.WriteEnd(), big.data(), big.size(), &written))
            << std::strerror(errno);
        EXPECT_EQ(written, big.size());
        late.join();
        EXPECT_EQ(pipe.Finish(), big);
    }
    {
        tix::testsupport::FullPipe pipe;
        ASSERT_EQ(pipe.Problem(), "");
        const int fd = pipe.WriteEnd();
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            pipe.StartReading();
        });
        const int status = InChild([fd, &big] {
            if (::dup2(fd, STDOUT_FILENO) < 0 || !tix::base::GuardStandardStreams()) {
                return 9;
            }
            std::cout << big << std::endl;
            (void)std::printf("stdio %s\n", big.c_str());
            return tix::base::FinishOutput(0) == 0 ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        late.join();
        EXPECT_EQ(pipe.Finish(), big + "\nstdio " + big + "\n");
    }
    struct Lost {
        const char* what;
        int expected;
    };
    for (const Lost& c : {Lost{"/dev/full", ENOSPC}, Lost{"a reader that left", EPIPE}}) {
        SCOPED_TRACE(c.what);
        int ends[2] = {-1, -1};
        int fd = -1;
        if (c.expected == ENOSPC) {
            fd = ::open("/dev/full", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        } else if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            (void)::close(ends[0]);
            fd = ends[1];
        }
        ASSERT_GE(fd, 0);
        const ::sighandler_t before = ::signal(SIGPIPE, SIG_IGN);
        std::size_t written = 1;
        errno = 0;
        EXPECT_FALSE(tix::base::WriteToOutput(fd, big.data(), big.size(), &written));
        EXPECT_EQ(errno, c.expected);
        EXPECT_EQ(written, 0U);
        (void)::signal(SIGPIPE, before);
        (void)::close(fd);
    }
}

// The children of a program that writes whole lines write through it: a line a child
// writes in pieces is not cut by the program's own, and one it leaves open (as perf's
// "write failure on standard output: ..." on a full disk) is ended, so that the
// program's next line begins a line.
TEST(StandardOutput, ChildrenOfAProgramOfWholeLinesLeaveNoLineOpen) {
    tix::testsupport::TempDir dir("tix-stdout");
    const std::string out = dir / "out";
    const std::string err = dir / "err";
    const std::string ready = dir / "ready";
    const std::string go = dir / "go";
    const int status = InChild([&] {
        if (!GuardedInto(out, err)) {
            return 9;
        }
        tix::base::WriteWholeLines();
        tix::base::ChildOptions options;
        options.argv = {
            "sh", "-c",
            "printf 'one '; printf 'write failure on standard output: No space left on device' >&2; "
            ": > \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.01; done; printf 'two\\nleft open'",
            ready, go};
        options.stdoutMode = tix::base::ChildStream::kInherit;
        options.stderrMode = tix::base::ChildStream::kInherit;
        auto child = tix::base::Child::Start(options);
        if (child == nullptr) {
            return 10;
        }
        if (!tix::testsupport::WaitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; },
                                         std::chrono::seconds(30))) {
            return 11;
        }
        std::cout << "[Own] line while the child's is open" << std::endl;
        const int made = ::open(go.c_str(), O_WRONLY | O_CREAT, 0600);
        if (made < 0 || !child->Wait().Succeeded()) {
            return 12;
        }
        std::cout << "[Own] after the child" << std::endl;
        std::cerr << "[HotFunComparator] Fail to compare global info!" << std::endl;
        return tix::base::FinishOutput(0);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadAll(out),
              "[Own] line while the child's is open\none two\nleft open\n[Own] after the child\n");
    EXPECT_EQ(ReadAll(err),
              "write failure on standard output: No space left on device\n"
              "[HotFunComparator] Fail to compare global info!\n");
}
