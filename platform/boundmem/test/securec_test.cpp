/*
 * Checks the results of the bounded functions together with the bytes they leave behind, at and
 * beyond the given sizes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "securec.h"

TEST(Boundmem, MemcpyResults) {
    char dst[4] = {'x', 'x', 'x', 'x'};
    const char src[8] = "abcdefg";
    EXPECT_EQ(memcpy_s(dst, sizeof dst, src, 4), EOK);
    EXPECT_EQ(std::memcmp(dst, "abcd", 4), 0);
    EXPECT_NE(memcpy_s(dst, sizeof dst, src, 5), EOK);
    EXPECT_NE(memcpy_s(nullptr, 4, src, 1), EOK);
    EXPECT_NE(memcpy_s(dst, 4, nullptr, 1), EOK);
    // zero bytes always succeed, whatever the pointers
    EXPECT_EQ(memcpy_s(nullptr, 0, nullptr, 0), EOK);
    // dst + 4 is one past the end; it may be passed because zero bytes are written through it.
    EXPECT_EQ(memcpy_s(dst + 4, 0, src, 0), EOK);
    // overlap refused
    EXPECT_NE(memcpy_s(dst, 4, dst + 1, 2), EOK);
}

TEST(Boundmem, MemsetResults) {
    unsigned char b[4] = {1, 1, 1, 1};
    EXPECT_EQ(memset_s(b, 4, 0, 2), EOK);
    EXPECT_EQ(b[1], 0);
    // The fill stops at count and not at destMax.
    EXPECT_EQ(b[2], 1);
    EXPECT_NE(memset_s(b, 4, 7, 5), EOK);
    EXPECT_NE(memset_s(nullptr, 4, 0, 1), EOK);
}

TEST(Boundmem, SscanfSizedTargets) {
    char ver[10];
    // The size follows its target. The literal "#TIXBAG V" is matched first and %s then takes
    // "2.7".
    EXPECT_EQ(sscanf_s("#TIXBAG V2.7", "#TIXBAG V%s", ver, sizeof ver), 1);
    EXPECT_STREQ(ver, "2.7");
    unsigned a = 0, b = 0;
    EXPECT_EQ(sscanf_s(ver, "%u.%u", &a, &b), 2);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 7u);
    // a long token is cut to the buffer, never written past it
    char small[4] = {'z', 'z', 'z', 'z'};
    char guard = 'G';
    EXPECT_EQ(sscanf_s("abcdefgh", "%s", small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(guard, 'G');
    // mismatch and empty input
    int x = 0;
    // A mismatch returns 0 assigned fields; input that ends before the first conversion returns
    // -1.
    EXPECT_EQ(sscanf_s("abc", "%d", &x), 0);
    EXPECT_EQ(sscanf_s("", "%d", &x), -1);
    long long big = 0;
    char c = 0;
    // The blank in the format skips the white space that %c by itself would store.
    EXPECT_EQ(sscanf_s("-12 q", "%lld %c", &big, &c, sizeof c), 2);
    EXPECT_EQ(big, -12);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(sscanf_s("5:6", "%d:%d", &a, &b), 2);
}
