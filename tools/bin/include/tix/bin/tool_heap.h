#ifndef TIX_BIN_TOOL_HEAP_H
#define TIX_BIN_TOOL_HEAP_H

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tix/base/huge_pages.h"

namespace tix {
namespace tools {

// A tool decodes the daemons' answers (tens of MiB of records for a large
// registry) in a heap that is new: most of its time would go to page faults.
// So large blocks come from the heap instead of mappings of their own, the
// heap grows in steps of kStep and keeps what is freed for reuse, and its
// first step is backed by huge pages where the kernel gives them on request
// (a fault per 2 MiB instead of per 4 KiB; nothing changes where it does
// not).
inline void PrepareToolHeap() {
    constexpr int kStep = 64 * 1024 * 1024;
    // 32 MiB is the largest mmap threshold malloc takes.
    (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 2 * kStep);
    (void)mallopt(M_TOP_PAD, kStep);
    // The heap's next step, taken now and advised before anything lies in it.
    auto* before = static_cast<char*>(sbrk(0));
    void* probe = std::malloc(1024 * 1024);
    std::free(probe);
    auto* after = static_cast<char*>(sbrk(0));
    if (probe != nullptr && before != reinterpret_cast<char*>(-1) && after > before) {
        (void)tix::base::AdviseHugePages(before, static_cast<std::size_t>(after - before));
    }
}

// Whether PrepareToolHeap pays for a tool's subcommand: it does for the ones
// that answer and end (a list, an export). The ones that run until they are
// stopped (a recording, a replay, an echo, a rate, a latency) keep the
// allocator's own settings: with the settings above the heap would keep what
// a burst of samples freed, up to the trim threshold, for the rest of the run.
inline bool ToolHeapPays(const char* subcommand) {
    static const char* const kUntilStopped[] = {"record", "play", "echo", "hz", "latency"};
    if (subcommand == nullptr) {
        return true;
    }
    for (const char* word : kUntilStopped) {
        if (std::strcmp(subcommand, word) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tools
}  // namespace tix

#endif
