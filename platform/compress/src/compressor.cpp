/*
 * Turns one whole buffer into another with zlib, either deflating it or inflating it. Init checks
 * type and action and sets ready_, without which TransferStream refuses; TransferStream then hands
 * over to Compress or Decompress. Compress keeps one deflate state in deflater_ and resets it
 * between calls, while Decompress builds and ends its inflate state within each call. The default
 * limit and the two test hooks are process-wide atomics; the default is read only when an object
 * is constructed.
 */
#include "tavro/qmr/compressor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tavro {
namespace qmr {

namespace {

constexpr std::uint64_t kMaxOutput = std::numeric_limits<std::uint32_t>::max();
std::atomic<std::uint64_t> g_defaultLimit{1ULL << 30};
std::atomic<bool> g_failInit{false};
std::atomic<std::int64_t> g_transferBudget{-1};

// Spends one unit of the budget per call that gets this far. With a budget of 1, the first call
// swaps it to 0 and passes; later calls find 0, leave it there and keep failing. A failed exchange
// reloads budget, so the loop tests the fresh value.
bool TakeInjectedFailure() {
    std::int64_t budget = g_transferBudget.load();
    while (budget >= 0) {
        if (budget == 0) {
            return true;
        }
        if (g_transferBudget.compare_exchange_weak(budget, budget - 1)) {
            return false;
        }
    }
    return false;
}

}  // namespace

// Held by pointer because zlib's internal state points back to its z_stream, which therefore must
// not change address.
struct Compressor::Deflater {
    z_stream zs;
    ~Deflater() { deflateEnd(&zs); }
};

Compressor::Compressor(std::uint32_t type, std::uint32_t action)
    : type_(type), action_(action), outputLimit_(g_defaultLimit.load()) {}

// Defaulted here, where Deflater is a complete type, as unique_ptr needs for deleting it.
Compressor::~Compressor() = default;

std::int32_t Compressor::Init() {
    // Cleared first, so a repeated Init that fails leaves the object unusable.
    ready_ = false;
    if (g_failInit.load()) {
        return kInjected;
    }
    if ((type_ != kGzip && type_ != kZlib) || (action_ != kCompress && action_ != kDecompress)) {
        return kBadArgument;
    }
    ready_ = true;
    return 0;
}

std::int32_t Compressor::DeInit() {
    ready_ = false;
    deflater_.reset();
    return 0;
}

void Compressor::SetOutputLimit(std::uint64_t bytes) {
    // Clamped because outputLen has only 32 bits.
    outputLimit_ = std::min(bytes, kMaxOutput);
}

void Compressor::SetDefaultOutputLimit(std::uint64_t bytes) {
    g_defaultLimit = std::min(bytes, kMaxOutput);
}

std::uint64_t Compressor::DefaultOutputLimit() {
    return g_defaultLimit.load();
}

void Compressor::InjectInitFailure(bool fail) {
    g_failInit = fail;
}

void Compressor::InjectTransferFailure(std::int64_t successfulCallsBefore) {
    g_transferBudget = successfulCallsBefore < 0 ? -1 : successfulCallsBefore;
}

int Compressor::WindowBits() const {
    // Adding 16 selects the gzip wrapper instead of the zlib one. Both directions use this value,
    // so a stream of the other type fails at its header.
    return type_ == kGzip ? MAX_WBITS + 16 : MAX_WBITS;
}

std::int32_t Compressor::TransferStream(const std::uint8_t* input, std::uint32_t inputLen,
                                        std::uint8_t*& output, std::uint32_t& outputLen) {
    // Cleared before any check; the helpers write them only on success, so every failure leaves
    // null and 0.
    output = nullptr;
    outputLen = 0;
    if (!ready_) {
        return kNotReady;
    }
    if (input == nullptr && inputLen != 0) {
        return kBadArgument;
    }
    if (TakeInjectedFailure()) {
        return kInjected;
    }
    return action_ == kCompress ? Compress(input, inputLen, output, outputLen)
                                : Decompress(input, inputLen, output, outputLen);
}

std::int32_t Compressor::Compress(const std::uint8_t* input, std::uint32_t inputLen, std::uint8_t*& output,
                                  std::uint32_t& outputLen) {
    // One deflate state serves every chunk: setting it up costs about as much
    // memory traffic as compressing a small chunk.
    if (!deflater_) {
        auto d = std::unique_ptr<Deflater>(new (std::nothrow) Deflater);
        if (!d) {
            return kNoMemory;
        }
        // Null allocator fields make zlib use its own, and the null state lets the destructor run
        // even when deflateInit2 fails.
        std::memset(&d->zs, 0, sizeof(d->zs));
        if (deflateInit2(&d->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits(), 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            return kStreamError;  // ending a stream that never started is harmless
        }
        deflater_ = std::move(d);
    } else if (deflateReset(&deflater_->zs) != Z_OK) {
        deflater_.reset();
        return kStreamError;
    }
    z_stream& zs = deflater_->zs;
    // deflateBound covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream.
    const uLong bound = deflateBound(&zs, inputLen) + 32;
    if (bound > kMaxOutput) {
        return kOutputLimit;
    }
    auto* out = new (std::nothrow) std::uint8_t[bound];
    if (out == nullptr) {
        return kNoMemory;
    }
    static const std::uint8_t kEmpty = 0;
    zs.next_in = const_cast<Bytef*>(input != nullptr ? input : &kEmpty);
    zs.avail_in = inputLen;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(bound);
    const int rc = deflate(&zs, Z_FINISH);
    const uLong produced = zs.total_out;
    // The state outlives this call but the caller's input may not, so no pointers to either buffer
    // are kept.
    zs.next_in = nullptr;
    zs.next_out = nullptr;
    if (rc != Z_STREAM_END) {
        delete[] out;
        // Dropping the state makes the next call set up a new one.
        deflater_.reset();
        return kStreamError;
    }
    output = out;
    outputLen = static_cast<std::uint32_t>(produced);
    return 0;
}

std::int32_t Compressor::Decompress(const std::uint8_t* input, std::uint32_t inputLen, std::uint8_t*& output,
                                    std::uint32_t& outputLen) const {
    if (inputLen == 0) {
        return kStreamError;
    }
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, WindowBits()) != Z_OK) {
        return kStreamError;
    }
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = inputLen;
    std::vector<std::uint8_t> buf;
    // Start near a typical ratio, grow by doubling, never past the limit.
    std::uint64_t cap = std::min<std::uint64_t>(std::max<std::uint64_t>(4096, std::uint64_t(inputLen) * 4),
                                                std::max<std::uint64_t>(outputLimit_, 1));
    int rc = Z_OK;
    try {
        buf.resize(cap);
        for (;;) {
            zs.next_out = buf.data() + zs.total_out;
            // avail_out is narrower than the buffer size can be, so one call gets at most 1 GiB;
            // the continue below offers the rest.
            zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(buf.size() - zs.total_out, 1U << 30));
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                break;
            }
            if (zs.avail_out != 0) {
                // No progress possible: the input ended before the stream did.
                rc = Z_DATA_ERROR;
                break;
            }
            if (zs.total_out < buf.size()) {
                continue;
            }
            if (zs.total_out >= outputLimit_) {
                // Output is full at the limit: more is only acceptable if the
                // stream ends here, which one more byte of room would show.
                std::uint8_t probe = 0;
                zs.next_out = &probe;
                zs.avail_out = 1;
                rc = inflate(&zs, Z_NO_FLUSH);
                // An untouched probe byte means only the end of the stream was left to read, so
                // the full buffer is the whole result.
                if (rc == Z_STREAM_END && zs.avail_out == 1) {
                    break;
                }
                inflateEnd(&zs);
                return kOutputLimit;
            }
            // With a limit of 10000, sizes run 4096, 8192, 10000.
            buf.resize(std::min<std::uint64_t>(buf.size() * 2, outputLimit_));
        }
    } catch (const std::bad_alloc&) {
        inflateEnd(&zs);
        return kNoMemory;
    }
    const std::uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        return kStreamError;
    }
    // The vector cannot give up its storage for delete[], so the result is copied into an array of
    // its own.
    auto* out = new (std::nothrow) std::uint8_t[produced == 0 ? 1 : produced];
    if (out == nullptr) {
        return kNoMemory;
    }
    if (produced != 0) {
        std::memcpy(out, buf.data(), produced);
    }
    output = out;
    outputLen = static_cast<std::uint32_t>(produced);
    return 0;
}

}  // namespace qmr
}  // namespace tavro
