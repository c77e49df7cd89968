#ifndef TIX_TIXBAG_BAG_RESULTS_H
#define TIX_TIXBAG_BAG_RESULTS_H

// Named result codes of the bag format's public classes. The values are the
// ones callers, tools and their messages use; only the names are new.

#include <cstdint>

namespace tix {
namespace tixbag {

// TixBagFile
namespace bagfile {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = -1;
// OpenWrite: opened, but compression fell back to none. OpenRead: no decompressor.
constexpr std::int32_t kNoCompressor = -2;
// ReadMsgDataIntoStream: the payload could not be read.
constexpr std::int32_t kReadFailed = -2;
// Write, CloseWrite: a chunk was discarded because its compression failed.
constexpr std::int32_t kChunkDropped = -3;
// ReadMsgDataIntoStream: the chunk could not be decompressed.
constexpr std::int32_t kDecompressFailed = -4;
}  // namespace bagfile

// TixBagWriter
namespace bagwriter {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kVersionUnparsable = 1;
constexpr std::int32_t kEmptyName = 4;
constexpr std::int32_t kBadVersion = 5;
constexpr std::int32_t kRelativeDirectory = 6;
constexpr std::int32_t kNotOpen = 7;
constexpr std::int32_t kActiveExists = 8;
constexpr std::int32_t kCompressorFailed = 9;
constexpr std::int32_t kOpenFailed = 10;
constexpr std::int32_t kNoPayload = 11;
constexpr std::int32_t kMessageNotInitialised = 12;
constexpr std::int32_t kCompressionFailed = 13;
constexpr std::int32_t kWriteFailed = 14;
constexpr std::int32_t kCloseFailed = 15;
constexpr std::int32_t kRenameFailed = 16;
}  // namespace bagwriter

// TixBagReader
namespace bagreader {
constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kOpenFailed = 1;
constexpr std::uint8_t kReadMore = 2;
constexpr std::uint8_t kReadLast = 3;
constexpr std::uint8_t kNothingLeft = 4;
constexpr std::uint8_t kNoSuchEvent = 5;
constexpr std::uint8_t kDecompressFailed = 6;
constexpr std::uint8_t kAmbiguousName = 7;
constexpr std::uint8_t kNotInitialised = 255;
}  // namespace bagreader

}  // namespace tixbag
}  // namespace tix

#endif
