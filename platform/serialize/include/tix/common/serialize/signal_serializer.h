#ifndef TIX_COMMON_SERIALIZE_SIGNAL_SERIALIZER_H
#define TIX_COMMON_SERIALIZE_SIGNAL_SERIALIZER_H

// Signal-based PDU layout under one SignalSerializeConfig. The leaves of a
// value (nested records are walked through, depth first) take the signals in
// order:
// - bool, integers, enums: a value signal of 1 to 8 * width bits (bool 1 to 8);
//   float exactly 32, double exactly 64 bits (IEEE 754). A value that does not
//   fit its bits is refused, never cut. Signed values are sign-extended when
//   read.
// - std::string and vectors of 1-byte integers: an array signal; whole bytes
//   from byte startBit / 8, bitLength / 8 of them, or, when the signal's flag
//   (dynamic) is set, up to the end of the PDU. The value must have exactly
//   that many bytes.
// - other vectors and maps cannot travel in a PDU (kUnsupported).
// Bit position p is bit (p mod 8) of byte (p div 8), bit 0 the least
// significant. Byte order 1 and 2: bit i of the value is at startBit + i.
// Byte order 0 (and any other value): startBit is the most significant bit;
// counting q = p XOR 7 from the most significant bit of byte 0, the value
// takes q = (startBit XOR 7) .. (startBit XOR 7) + bitLength - 1, most
// significant bit first.
// The PDU is GetLength() bytes, or longer when a signal ends beyond it; with a
// dynamic signal it ends exactly where that signal's bytes end. Unused bits
// are 0.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tix/common/serialize/detail/traits.h"
#include "tix/common/serialize/result.h"
#include "tix/common/serialize/serialize_config.h"

namespace tix {
namespace common {
namespace detail {

// Which leaf kinds the signal layout supports.
template <typename T>
struct IsSignalBytes : std::false_type {};
template <typename Tr, typename A>
struct IsSignalBytes<std::basic_string<char, Tr, A>> : std::true_type {};
template <typename E, typename A>
struct IsSignalBytes<std::vector<E, A>>
    : std::integral_constant<bool, std::is_integral<E>::value && sizeof(E) == 1 &&
                                       !std::is_same<E, bool>::value> {};

// Bytes a value signal reaches into; UINT64_MAX when its position overflows.
uint64_t SignalValueExtent(const SignalInfo& s);
// Stores / loads the low bitLength bits of bits.
void SignalStoreBits(uint8_t* pdu, const SignalInfo& s, uint64_t bits);
uint64_t SignalLoadBits(const uint8_t* pdu, const SignalInfo& s);
// Checks a value signal against a scalar of width bits; float/double need
// exactly their width.
serialize::ErrorCode SignalCheckValue(const SignalInfo& s, size_t widthBits, bool exactWidth);

// Walks the leaves of a value with the signals of a configuration. Mode
// kPlan computes the PDU size and checks every leaf, kWrite writes into a
// zeroed PDU of that size.
class SignalWriter {
  public:
    enum class Mode { kPlan, kWrite };

    SignalWriter(const SignalSerializeConfig& config, Mode mode, uint8_t* pdu, size_t pduSize)
        : config_(config), mode_(mode), pdu_(pdu), pduSize_(pduSize) {}

    template <typename T>
    void operator()(const T& member) {
        Leaf(member);
    }

    template <typename T>
    void Leaf(const T& v) {
        if (error_ != serialize::ErrorCode::kOk) {
            return;
        }
        if constexpr (IsRecord<T>::value) {
            if (depth_ >= serialize::kMaxDepth) {
                error_ = serialize::ErrorCode::kDepthExceeded;
                return;
            }
            ++depth_;
            v.enumerate(*this);
            --depth_;
        } else if constexpr (IsScalar<T>::value) {
            const SignalInfo* s = Next(false);
            if (s == nullptr) {
                return;
            }
            using B = typename Underlying<T>::type;
            constexpr bool isFloat = std::is_floating_point<B>::value;
            error_ = SignalCheckValue(*s, std::is_same<B, bool>::value ? 8 : sizeof(T) * 8, isFloat);
            if (error_ != serialize::ErrorCode::kOk) {
                return;
            }
            uint64_t bits = ScalarBits(v);
            if constexpr (!isFloat && !std::is_same<B, bool>::value) {
                if (s->bitLength < 64) {
                    if constexpr (std::is_signed<B>::value) {
                        int64_t x = static_cast<int64_t>(static_cast<B>(v));
                        int64_t lim = int64_t{1} << (s->bitLength - 1);
                        if (x < -lim || x >= lim) {
                            error_ = serialize::ErrorCode::kValueOutOfRange;
                            return;
                        }
                        bits = static_cast<uint64_t>(x) & ((uint64_t{1} << s->bitLength) - 1);
                    } else if ((bits >> s->bitLength) != 0) {
                        error_ = serialize::ErrorCode::kValueOutOfRange;
                        return;
                    }
                }
            }
            Extend(SignalValueExtent(*s));
            if (mode_ == Mode::kWrite && error_ == serialize::ErrorCode::kOk) {
                SignalStoreBits(pdu_, *s, bits);
            }
        } else if constexpr (IsSignalBytes<T>::value) {
            const SignalInfo* s = Next(true);
            if (s == nullptr) {
                return;
            }
            uint64_t first = s->startBit / 8;
            if (s->flag) {
                if (hasDynamic_) {
                    error_ = serialize::ErrorCode::kInconsistent;  // two signals cannot both run to the end
                    return;
                }
                hasDynamic_ = true;
                dynamicEnd_ = first + v.size();
                Extend(dynamicEnd_);
            } else {
                if (v.size() != s->bitLength / 8) {
                    error_ = serialize::ErrorCode::kValueOutOfRange;
                    return;
                }
                Extend(first + v.size());
            }
            if (mode_ == Mode::kWrite && error_ == serialize::ErrorCode::kOk && !v.empty()) {
                std::memcpy(pdu_ + first, v.data(), v.size());
            }
        } else if constexpr (IsVector<T>::value || IsMap<T>::value || IsString<T>::value) {
            error_ = serialize::ErrorCode::kUnsupported;
        } else {
            static_assert(IsRecord<T>::value, "type not supported by SignalSerializer");
        }
    }

    // Ends the walk: with a dynamic signal nothing may lie behind its bytes,
    // or reading it back would take them in.
    void Finish() {
        if (error_ == serialize::ErrorCode::kOk && hasDynamic_ && maxEnd_ > dynamicEnd_) {
            error_ = serialize::ErrorCode::kInconsistent;
        }
        if (error_ == serialize::ErrorCode::kOk && !hasDynamic_ &&
            config_.GetLength() > std::numeric_limits<uint32_t>::max()) {
            error_ = serialize::ErrorCode::kSizeOverflow;
        }
    }
    serialize::Result Status() const { return serialize::Result(error_); }
    // PDU size for the leaves walked.
    size_t Size() const;

  private:
    const SignalInfo* Next(bool array) {
        const SignalInfo* s = config_.GetSignal(index_++);
        if (s == nullptr || s->isArray != array) {
            error_ = serialize::ErrorCode::kInconsistent;
            return nullptr;
        }
        return s;
    }
    void Extend(uint64_t end) {
        if (end > std::numeric_limits<uint32_t>::max()) {
            error_ = serialize::ErrorCode::kSizeOverflow;
            return;
        }
        if (mode_ == Mode::kWrite && end > pduSize_) {
            error_ = serialize::ErrorCode::kBufferTooSmall;
            return;
        }
        if (end > maxEnd_) {
            maxEnd_ = end;
        }
    }

    const SignalSerializeConfig& config_;
    Mode mode_;
    uint8_t* pdu_;
    size_t pduSize_;
    size_t index_ = 0;
    uint64_t maxEnd_ = 0;
    uint64_t dynamicEnd_ = 0;
    bool hasDynamic_ = false;
    int depth_ = 0;
    serialize::ErrorCode error_ = serialize::ErrorCode::kOk;
};

class SignalReader {
  public:
    SignalReader(const SignalSerializeConfig& config, const uint8_t* pdu, size_t size)
        : config_(config), pdu_(pdu), size_(size) {}

    template <typename T>
    void operator()(T& member) {
        Leaf(member);
    }

    template <typename T>
    void Leaf(T& v) {
        if (error_ != serialize::ErrorCode::kOk) {
            return;
        }
        if constexpr (IsRecord<T>::value) {
            if (depth_ >= serialize::kMaxDepth) {
                error_ = serialize::ErrorCode::kDepthExceeded;
                return;
            }
            ++depth_;
            v.enumerate(*this);
            --depth_;
        } else if constexpr (IsScalar<T>::value) {
            const SignalInfo* s = Next(false);
            if (s == nullptr) {
                return;
            }
            using B = typename Underlying<T>::type;
            constexpr bool isFloat = std::is_floating_point<B>::value;
            error_ = SignalCheckValue(*s, std::is_same<B, bool>::value ? 8 : sizeof(T) * 8, isFloat);
            if (error_ != serialize::ErrorCode::kOk) {
                return;
            }
            uint64_t end = SignalValueExtent(*s);
            if (end > size_) {
                error_ = serialize::ErrorCode::kTruncated;
                return;
            }
            Consumed(end);
            uint64_t bits = SignalLoadBits(pdu_, *s);
            if constexpr (std::is_signed<B>::value && !isFloat) {
                if (s->bitLength < 64 && ((bits >> (s->bitLength - 1)) & 1) != 0) {
                    bits |= ~uint64_t{0} << s->bitLength;
                }
            }
            using U = typename UintOfSize<sizeof(T)>::type;
            if constexpr (std::is_same<B, bool>::value) {
                v = bits != 0;
            } else {
                v = ScalarFromBits<T>(static_cast<U>(bits));
            }
        } else if constexpr (IsSignalBytes<T>::value) {
            const SignalInfo* s = Next(true);
            if (s == nullptr) {
                return;
            }
            uint64_t first = s->startBit / 8;
            if (first > size_) {
                error_ = serialize::ErrorCode::kTruncated;
                return;
            }
            uint64_t n = s->flag ? size_ - first : s->bitLength / 8;
            if (n > size_ - first) {
                error_ = serialize::ErrorCode::kTruncated;
                return;
            }
            Consumed(first + n);
            const uint8_t* p = pdu_ + first;
            v.assign(reinterpret_cast<const typename T::value_type*>(p),
                     reinterpret_cast<const typename T::value_type*>(p) + n);
        } else if constexpr (IsVector<T>::value || IsMap<T>::value || IsString<T>::value) {
            error_ = serialize::ErrorCode::kUnsupported;
        } else {
            static_assert(IsRecord<T>::value, "type not supported by SignalDeserializer");
        }
    }

    serialize::Result Status() const { return serialize::Result(error_); }
    size_t Consumed() const { return static_cast<size_t>(maxEnd_); }

  private:
    const SignalInfo* Next(bool array) {
        const SignalInfo* s = config_.GetSignal(index_++);
        if (s == nullptr || s->isArray != array) {
            error_ = serialize::ErrorCode::kInconsistent;
            return nullptr;
        }
        return s;
    }
    void Consumed(uint64_t end) {
        if (end > maxEnd_) {
            maxEnd_ = end;
        }
    }

    const SignalSerializeConfig& config_;
    const uint8_t* pdu_;
    size_t size_;
    size_t index_ = 0;
    uint64_t maxEnd_ = 0;
    int depth_ = 0;
    serialize::ErrorCode error_ = serialize::ErrorCode::kOk;
};

}  // namespace detail

class SignalSerializer {
  public:
    SignalSerializer() : config_(std::make_shared<const SignalSerializeConfig>()) {}
    explicit SignalSerializer(std::shared_ptr<const SignalSerializeConfig> config)
        : config_(config ? std::move(config) : std::make_shared<const SignalSerializeConfig>()) {}
    explicit SignalSerializer(const SignalSerializeConfig& config)
        : config_(std::make_shared<const SignalSerializeConfig>(config)) {}

    template <typename T>
    serialize::SizeResult GetSize(const T& value) const {
        detail::SignalWriter plan(*config_, detail::SignalWriter::Mode::kPlan, nullptr, 0);
        plan.Leaf(value);
        plan.Finish();
        return serialize::SizeResult(plan.Status(), plan.Status().HasError() ? 0 : plan.Size());
    }

    // Writes the whole PDU (GetSize(value) bytes) at dest.
    template <typename T>
    serialize::Result Serialize(const T& value, uint8_t* dest, size_t capacity) const {
        serialize::SizeResult size = GetSize(value);
        if (size.HasError()) {
            return size.GetResult();
        }
        if (size.GetSize() > capacity) {
            return serialize::Result(serialize::ErrorCode::kBufferTooSmall);
        }
        if (size.GetSize() == 0) {
            return serialize::Result();
        }
        if (dest == nullptr) {
            return serialize::Result(serialize::ErrorCode::kNullPointer);
        }
        std::memset(dest, 0, size.GetSize());
        detail::SignalWriter writer(*config_, detail::SignalWriter::Mode::kWrite, dest, size.GetSize());
        writer.Leaf(value);
        return writer.Status();
    }

    // Visitor entry (counts like GetSize; the serializer writes through
    // Serialize only).
    template <typename T>
    void operator()(const T& member) {
        if (!visit_) {
            visit_ = std::make_shared<detail::SignalWriter>(*config_, detail::SignalWriter::Mode::kPlan,
                                                            nullptr, 0);
        }
        visit_->Leaf(member);
    }

    const SignalSerializeConfig& GetConfig() const { return *config_; }

  private:
    std::shared_ptr<const SignalSerializeConfig> config_;
    std::shared_ptr<detail::SignalWriter> visit_;
};

class SignalDeserializer {
  public:
    SignalDeserializer() : config_(std::make_shared<const SignalSerializeConfig>()) {}
    explicit SignalDeserializer(std::shared_ptr<const SignalSerializeConfig> config)
        : config_(config ? std::move(config) : std::make_shared<const SignalSerializeConfig>()) {}
    explicit SignalDeserializer(const SignalSerializeConfig& config)
        : config_(std::make_shared<const SignalSerializeConfig>(config)) {}

    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size) const {
        size_t consumed = 0;
        return Deserialize(value, data, size, consumed);
    }

    // consumed: the bytes up to the end of the furthest signal read.
    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size, size_t& consumed) const {
        consumed = 0;
        if (data == nullptr && size != 0) {
            return serialize::Result(serialize::ErrorCode::kNullPointer);
        }
        detail::SignalReader reader(*config_, data, data == nullptr ? 0 : size);
        T tmp{};
        reader.Leaf(tmp);
        if (reader.Status().IsOk()) {
            value = std::move(tmp);
            consumed = reader.Consumed();
        }
        return reader.Status();
    }

    // Visitor entry; outside Deserialize there is no input, so every member
    // reads as truncated.
    template <typename T>
    void operator()(T& member) {
        if (!visit_) {
            visit_ = std::make_shared<detail::SignalReader>(*config_, nullptr, 0);
        }
        visit_->Leaf(member);
    }

    const SignalSerializeConfig& GetConfig() const { return *config_; }

  private:
    std::shared_ptr<const SignalSerializeConfig> config_;
    std::shared_ptr<detail::SignalReader> visit_;
};

}  // namespace common
}  // namespace tix

#endif
