/*
 * Advises the kernel to use huge pages for the aligned part of a memory range.
 */
#include "tix/base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tix {
namespace base {

bool AdviseHugePages(void* start, std::size_t size) {
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    if (start == nullptr || size > UINTPTR_MAX - from) {
        return false;
    }
    // Rounds inward: with 2 MiB pages, 3 to 9 MiB becomes 4 to 8.
    const std::uintptr_t first = (from + kHugePageSize - 1U) & ~(kHugePageSize - 1U);
    const std::uintptr_t end = (from + size) & ~(kHugePageSize - 1U);
    // Rounding up may wrap, or leave no whole page.
    if (first < from || end <= first) {
        return false;
    }
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
}

}  // namespace base
}  // namespace tix
