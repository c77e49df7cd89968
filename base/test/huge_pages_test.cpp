#include "tix/base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tix/testsupport/emulation.h"
#include "tix/testsupport/proc_status.h"

namespace tix {
namespace base {
namespace {

using testsupport::HugePageEligible;

// Only the whole huge pages inside the range are advised: the parts before
// and after them, and a range without a whole one, keep their pages.
TEST(AdviseHugePages, AdvisesTheWholeHugePagesInsideTheRangeOnly) {
    const std::string mode = testsupport::HugePageMode();
    if (testsupport::kEmulated || mode.find("[madvise]") == std::string::npos) {
        GTEST_SKIP() << "the kernel gives huge pages to every mapping, to none, or is emulated here (" << mode
                     << ")";
    }
    constexpr std::size_t kHuge = kHugePageSize;
    const std::size_t length = 8 * kHuge;
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* aligned =
        reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(map) + kHuge - 1U) & ~(kHuge - 1U));
    if (HugePageEligible(aligned) < 0) {
        (void)munmap(map, length);
        GTEST_SKIP() << "the kernel does not tell which memory is open to huge pages";
    }
    struct Case {
        const char* what;
        std::size_t offset;  // of the range from `aligned`
        std::size_t size;
        bool advised;
    };
    // Each case lies in a huge page of its own, two apart.
    const Case cases[] = {
        {"less than one whole huge page", 1, kHuge - 1, false},
        {"one whole huge page and parts of the two around it", 2 * kHuge + 1, 2 * kHuge, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char* start = aligned + c.offset;
        EXPECT_EQ(AdviseHugePages(start, c.size), c.advised);
        const std::size_t firstWhole = (c.offset + kHuge - 1) / kHuge * kHuge;
        const std::size_t endWhole = (c.offset + c.size) / kHuge * kHuge;
        if (c.advised) {
            EXPECT_EQ(HugePageEligible(aligned + firstWhole), 1);
            EXPECT_EQ(HugePageEligible(aligned + endWhole - 1), 1);
        }
        EXPECT_EQ(HugePageEligible(start), c.advised && firstWhole == c.offset ? 1 : 0);
        EXPECT_EQ(HugePageEligible(start + c.size - 1), 0);
    }
    EXPECT_FALSE(AdviseHugePages(nullptr, length));
    (void)munmap(map, length);
}

}  // namespace
}  // namespace base
}  // namespace tix
