/*
 * Moves data through a descriptor in full, though one call may stop short. WriteAll and ReadExact
 * share a loop over a known size; ReadAll runs to the end of input.
 */
#include "tix/base/io.h"

#include <unistd.h>

#include <cerrno>

namespace tix {
namespace base {

namespace {

// Calls io(p, left) until all `size` bytes are moved: EINTR is retried, a
// call that moves nothing fails with EIO.
template <typename Char, typename Io>
bool MoveAll(Char* p, std::size_t size, Io io) {
    while (size > 0) {
        const ssize_t n = io(p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // A read of 0 means end of input and sets no errno, so ReadExact reports an early end
            // as EIO.
            errno = EIO;
            return false;
        }
        // Of 10 bytes, a call that moves 4 leaves 6 for the next.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    return MoveAll(static_cast<const char*>(data), size,
                   [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

bool ReadAll(int fd, std::string* out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Appended, so earlier text stays, as do the bytes read before a failure.
        out->append(buf, static_cast<std::size_t>(n));
    }
}

bool ReadExact(int fd, void* data, std::size_t size) {
    return MoveAll(static_cast<char*>(data), size, [fd](char* p, std::size_t n) { return ::read(fd, p, n); });
}

}  // namespace base
}  // namespace tix
