#ifndef TIX_BASE_HUGE_PAGES_H
#define TIX_BASE_HUGE_PAGES_H

#include <cstddef>

namespace tix {
namespace base {

// The size of a huge page (x86-64, arm64 with 4 KiB pages).
constexpr std::size_t kHugePageSize = 2U * 1024U * 1024U;

// Asks the kernel to back the whole huge pages inside [start, start + size)
// with huge pages when they are first touched: one fault per 2 MiB instead of
// one per 4 KiB. Memory that is touched already keeps its pages; nothing
// changes where the kernel gives none on request. False when the range holds
// no whole huge page or the kernel refused the advice.
bool AdviseHugePages(void* start, std::size_t size);

}  // namespace base
}  // namespace tix

#endif
