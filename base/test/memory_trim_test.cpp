#include "tix/base/memory_trim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tix/base/child_process.h"
#include "tix/testsupport/proc_status.h"

namespace tix {
namespace base {
namespace {

// Runs of a fresh process whose eight threads all trim at the same moment,
// with `env` added; every run ends well.
void ExpectTrimsAtOnceEndWell(const std::map<std::string, std::string>& env) {
    for (int run = 0; run < 5; ++run) {
        ChildOptions options;
        options.argv = {TIX_TRIM_THREADS_BIN, "8"};
        options.env = env;
        options.stderrMode = ChildStream::kCapture;
        options.timeoutMs = 60000;
        const ChildResult r = RunChild(options);
        EXPECT_TRUE(r.Succeeded()) << "run " << run << ": status " << r.Status() << "\n" << r.err;
    }
}

// Under a sanitizer glibc's allocator holds nothing and the first trim sets
// its arenas up, which two threads at once must not do (a crash in most runs
// of eight threads).
TEST(TrimFreedMemory, ManyThreadsAtOnceInAFreshProcess) {
    ExpectTrimsAtOnceEndWell({});
}

// The same with another allocator put in front of glibc's at run time: the
// address sanitizer's run-time, preloaded into this plain build.
TEST(TrimFreedMemory, ManyThreadsAtOnceUnderAPreloadedAllocator) {
#if defined(TIX_ASAN) || defined(TIX_TSAN)
    GTEST_SKIP() << "a sanitizer's allocator serves this build already (the test above)";
#elif !defined(TIX_PRELOADED_ALLOCATOR)
    GTEST_SKIP() << "the compiler has no address sanitizer run-time to preload";
#else
    ExpectTrimsAtOnceEndWell({{"LD_PRELOAD", TIX_PRELOADED_ALLOCATOR}, {"ASAN_OPTIONS", "detect_leaks=0"}});
#endif
}

// Where glibc's allocator serves the process, the freed blocks in the middle
// of its heap go back to the system with the trim, not before.
TEST(TrimFreedMemory, GivesFreedHeapMemoryBackWhereGlibcServes) {
#if defined(TIX_ASAN) || defined(TIX_TSAN)
    EXPECT_FALSE(GlibcAllocatorServes());
    GTEST_SKIP() << "the sanitizer's allocator serves this process: glibc's holds nothing to give back";
#endif
    ASSERT_TRUE(GlibcAllocatorServes());
    // 64 MiB in blocks below the mapping threshold, every 64th kept: the
    // freed runs between them lie inside the heap, where a free alone does
    // not give them back.
    constexpr std::size_t kBlock = 32 * 1024;
    constexpr std::size_t kBlocks = 2048;
    std::vector<char*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        char* p = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(p, nullptr);
        std::memset(p, static_cast<int>(i), kBlock);
        blocks.push_back(p);
    }
    const std::size_t heldKiB = testsupport::StatusKiB(0, "VmRSS");
    std::size_t freedKiB = 0;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        if (i % 64 != 63) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
            freedKiB += kBlock / 1024;
        }
    }
    const std::size_t beforeKiB = testsupport::StatusKiB(0, "VmRSS");
    TrimFreedMemory();
    const std::size_t afterKiB = testsupport::StatusKiB(0, "VmRSS");
    std::printf("[ memory ] %zu KiB freed: RSS %zu KiB held, %zu after the frees, %zu after the trim\n",
                freedKiB, heldKiB, beforeKiB, afterKiB);
    EXPECT_GE(beforeKiB, afterKiB + freedKiB * 3 / 4) << "the trim gave back less than 3/4 of what was freed";
    for (char* p : blocks) {
        std::free(p);
    }
}

}  // namespace
}  // namespace base
}  // namespace tix
