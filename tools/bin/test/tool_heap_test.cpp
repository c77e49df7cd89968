// The tools' heap: large blocks come from the heap, which keeps them for
// reuse, and the heap's first step is open to huge pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tix/bin/tool_heap.h"
#include "tix/testsupport/emulation.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

namespace {

// The "THPeligible" value of the mapping that holds address p, -1 when
// the kernel does not say.
int HugePageEligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) {
            return std::atoi(line.c_str() + 12);
        }
    }
    return -1;
}

std::string HugePageMode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(ToolHeap, LargeBlocksComeFromTheHeapOpenToHugePages) {
    if (kOwnAllocator || tix::testsupport::kEmulated) {
        GTEST_SKIP() << "the heap here is the sanitizer's or the emulator's";
    }
    tix::tools::PrepareToolHeap();
    const auto* heapEnd = static_cast<const char*>(sbrk(0));
    // An answer's list of records: a block of 8 MiB.
    auto* block = static_cast<char*>(std::malloc(8U * 1024U * 1024U));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    EXPECT_LT(block, heapEnd) << "the block has a mapping of its own";
    const std::string mode = HugePageMode();
    const int eligible = HugePageEligible(block + 4U * 1024U * 1024U);
    std::free(block);
    EXPECT_EQ(static_cast<const char*>(sbrk(0)), heapEnd) << "the heap gave the freed block back";
    if (mode.find("[never]") != std::string::npos || mode.empty() || eligible < 0) {
        GTEST_SKIP() << "the kernel gives no huge pages on request here (" << mode << ")";
    }
    EXPECT_EQ(eligible, 1) << "the heap is not open to huge pages";
}

}  // namespace
