#include "tix/base/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>
#include <string>

#include "tix/base/io.h"

namespace tix {
namespace base {

namespace {

// The first errno of a failed write to descriptor 1; 0 while none failed.
std::atomic<int> gOutputError{0};

// Opens /dev/null on a closed descriptor (the lowest free one, as the lower
// ones are open by then).
bool Hold(int fd, int flags) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        return true;
    }
    const int held = ::open("/dev/null", flags);
    if (held < 0) {
        return false;
    }
    if (held != fd) {
        const int moved = ::dup2(held, fd);
        (void)::close(held);
        return moved == fd;
    }
    return true;
}

// The write function of the stream behind stdout: every byte to descriptor 1,
// the errno of a failure kept. A short count tells stdio that the write failed.
ssize_t WriteOut(void* /*cookie*/, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            NoteOutputError(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// stdout and std::cout through one stream whose writes are WriteOut. Without
// it a failure is still seen (the stream's error flag), only not its reason.
void RouteStdout() {
    (void)std::fflush(stdout);
    cookie_io_functions_t io{};
    io.write = &WriteOut;
    FILE* out = fopencookie(nullptr, "w", io);
    if (out == nullptr) {
        return;
    }
    // A terminal sees each line as it is printed, as stdio does for one.
    (void)std::setvbuf(out, nullptr, ::isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = out;
    // Kept to the end of the process: std::cout is flushed at exit.
    static auto* const buffer = new __gnu_cxx::stdio_sync_filebuf<char>(out);
    (void)std::cout.rdbuf(buffer);
}

}  // namespace

bool GuardStandardStreams() {
    const bool held = Hold(STDIN_FILENO, O_WRONLY) && Hold(STDOUT_FILENO, O_RDONLY);
    if (!held) {
        NoteOutputError(EBADF);
    }
    if (!held || !Hold(STDERR_FILENO, O_RDONLY)) {
        return false;
    }
    RouteStdout();
    return true;
}

void NoteOutputError(int error) noexcept {
    int none = 0;
    (void)gOutputError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

bool OutputLost() noexcept {
    return gOutputError.load() != 0;
}

int FinishOutput(int result) {
    std::cout.flush();
    bool lost = std::cout.fail();
    lost = std::fflush(stdout) != 0 || lost;
    lost = std::ferror(stdout) != 0 || lost;
    int error = gOutputError.load();
    if (!lost && error == 0) {
        return result;
    }
    const std::string line =
        std::string("[ERROR]: Cannot write the output: ") + std::strerror(error != 0 ? error : EIO) + "\n";
    (void)WriteAll(STDERR_FILENO, line.data(), line.size());
    return -1;
}

}  // namespace base
}  // namespace tix
