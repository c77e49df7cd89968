#ifndef BENCH_TIXEVENT_ALLOC_COUNT_H
#define BENCH_TIXEVENT_ALLOC_COUNT_H

#include <cstdint>

namespace bench {

// Heap allocations made through operator new in this program so far, and
// their bytes (the program replaces operator new to count them).
std::uint64_t Allocations();
std::uint64_t AllocatedBytes();

}  // namespace bench

#endif
