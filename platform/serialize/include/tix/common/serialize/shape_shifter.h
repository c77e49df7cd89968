#ifndef TIX_COMMON_SERIALIZE_SHAPE_SHIFTER_H
#define TIX_COMMON_SERIALIZE_SHAPE_SHIFTER_H

// An untyped serialized value: the bytes of one message whose type only the
// sender and the final reader know.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tix/common/serialize/result.h"

namespace tix {
namespace common {
namespace serialize {

// A cursor over a byte range, read from (const range) or written into.
class Stream {
  public:
    Stream(const uint8_t* data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}
    Stream(uint8_t* data, size_t size) : data_(data), out_(data), size_(data == nullptr ? 0 : size) {}

    const uint8_t* GetData() const { return data_; }
    size_t GetSize() const { return size_; }
    size_t GetPosition() const { return pos_; }
    size_t GetRemaining() const { return size_ - pos_; }
    bool IsWritable() const { return out_ != nullptr; }

    // Copies n bytes out of the stream and advances; kTruncated when fewer remain.
    Result ReadBytes(uint8_t* dest, size_t n);
    // Copies n bytes into the stream and advances; kBufferTooSmall when fewer
    // remain, kInvalidData on a read-only stream.
    Result WriteBytes(const uint8_t* src, size_t n);

  private:
    const uint8_t* data_ = nullptr;
    uint8_t* out_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

class ShapeShifter {
  public:
    ShapeShifter() = default;
    virtual ~ShapeShifter() = default;
    ShapeShifter(const ShapeShifter&) = default;
    ShapeShifter& operator=(const ShapeShifter&) = default;
    ShapeShifter(ShapeShifter&&) = default;
    ShapeShifter& operator=(ShapeShifter&&) = default;

    // Takes all bytes that remain in the stream as the value.
    Result Read(Stream& stream);
    // Takes size bytes at data as the value.
    Result Read(const uint8_t* data, size_t size);
    // Writes the value into the stream (which needs GetSize() bytes of room).
    Result Write(Stream& stream) const;
    // out = the value's bytes.
    void Write(std::vector<uint8_t>& out) const { out = bytes_; }

    size_t GetSize() const { return bytes_.size(); }
    const uint8_t* GetData() const { return bytes_.data(); }
    const std::vector<uint8_t>& GetBytes() const { return bytes_; }
    void Clear() { bytes_.clear(); }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace serialize
}  // namespace common
}  // namespace tix

#endif
