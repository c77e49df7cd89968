#include "tix/base/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "tix/testsupport/temp_dir.h"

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
