// The tools' heap: large blocks come from the heap, which keeps them for
// reuse, and the heap's first step is open to huge pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tix/bin/tool_heap.h"
#include "tix/testsupport/emulation.h"
#include "tix/testsupport/proc_status.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

namespace {

using tix::testsupport::HugePageEligible;
using tix::testsupport::HugePageMode;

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
