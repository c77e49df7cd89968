/*
 * Collects the parts of a bag chunk in separate byte buffers: chunk header, message records, index
 * records, connection records and temporary chunk info. Record headers share one form, a 32-bit
 * total length followed by length-prefixed name and value pairs, while message records get a fixed
 * head built from constants. The payload of a final message can stay in the caller's memory as a
 * pending tail; until ReleaseTail or Reset settles it, further messages are refused.
 */
#include "tix/tixbag/tix_chunk_manager.h"

#include <algorithm>
#include <cstring>

#include "bag_bytes.h"

namespace tix {

namespace {

template <typename T>
void Put(std::vector<std::uint8_t>& out, T v) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &v, sizeof(T));
}

void PutBytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    if (n != 0) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
}

}  // namespace

// Pairs names with values up to the shorter list, so a surplus name or value is ignored, as in
// AppendRecordHeader. A 3-byte name with a 1-byte value counts 4 + 3 + 1 = 8; the 4-byte prefix
// for the total is not included.
std::uint32_t TixChunkManager::GetRecordHeaderLen(const FieldNames& names, const FieldValues& values) {
    std::uint64_t len = 0;
    const std::size_t n = names.size() < values.size() ? names.size() : values.size();
    for (std::size_t i = 0; i < n; ++i) {
        len += 4 + names[i].size() + values[i].size();
    }
    return len > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(len);
}

void TixChunkManager::AppendRecordHeader(std::vector<std::uint8_t>& out, const FieldNames& names,
                                         const FieldValues& values) {
    Put<std::uint32_t>(out, GetRecordHeaderLen(names, values));
    const std::size_t n = names.size() < values.size() ? names.size() : values.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The length covers name plus value but not itself. Nothing separates the two, so any
        // separator has to be part of the name.
        Put<std::uint32_t>(out, static_cast<std::uint32_t>(names[i].size() + values[i].size()));
        PutBytes(out, names[i].data(), names[i].size());
        PutBytes(out, values[i].data(), values[i].size());
    }
}

void TixChunkManager::Reset() {
    chunkHeader_.clear();
    messages_.clear();
    indexes_.clear();
    tempChunkInfo_.clear();
    connx_.clear();
    currentChunkNewEventCount_ = 0;
    // A tail still pending is dropped, not copied into messages_.
    tail_ = nullptr;
    tailSize_ = 0;
}

bool TixChunkManager::SetChunkHeaderRecord(const FieldNames& names, const FieldValues& values) {
    chunkHeader_.clear();
    AppendRecordHeader(chunkHeader_, names, values);
    return true;
}

void TixChunkManager::ReserveMessages(std::uint64_t bytes) {
    if (bytes > messages_.capacity()) {
        messages_.reserve(static_cast<std::size_t>(bytes));
    }
}

namespace {

void MessageHead(std::uint8_t (&head)[tixbag::kMessageRecordHead], std::uint32_t connId, std::uint64_t time,
                 std::uint32_t size) {
    using tixbag::kMessageHead;
    using tixbag::kMessageTime;
    std::uint8_t* p = head;
    std::memcpy(p, kMessageHead, sizeof(kMessageHead));
    p += sizeof(kMessageHead);
    std::memcpy(p, &connId, 4);
    p += 4;
    std::memcpy(p, kMessageTime, sizeof(kMessageTime));
    p += sizeof(kMessageTime);
    std::memcpy(p, &time, 8);
    p += 8;
    std::memcpy(p, &size, 4);
}

}  // namespace

bool TixChunkManager::SetMessageRecord(std::uint32_t connId, std::uint64_t time, const std::uint8_t* data,
                                       std::uint32_t size) {
    // A pending tail belongs right behind the last head in messages_; appending now would put this
    // record between the two.
    if (tail_ != nullptr) {
        return false;
    }
    std::uint8_t head[tixbag::kMessageRecordHead];
    MessageHead(head, connId, time, size);
    // Appended by copy, not by resize: the payload is not zero-filled first.
    const std::size_t need = messages_.size() + sizeof(head) + size;
    // With size 990, capacity 1000 and 50 bytes to add, 2000 is reserved rather than 1040, so a
    // run of small records does not reallocate each time.
    if (need > messages_.capacity()) {
        messages_.reserve(std::max(need, messages_.capacity() * 2));
    }
    messages_.insert(messages_.end(), head, head + sizeof(head));
    if (size != 0) {
        messages_.insert(messages_.end(), data, data + size);
    }
    return true;
}

bool TixChunkManager::SetLastMessageRecord(std::uint32_t connId, std::uint64_t time, const std::uint8_t* data,
                                           std::uint32_t size) {
    if (tail_ != nullptr || data == nullptr || size == 0) {
        return false;
    }
    std::uint8_t head[tixbag::kMessageRecordHead];
    MessageHead(head, connId, time, size);
    messages_.insert(messages_.end(), head, head + sizeof(head));
    // Only the pointer is kept, so the caller's bytes must stay valid until the tail is released.
    tail_ = data;
    tailSize_ = size;
    return true;
}

// With written false the payload is copied behind its head, which completes the record in
// messages_. With true, messages_ ends in the bare head and the payload counts as written from the
// caller's memory.
void TixChunkManager::ReleaseTail(bool written) {
    if (tail_ != nullptr && !written) {
        messages_.insert(messages_.end(), tail_, tail_ + tailSize_);
    }
    tail_ = nullptr;
    tailSize_ = 0;
}

bool TixChunkManager::SetChunkIndex(const FieldNames& names, const FieldValues& values,
                                    const std::uint8_t* data, std::uint32_t dataLen) {
    AppendRecordHeader(indexes_, names, values);
    PutBytes(indexes_, data, dataLen);
    return true;
}

bool TixChunkManager::SetTempChunkInfo(const FieldNames& names, const FieldValues& values,
                                       const std::uint8_t* data, std::uint32_t dataLen) {
    // Replaces the earlier info, whereas SetChunkIndex and SetTempConnectionRecord add to what is
    // there.
    tempChunkInfo_.clear();
    AppendRecordHeader(tempChunkInfo_, names, values);
    PutBytes(tempChunkInfo_, data, dataLen);
    return true;
}

bool TixChunkManager::SetTempConnectionRecord(const FieldNames& names, const FieldValues& values) {
    AppendRecordHeader(connx_, names, values);
    return true;
}

}  // namespace tix
