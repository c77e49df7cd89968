#ifndef TIX_COMMON_SERIALIZE_SHM_LIST_WRITER_H
#define TIX_COMMON_SERIALIZE_SHM_LIST_WRITER_H

// Writes a list of values one by one into the plain layout of a vector of
// them (u32 count, then the elements), so that a list can be encoded from
// where its values live, without a vector of copies first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tix/common/serialize/shm_serializer.h"

namespace tix {
namespace common {

class ShmListWriter {
  public:
    ShmListWriter() : bytes_(kCount, 0) {}

    // About `count` values will follow: room for them is taken once the
    // first one shows its size.
    void Expect(std::size_t count) { expected_ = count; }

    template <typename T>
    void Add(const T& value) {
        if (failed_) {
            return;
        }
        // Written straight into the room left; only a value that does not
        // fit is measured, and the room grown for it.
        serialize::SizeResult written =
            serializer_.SerializeSized(value, bytes_.data() + used_, bytes_.size() - used_);
        if (written.GetResult().GetErrorCode() == serialize::ErrorCode::kBufferTooSmall) {
            const serialize::SizeResult size = serializer_.GetSize(value);
            if (size.HasError()) {
                failed_ = true;
                return;
            }
            std::size_t room = std::max(bytes_.size() * 2, used_ + size.GetSize());
            if (count_ == 0 && expected_ > 1) {
                // Values of one list are much alike; an eighth more for the rest.
                const std::size_t guess = size.GetSize() * expected_;
                room = std::max(room, used_ + guess + guess / 8);
            }
            bytes_.resize(room);
            written = serializer_.SerializeSized(value, bytes_.data() + used_, bytes_.size() - used_);
        }
        if (written.HasError()) {
            failed_ = true;
            return;
        }
        used_ += written.GetSize();
        ++count_;
    }

    // The encoded list; empty when a value could not be encoded or there
    // are more than a u32 count holds.
    std::vector<std::uint8_t> Finish() {
        if (failed_ || count_ > UINT32_MAX) {
            return {};
        }
        bytes_.resize(used_);
        detail::StoreUint<std::uint32_t>(bytes_.data(), static_cast<std::uint32_t>(count_), false);
        return std::move(bytes_);
    }

  private:
    static constexpr std::size_t kCount = 4;
    ShmSerializer serializer_;
    std::vector<std::uint8_t> bytes_;
    std::size_t used_{kCount};
    std::size_t count_{0};
    std::size_t expected_{0};
    bool failed_{false};
};

}  // namespace common
}  // namespace tix

#endif
