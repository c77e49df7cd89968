/*
 * Checks that subspan cuts offset and count to the four elements, so a start past the end gives an
 * empty span.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ara/core/span.h"

TEST(Span, SubspanIsClamped) {
    std::vector<std::uint8_t> v{1, 2, 3, 4};
    ara::core::Span<const std::uint8_t> s(v);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.subspan(1, 2).size(), 2u);
    EXPECT_EQ(s.subspan(1, 2)[0], 2);
    EXPECT_EQ(s.subspan(3).size(), 1u);
    EXPECT_EQ(s.subspan(9).size(), 0u);
    EXPECT_EQ(s.subspan(2, 100).size(), 2u);
}
