// The scripted pool: snapshots in call order, injected return codes and lengths.
#include <gtest/gtest.h>

#include <vector>

#include "bufpool/buf_pool.h"
#include "bufpool/pool_script.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace tix {
namespace bufpool {
namespace {

// Plants snapshots and a script, then checks what the pool calls return for them. The system root
// must point at the temporary directory before the first write, since the state paths are built
// from it. Results depend on how many calls of the same kind came before, so the order of the
// calls is part of each test.
TEST(BufPoolScript, SnapshotsInOrderThenEmpty) {
    testsupport::TempDir dir("bufpool-test");
    platform::SetSysRootForTest(dir.Path());
    TimeoutRecord r;
    r.timeStamp = 0x0102030405060708ULL;
    r.mbuf = 0x7f00;
    r.usePid = -2;
    r.allocPid = 12;
    r.useTime = 9;
    r.blkSize = 256;
    r.totalBlkNum = 8;
    r.poolName = "pool_a";
    ASSERT_TRUE(WriteSnapshot(0, EncodeRecords({r, r})));
    // Calls count from 0: the second configuration call returns 7, and the third info call claims
    // 999 bytes.
    ASSERT_TRUE(WriteScript("cfg 1 7\nlength 2 999\n"));

    std::uint32_t cfg[4] = {1, 8192, 10000, 5000};
    EXPECT_EQ(bufPoolCfg(0, cfg, 16), 0);
    EXPECT_EQ(bufPoolCfg(0, cfg, 16), 7);
    EXPECT_EQ(bufPoolCfg(0, cfg, 12), BUFPOOL_ERR_INVALID_PARAM);
    // The refused 12-byte call leaves no line in the log.
    EXPECT_EQ(ConfigLog(), "1 8192 10000 5000 ret=0\n1 8192 10000 5000 ret=7\n");

    std::vector<std::uint8_t> buf(3 * kRecordSize);
    std::uint32_t len = static_cast<std::uint32_t>(buf.size());
    ASSERT_EQ(bufPoolGetInfo(0, nullptr, 0, buf.data(), &len), 0);
    ASSERT_EQ(len, 2 * kRecordSize);
    EXPECT_EQ(buf[0], 0x08);
    EXPECT_EQ(buf[7], 0x01);
    // Low byte of -2 stored as 0xFFFFFFFE.
    EXPECT_EQ(buf[16], 0xFE);
    EXPECT_STREQ(reinterpret_cast<const char*>(&buf[kRecordSize + kPoolNameOffset]), "pool_a");

    // `len` is both room and result, so it is set back to the buffer size before each call.
    len = static_cast<std::uint32_t>(buf.size());
    ASSERT_EQ(bufPoolGetInfo(0, nullptr, 0, buf.data(), &len), 0);
    EXPECT_EQ(len, 0U);  // no snapshot_1
    len = static_cast<std::uint32_t>(buf.size());
    ASSERT_EQ(bufPoolGetInfo(0, nullptr, 0, buf.data(), &len), 0);
    EXPECT_EQ(len, 999U);  // a scripted claim; nothing was written
    Reset();
}

TEST(BufPoolScript, CopiesNoMoreThanTheRoom) {
    testsupport::TempDir dir("bufpool-test");
    platform::SetSysRootForTest(dir.Path());
    ASSERT_TRUE(WriteSnapshot(0, EncodeRecords(std::vector<TimeoutRecord>(3))));
    ASSERT_TRUE(WriteScript("info 1 5\n"));
    // The 8 bytes past the one record of room are a guard: a copy of all three records would
    // overwrite the 0xAA.
    std::vector<std::uint8_t> buf(kRecordSize + 8, 0xAA);
    std::uint32_t len = kRecordSize;
    ASSERT_EQ(bufPoolGetInfo(0, nullptr, 0, buf.data(), &len), 0);
    EXPECT_EQ(len, kRecordSize);
    EXPECT_EQ(buf[kRecordSize], 0xAA);
    EXPECT_EQ(bufPoolGetInfo(0, nullptr, 0, buf.data(), &len), 5);
    // The script names only info call 1, so this error comes from the null buffer.
    EXPECT_EQ(bufPoolGetInfo(0, nullptr, 0, nullptr, &len), BUFPOOL_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace bufpool
}  // namespace tix
