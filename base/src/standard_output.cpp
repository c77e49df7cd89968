#include "tix/base/standard_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>
#include <streambuf>
#include <string>

namespace tix {
namespace base {

namespace {

// Text of a relayed stream held at most while its line goes on.
constexpr std::size_t kLongestHeldLine = 65536;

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
    if (!WriteToOutput(STDOUT_FILENO, data, size, &done)) {
        NoteOutputError(errno);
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

// Whole lines to descriptor 1 or 2, in one write. On 1 after what C stdio holds,
// and never between two of its writes; a failure there is a lost output.
bool WriteLines(int fd, const char* data, std::size_t size) {
    if (fd != STDOUT_FILENO) {
        return WriteToOutput(fd, data, size);
    }
    ::flockfile(stdout);
    (void)std::fflush(stdout);
    const bool ok = WriteToOutput(fd, data, size);
    const int error = errno;
    ::funlockfile(stdout);
    if (!ok) {
        NoteOutputError(error);
    }
    errno = error;
    return ok;
}

// Lines of std::cout (slot 0) and std::cerr (slot 1), each held by the thread that
// writes it until it ends; complete lines go out in one write. The stream has no
// put area, so every character reaches overflow or xsputn, where only the calling
// thread's text is touched: threads share nothing but the descriptor.
class WholeLineBuffer : public std::streambuf {
  public:
    WholeLineBuffer(int fd, int slot) : fd_(fd), slot_(slot) {}

    // Writes the complete lines of the text (all of it when `all`) and keeps the rest.
    bool Emit(std::string& text, bool all) {
        std::size_t end = text.size();
        if (!all) {
            const std::size_t last = text.rfind('\n');
            end = last == std::string::npos ? 0 : last + 1;
        }
        if (end == 0) {
            return true;
        }
        const bool ok = Write(text.data(), end);
        text.erase(0, end);
        return ok;
    }
    int Slot() const { return slot_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* data, std::streamsize n) override;

  private:
    bool Write(const char* data, std::size_t size) const { return WriteLines(fd_, data, size); }

    int fd_;
    int slot_;
};

WholeLineBuffer* gWholeLines[2] = {nullptr, nullptr};

// The open lines of one thread; what is left when it ends is written then, ended, so
// that the next line of another thread starts a line of its own.
struct OpenLines {
    std::string text[2];
    ~OpenLines() {
        for (WholeLineBuffer* buffer : gWholeLines) {
            std::string& open = text[buffer != nullptr ? buffer->Slot() : 0];
            if (buffer != nullptr && !open.empty()) {
                open.push_back('\n');
                (void)buffer->Emit(open, true);
            }
        }
    }
};

thread_local OpenLines tOpenLines;

std::streamsize WholeLineBuffer::xsputn(const char* data, std::streamsize n) {
    if (n <= 0) {
        return 0;
    }
    std::string& text = tOpenLines.text[slot_];
    text.append(data, static_cast<std::size_t>(n));
    if (std::memchr(data, '\n', static_cast<std::size_t>(n)) == nullptr) {
        return n;
    }
    return Emit(text, false) ? n : 0;
}

}  // namespace

bool WriteToOutput(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full, in non-blocking mode: wait for room. An error or a hang-up
            // shows in the next write.
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
        } else if (n == 0) {
            errno = EIO;
        }
        ok = false;
        break;
    }
    if (written != nullptr) {
        *written = done;
    }
    return ok;
}

void WriteWholeLines() {
    static auto* const out = new WholeLineBuffer(STDOUT_FILENO, 0);
    static auto* const err = new WholeLineBuffer(STDERR_FILENO, 1);
    if (gWholeLines[0] != nullptr) {
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    gWholeLines[0] = out;
    gWholeLines[1] = err;
    (void)std::cout.rdbuf(out);
    (void)std::cerr.rdbuf(err);
}

bool WritesWholeLines() noexcept {
    return gWholeLines[0] != nullptr;
}

bool RelayLines(int fd, std::string* text, bool all) {
    std::size_t end = text->size();
    if (!all) {
        const std::size_t last = text->rfind('\n');
        end = last == std::string::npos ? 0 : last + 1;
        // A line longer than this goes out in pieces, not held without bound.
        if (end == 0 && text->size() >= kLongestHeldLine) {
            end = text->size();
        }
    } else if (end > 0 && text->back() != '\n') {
        text->push_back('\n');
        ++end;
    }
    if (end == 0) {
        return true;
    }
    const bool ok = WriteLines(fd, text->data(), end);
    text->erase(0, end);
    return ok;
}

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
    if (gWholeLines[0] != nullptr) {
        if (!gWholeLines[0]->Emit(tOpenLines.text[0], true)) {
            std::cout.setstate(std::ios::badbit);
        }
        (void)gWholeLines[1]->Emit(tOpenLines.text[1], true);
    }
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
    (void)WriteToOutput(STDERR_FILENO, line.data(), line.size());
    return -1;
}

}  // namespace base
}  // namespace tix
