/*
 * Tests Compressor through its public calls, using zlib directly as an independent reader of what
 * it writes. Transfer runs one buffer through a new object, Sample makes repeatable input and
 * PlainInflate checks streams without Compressor's own inflating code. The cases cover round
 * trips, reuse of one object, empty and damaged input, the output limit and the failure hooks. The
 * hooks are process-wide, so the test that sets them also switches them off again.
 */
#include "tavro/qmr/compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using tavro::qmr::Compressor;

namespace {

// Returns an empty vector on failure as well as for an empty result, so a caller that must tell
// them apart passes rc. A limit of 0 leaves the object's default in place.
std::vector<std::uint8_t> Transfer(std::uint32_t type, std::uint32_t action,
                                   const std::vector<std::uint8_t>& in, std::int32_t* rc = nullptr,
                                   std::uint64_t limit = 0) {
    Compressor c(type, action);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(c.Init(), 0);
    if (limit != 0) {
        c.SetOutputLimit(limit);
    }
    std::uint8_t* out = nullptr;
    std::uint32_t len = 0;
    const std::int32_t r = c.TransferStream(in.data(), static_cast<std::uint32_t>(in.size()), out, len);
    if (rc != nullptr) {
        *rc = r;
    }
    std::vector<std::uint8_t> v;
    if (r == 0) {
        v.assign(out, out + len);
        delete[] out;
    } else {
        EXPECT_EQ(out, nullptr);
    }
    return v;
}

// Repeats every 251 bytes within a block of 512, and each block is XORed with its own number, so
// the data compresses but is not uniform. For i = 600: 4200 % 251 is 184, 600 >> 9 is 1, and the
// byte is 185.
std::vector<std::uint8_t> Sample(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>((i * 7) % 251 ^ (i >> 9));
    }
    return v;
}

// Inflates with zlib directly, as any other gzip/zlib reader would.
std::vector<std::uint8_t> PlainInflate(const std::vector<std::uint8_t>& in, int windowBits) {
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    EXPECT_EQ(inflateInit2(&zs, windowBits), Z_OK);
    // Z_FINISH must deliver everything in one call, so this 4 MiB has to exceed the largest input
    // checked here, 300000 bytes.
    std::vector<std::uint8_t> out(1 << 22);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

}  // namespace

TEST(CompressorTest, WritesStandardStreamsThatRoundTrip) {
    const auto data = Sample(300000);
    struct Case {
        std::uint32_t type;
        int windowBits;
        std::uint8_t magic;
    } cases[] = {{Compressor::kGzip, 15 + 16, 0x1f}, {Compressor::kZlib, 15, 0x78}};
    for (const auto& c : cases) {
        const auto packed = Transfer(c.type, Compressor::kCompress, data);
        ASSERT_FALSE(packed.empty());
        // The first byte tells the formats apart: gzip's fixed ID byte, or the zlib header byte
        // for deflate with a 32 KiB window.
        EXPECT_EQ(packed[0], c.magic);
        EXPECT_LT(packed.size(), data.size());
        EXPECT_EQ(PlainInflate(packed, c.windowBits), data);
        EXPECT_EQ(Transfer(c.type, Compressor::kDecompress, packed), data);
    }
}

// One object compresses chunk after chunk: each output is a whole stream of
// its own, with nothing of the earlier inputs in it.
TEST(CompressorTest, SuccessiveCompressionsAreIndependentStreams) {
    const auto big = Sample(200000);
    std::vector<std::uint8_t> other(big.rbegin(), big.rend());
    other.resize(70000);
    // The first input returns at index 3, after an empty and a different one, so anything left
    // over from them would change its stream.
    const std::vector<std::vector<std::uint8_t>> inputs = {big, {}, other, big, {42}};
    for (const auto& t :
         {std::make_pair(Compressor::kGzip, 15 + 16), std::make_pair(Compressor::kZlib, 15)}) {
        Compressor c(t.first, Compressor::kCompress);
        ASSERT_EQ(c.Init(), 0);
        std::vector<std::uint8_t> first;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            std::uint8_t* out = nullptr;
            std::uint32_t len = 0;
            ASSERT_EQ(
                c.TransferStream(inputs[i].data(), static_cast<std::uint32_t>(inputs[i].size()), out, len),
                0);
            const std::vector<std::uint8_t> packed(out, out + len);
            // Each successful call hands over a new array, so it is released inside the loop.
            delete[] out;
            EXPECT_EQ(PlainInflate(packed, t.second), inputs[i]) << "input " << i;
            if (i == 0) {
                first = packed;
            } else if (i == 3) {
                EXPECT_EQ(packed, first);  // the same input gives the same stream again
            }
        }
        // DeInit drops the deflate state, so the next call builds a new one, which must give the
        // same bytes as a reset one.
        ASSERT_EQ(c.DeInit(), 0);
        ASSERT_EQ(c.Init(), 0);
        std::uint8_t* out = nullptr;
        std::uint32_t len = 0;
        ASSERT_EQ(c.TransferStream(big.data(), static_cast<std::uint32_t>(big.size()), out, len), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + len), first);
        delete[] out;
    }
}

TEST(CompressorTest, EmptyInputCompressesToAValidStream) {
    const auto packed = Transfer(Compressor::kZlib, Compressor::kCompress, {});
    ASSERT_FALSE(packed.empty());
    // Starts nonzero so that the final check proves the call succeeded; the empty vector alone
    // would also fit a failure.
    std::int32_t rc = 1;
    EXPECT_TRUE(Transfer(Compressor::kZlib, Compressor::kDecompress, packed, &rc).empty());
    EXPECT_EQ(rc, 0);
}

TEST(CompressorTest, RefusesCorruptTruncatedAndMismatchedStreams) {
    const auto data = Sample(100000);
    auto packed = Transfer(Compressor::kGzip, Compressor::kCompress, data);
    std::int32_t rc = 0;

    auto truncated = packed;
    // With half the input gone, inflate runs dry with output room to spare, which Decompress
    // reports as a stream error.
    truncated.resize(truncated.size() / 2);
    Transfer(Compressor::kGzip, Compressor::kDecompress, truncated, &rc);
    EXPECT_EQ(rc, Compressor::kStreamError);

    auto flipped = packed;
    flipped[flipped.size() / 2] ^= 0xff;
    // This byte lies in the length field that ends a gzip stream, so the stream is refused even if
    // the damaged middle still decodes.
    flipped[flipped.size() - 3] ^= 0xff;
    Transfer(Compressor::kGzip, Compressor::kDecompress, flipped, &rc);
    EXPECT_NE(rc, 0);

    // A zlib header read as a 16-bit number must divide by 31; gzip's 0x1f8b is 8075, which leaves
    // 15.
    Transfer(Compressor::kZlib, Compressor::kDecompress, packed, &rc);  // gzip bytes read as zlib
    EXPECT_EQ(rc, Compressor::kStreamError);

    Transfer(Compressor::kZlib, Compressor::kDecompress, {1, 2, 3}, &rc);
    EXPECT_EQ(rc, Compressor::kStreamError);
    Transfer(Compressor::kZlib, Compressor::kDecompress, {}, &rc);
    EXPECT_EQ(rc, Compressor::kStreamError);
}

TEST(CompressorTest, DecompressionStopsAtTheOutputLimit) {
    const std::vector<std::uint8_t> zeros(8 << 20, 0);  // inflates ~1000:1
    const auto bomb = Transfer(Compressor::kZlib, Compressor::kCompress, zeros);
    ASSERT_LT(bomb.size(), 64U * 1024);
    std::int32_t rc = 0;
    // One byte short: the buffer fills at the limit and the probe byte receives the last zero, so
    // the result is refused.
    Transfer(Compressor::kZlib, Compressor::kDecompress, bomb, &rc, (8 << 20) - 1);
    EXPECT_EQ(rc, Compressor::kOutputLimit);
    // Exactly at the limit is fine.
    EXPECT_EQ(Transfer(Compressor::kZlib, Compressor::kDecompress, bomb, &rc, 8 << 20).size(), zeros.size());
    EXPECT_EQ(rc, 0);
}

TEST(CompressorTest, InitRefusesUnknownTypesAndInjectedFailures) {
    // Each of these has one value just outside the known range; the constructor accepts it and
    // Init rejects it.
    EXPECT_NE(Compressor(0, 0).Init(), 0);
    EXPECT_NE(Compressor(3, 0).Init(), 0);
    EXPECT_NE(Compressor(1, 2).Init(), 0);
    Compressor notReady(1, 0);
    std::uint8_t* out = nullptr;
    std::uint32_t len = 0;
    const std::uint8_t in[1] = {1};
    EXPECT_EQ(notReady.TransferStream(in, 1, out, len), Compressor::kNotReady);

    Compressor::InjectInitFailure(true);
    EXPECT_NE(Compressor(1, 0).Init(), 0);
    // Reset at once, since every later Init in the process would fail too.
    Compressor::InjectInitFailure(false);

    Compressor c(2, 0);
    ASSERT_EQ(c.Init(), 0);
    // Allows one call through; the two after it both fail, because a used-up budget stays at 0.
    Compressor::InjectTransferFailure(1);
    EXPECT_EQ(c.TransferStream(in, 1, out, len), 0);
    delete[] out;
    EXPECT_EQ(c.TransferStream(in, 1, out, len), Compressor::kInjected);
    EXPECT_EQ(c.TransferStream(in, 1, out, len), Compressor::kInjected);
    Compressor::InjectTransferFailure(-1);
    // The injected failures return before the deflate state is touched, so the same object goes on
    // working.
    EXPECT_EQ(c.TransferStream(in, 1, out, len), 0);
    delete[] out;
}
