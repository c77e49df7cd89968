// operator new, replaced for the whole program to count what it allocates.
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gBytes{0};
}  // namespace

namespace bench {
std::uint64_t Allocations() {
    return gAllocations.load(std::memory_order_relaxed);
}
std::uint64_t AllocatedBytes() {
    return gBytes.load(std::memory_order_relaxed);
}
}  // namespace bench

void* operator new(std::size_t size) {
    // Counted before the memory is obtained, so a request that fails is included.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(size, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory; an empty request
    // therefore gets one byte, while gBytes grows by 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Forwards to the operator above, so an array is counted once.
    return operator new(size);
}
// Freeing leaves both totals alone: they only grow.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
