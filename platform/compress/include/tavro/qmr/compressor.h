#ifndef TAVRO_QMR_COMPRESSOR_H
#define TAVRO_QMR_COMPRESSOR_H

#include <cstdint>
#include <memory>

namespace tavro {
namespace qmr {

// One-shot compressor of whole buffers. type 1 writes and reads gzip streams
// (RFC 1952), type 2 zlib streams (RFC 1950). action 0 compresses, 1
// decompresses. Decompression stops with an error once the output would pass
// the output limit, so a small corrupt or hostile stream cannot make it
// allocate more than that. A compressing object keeps its deflate state from
// one call to the next, so it serves one thread at a time.
class Compressor {
  public:
    static constexpr std::uint32_t kGzip = 1;
    static constexpr std::uint32_t kZlib = 2;
    static constexpr std::uint32_t kCompress = 0;
    static constexpr std::uint32_t kDecompress = 1;

    // Result codes besides 0.
    static constexpr std::int32_t kNotReady = -1;
    static constexpr std::int32_t kBadArgument = -2;
    static constexpr std::int32_t kStreamError = -3;
    static constexpr std::int32_t kOutputLimit = -4;
    static constexpr std::int32_t kNoMemory = -5;
    static constexpr std::int32_t kInjected = -6;

    Compressor(std::uint32_t type, std::uint32_t action);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // 0 when type and action are known.
    std::int32_t Init();
    // Transforms the whole input. On 0, output is a new[] array owned by the
    // caller (release with delete[]) and outputLen its length; on failure
    // output is null and outputLen 0. An empty input gives an empty stream
    // (compression) or fails (decompression).
    std::int32_t TransferStream(const std::uint8_t* input, std::uint32_t inputLen, std::uint8_t*& output,
                                std::uint32_t& outputLen);
    std::int32_t DeInit();

    // Largest decompressed size this object accepts (at most 2^32 - 1).
    void SetOutputLimit(std::uint64_t bytes);
    std::uint64_t OutputLimit() const { return outputLimit_; }

    // Process-wide default limit for new objects (1 GiB unless changed).
    static void SetDefaultOutputLimit(std::uint64_t bytes);
    static std::uint64_t DefaultOutputLimit();

    // Test hooks: Init fails; TransferStream fails after that many more
    // successful calls (negative: never).
    static void InjectInitFailure(bool fail);
    static void InjectTransferFailure(std::int64_t successfulCallsBefore);

  private:
    struct Deflater;

    std::int32_t Compress(const std::uint8_t* input, std::uint32_t inputLen, std::uint8_t*& output,
                          std::uint32_t& outputLen);
    std::int32_t Decompress(const std::uint8_t* input, std::uint32_t inputLen, std::uint8_t*& output,
                            std::uint32_t& outputLen) const;
    int WindowBits() const;

    std::uint32_t type_;
    std::uint32_t action_;
    bool ready_{false};
    std::uint64_t outputLimit_;
    // Set up by the first compression, reset for each next one.
    std::unique_ptr<Deflater> deflater_;
};

}  // namespace qmr
}  // namespace tavro

#endif
