// The tools' heap: large blocks come from the heap, which keeps them for
// reuse, and the heap's first step is open to huge pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tix/bin/tool_heap.h"
#include "tix/bin/tool_main.h"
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
using tix::testsupport::StatusKiB;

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

// A subcommand that takes bursts of samples, as a recorder does: 1 MiB
// blocks, up to 96 MiB of them held at once (its queue while the writer is
// behind), let go oldest first. Its result: 0 when the resident size fell
// back to within 16 MiB of where it was before the bursts, 1 when the heap
// kept them.
struct BurstCommand {
    std::int32_t ExecuteCommand(const std::vector<ara::core::String>&) const {
        constexpr std::size_t kBlock = 1024 * 1024;
        const std::size_t before = StatusKiB(0, "VmRSS");
        for (const std::size_t held : {64U, 96U}) {
            std::deque<std::unique_ptr<char[]>> queue;
            for (std::size_t i = 0; i < held; ++i) {
                queue.emplace_back(new char[kBlock]);
                std::memset(queue.back().get(), 1, kBlock);
            }
            while (!queue.empty()) {
                queue.pop_front();
            }
        }
        const std::size_t after = StatusKiB(0, "VmRSS");
        std::fprintf(stderr, "resident %zu KiB before the bursts, %zu KiB after\n", before, after);
        return after > before + 16 * 1024 ? 1 : 0;
    }
};

struct BurstFactory {
    std::unique_ptr<BurstCommand> Create(const std::vector<ara::core::String>&) const {
        return std::make_unique<BurstCommand>();
    }
};

// Runs the tools' entry with the command line "<program> <subcommand>" and
// exits with its result.
[[noreturn]] void RunBurst(const char* program, const char* subcommand) {
    std::vector<std::string> words = {program, subcommand};
    std::vector<char*> argv = {&words[0][0], &words[1][0], nullptr};
    std::exit(tix::tools::RunTool<BurstFactory>(2, argv.data(), false));
}

// Through the tools' entry, each subcommand in a process of its own: the
// ones that run until stopped give a burst back, a list keeps the heap for
// the answers it decodes.
TEST(ToolHeap, OnlyTheSubcommandsThatEndKeepWhatABurstFreed) {
    if (kOwnAllocator || tix::testsupport::kEmulated) {
        GTEST_SKIP() << "the heap here is the sanitizer's or the emulator's";
    }
    // A fresh process each, not a fork of this one, whose heap another test prepared.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* program;
        const char* subcommand;
        int kept;
    } cases[] = {{"tixbag", "record", 0},   {"tixbag", "play", 0},      {"tixevent", "echo", 0},
                 {"tixfield", "hz", 0},     {"tixevent", "latency", 0}, {"tixevent", "list", 1},
                 {"tixmethod", "export", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.subcommand);
        EXPECT_EXIT(RunBurst(c.program, c.subcommand), ::testing::ExitedWithCode(c.kept), "resident");
    }
}

}  // namespace
