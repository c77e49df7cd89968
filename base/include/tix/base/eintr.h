#ifndef TIX_BASE_EINTR_H
#define TIX_BASE_EINTR_H

#include <cerrno>

namespace tix {
namespace base {

// Repeats a system call while it fails with EINTR; returns its last result.
template <typename F>
auto RetryOnEintr(F f) -> decltype(f()) {
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace base
}  // namespace tix

#endif
