#ifndef TIX_COMMON_SERIALIZE_RESULT_H
#define TIX_COMMON_SERIALIZE_RESULT_H

// Outcome of a serializer, deserializer or checker call: a code, 0 = success.

#include <cstddef>
#include <cstdint>

namespace tix {
namespace common {
namespace serialize {

enum class ErrorCode : int32_t {
    kOk = 0,
    kTruncated = 1,         // the input ends before the value does
    kBufferTooSmall = 2,    // the destination capacity is below the encoded size
    kDepthExceeded = 3,     // records nested deeper than kMaxDepth
    kSizeOverflow = 4,      // a length or count does not fit its length field
    kInvalidData = 5,       // bad BOM, missing terminator, bad UTF-16/UTF-8, duplicate map key, ...
    kTrailingBytes = 6,     // the whole input had to be consumed and was not
    kInvalidConfig = 7,     // a length-field size other than 0, 1, 2 or 4, a null configuration, ...
    kInconsistent = 8,      // configuration nodes and record members do not match one for one
    kUnsupported = 9,       // the flavour cannot carry this member type (e.g. a map in a signal PDU)
    kValueOutOfRange = 10,  // a value does not fit its signal, or a byte signal has the wrong size
    kNullPointer = 11,      // a null data or destination pointer with a non-zero size
};

// Nesting bound of records inside records (a recursive record such as a
// configuration tree stops here instead of exhausting the stack).
constexpr int kMaxDepth = 64;

class Result {
  public:
    constexpr Result() noexcept = default;
    constexpr explicit Result(ErrorCode code) noexcept : code_(code) {}

    static constexpr Result Ok() noexcept { return Result(); }

    constexpr bool HasError() const noexcept { return code_ != ErrorCode::kOk; }
    constexpr bool IsOk() const noexcept { return code_ == ErrorCode::kOk; }
    constexpr int32_t GetCode() const noexcept { return static_cast<int32_t>(code_); }
    constexpr ErrorCode GetErrorCode() const noexcept { return code_; }
    // Short English text of the code ("success", "input truncated", ...).
    const char* Message() const noexcept;

    constexpr bool operator==(const Result& other) const noexcept { return code_ == other.code_; }
    constexpr bool operator!=(const Result& other) const noexcept { return code_ != other.code_; }

  private:
    ErrorCode code_ = ErrorCode::kOk;
};

// Result of GetSize: the error state and the exact byte count Serialize writes.
class SizeResult {
  public:
    constexpr SizeResult() noexcept = default;
    constexpr SizeResult(Result result, size_t size) noexcept
        : result_(result), size_(result.HasError() ? 0 : size) {}

    constexpr Result GetResult() const noexcept { return result_; }
    constexpr bool HasError() const noexcept { return result_.HasError(); }
    // 0 when HasError().
    constexpr size_t GetSize() const noexcept { return size_; }

  private:
    Result result_;
    size_t size_ = 0;
};

}  // namespace serialize
}  // namespace common
}  // namespace tix

#endif
