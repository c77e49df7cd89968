#ifndef TIX_TIXBAG_SRC_BAG_BLOCK_H
#define TIX_TIXBAG_SRC_BAG_BLOCK_H

#include <cstdint>
#include <cstring>

#include "bag_bytes.h"
#include "tix/tixbag/tix_bag_file.h"

namespace tix {
namespace tixbag {

// The payload length to copy from a record in the writer's layout (size 0:
// all of it); false for anything the general path must judge.
inline bool TixBagFile::PlainDataLength(const std::uint8_t* rec, std::uint32_t size, std::uint32_t& want) {
    if (!IsPlainMessageRecord(rec)) {
        return false;
    }
    std::uint32_t dataLen = 0;
    std::memcpy(&dataLen, rec + kMessageRecordHead - 4, 4);
    lastPayloadLarge_ = dataLen >= kLargePayload;
    // Short reads, empty and unbounded payloads take the general path.
    if (dataLen == 0 || dataLen == UINT32_MAX || dataLen < size) {
        return false;
    }
    want = size == 0 ? dataLen : size;
    return true;
}

// The checks of ReadPlainMessage, for a record whose bytes are all in the
// block. The block was read from within the file, so a record that lies in
// the block lies in the file too; and only from an open uncompressed file
// (opening, closing and taking another file's catalogue empty it), so a
// record in the block is of such a file.
inline const std::uint8_t* TixBagFile::PlainPayloadInBlock(const MessageIndex& index, std::uint32_t size,
                                                           std::uint32_t& len) {
    const std::uint64_t pos = index.msgPos;
    if (pos < readBlockPos_) {
        return nullptr;
    }
    const std::uint64_t at = pos - readBlockPos_;
    if (at > readBlockLen_ || readBlockLen_ - at < kMessageRecordHead) {
        return nullptr;
    }
    const std::uint8_t* rec = readBlock_.data() + at;
    std::uint32_t want = 0;
    if (!PlainDataLength(rec, size, want) || readBlockLen_ - at - kMessageRecordHead < want) {
        return nullptr;
    }
    len = want;
    return rec + kMessageRecordHead;
}

}  // namespace tixbag
}  // namespace tix

#endif
