#ifndef TIX_COMMON_SERIALIZE_DETAIL_TRAITS_H
#define TIX_COMMON_SERIALIZE_DETAIL_TRAITS_H

// Member-type classification shared by the visitors.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tix {
namespace common {
namespace detail {

struct ProbeVisitor {
    template <typename T>
    void operator()(const T&) {}
};

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(std::declval<T&>().enumerate(std::declval<ProbeVisitor&>()))>>
    : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <typename T>
struct IsString : std::false_type {};
template <typename Tr, typename A>
struct IsString<std::basic_string<char, Tr, A>> : std::true_type {};

// bool, integers, enums, float, double.
template <typename T>
struct IsScalar : std::integral_constant<bool, std::is_arithmetic<T>::value || std::is_enum<T>::value> {};

template <typename T, bool = std::is_enum<T>::value>
struct Underlying {
    using type = T;
};
template <typename T>
struct Underlying<T, true> {
    using type = std::underlying_type_t<T>;
};

template <size_t N>
struct UintOfSize;
template <>
struct UintOfSize<1> {
    using type = uint8_t;
};
template <>
struct UintOfSize<2> {
    using type = uint16_t;
};
template <>
struct UintOfSize<4> {
    using type = uint32_t;
};
template <>
struct UintOfSize<8> {
    using type = uint64_t;
};

// Bits of a scalar as an unsigned integer of the same width (bool -> 0/1).
template <typename T>
inline typename UintOfSize<sizeof(T)>::type ScalarBits(const T& v) {
    using U = typename UintOfSize<sizeof(T)>::type;
    if constexpr (std::is_same<T, bool>::value) {
        return static_cast<U>(v ? 1 : 0);
    } else {
        U u;
        std::memcpy(&u, &v, sizeof(T));
        return u;
    }
}

// Inverse of ScalarBits; for bool any non-zero value is true.
template <typename T>
inline T ScalarFromBits(typename UintOfSize<sizeof(T)>::type u) {
    if constexpr (std::is_same<T, bool>::value) {
        return u != 0;
    } else {
        T v;
        std::memcpy(&v, &u, sizeof(T));
        return v;
    }
}

template <typename U>
inline void StoreUint(uint8_t* dst, U v, bool bigEndian) {
    for (size_t i = 0; i < sizeof(U); ++i) {
        size_t shift = bigEndian ? (sizeof(U) - 1 - i) * 8 : i * 8;
        dst[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift);
    }
}

template <typename U>
inline U LoadUint(const uint8_t* src, bool bigEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(U); ++i) {
        size_t shift = bigEndian ? (sizeof(U) - 1 - i) * 8 : i * 8;
        v |= static_cast<uint64_t>(src[i]) << shift;
    }
    return static_cast<U>(v);
}

// Stores v in n bytes (n = 1, 2 or 4; other sizes write nothing).
void StoreLength(uint8_t* dst, uint64_t v, size_t n, bool bigEndian);
uint64_t LoadLength(const uint8_t* src, size_t n, bool bigEndian);

// Writes into a caller buffer, or only counts when dst is null.
class ByteSink {
  public:
    ByteSink() = default;
    ByteSink(uint8_t* dst, size_t capacity) : dst_(dst), capacity_(capacity) {}

    bool Counting() const { return dst_ == nullptr; }
    size_t Position() const { return pos_; }
    bool Failed() const { return error_ != 0; }
    int32_t Error() const { return error_; }
    void Fail(int32_t code) {
        if (error_ == 0) {
            error_ = code;
        }
    }
    // Reserves n bytes and returns where to write them (null while counting
    // or after a failure). The common cases are inline; the rest records why.
    uint8_t* Reserve(size_t n) {
        if (error_ == 0) {
            if (dst_ != nullptr && n <= capacity_ - pos_) {
                uint8_t* p = dst_ + pos_;
                pos_ += n;
                return p;
            }
            if (dst_ == nullptr && n <= SIZE_MAX - pos_) {
                pos_ += n;
                return nullptr;
            }
        }
        return ReserveSlow(n);
    }
    void Put(const void* data, size_t n) {
        uint8_t* p = Reserve(n);
        if (p != nullptr && n != 0) {
            std::memcpy(p, data, n);
        }
    }
    // Byte at an already reserved position (for length fields written after
    // their content); null while counting.
    uint8_t* At(size_t pos) { return Counting() || Failed() ? nullptr : dst_ + pos; }
    void Reset() {
        pos_ = 0;
        error_ = 0;
    }

  private:
    uint8_t* ReserveSlow(size_t n);

    uint8_t* dst_ = nullptr;
    size_t capacity_ = 0;
    size_t pos_ = 0;
    int32_t error_ = 0;
};

// Reads from a byte range; never past its end.
class ByteSource {
  public:
    ByteSource() = default;
    ByteSource(const uint8_t* data, size_t size) : data_(data), end_(size) {}

    size_t Position() const { return pos_; }
    size_t End() const { return end_; }
    size_t Remaining() const { return end_ - pos_; }
    bool Failed() const { return error_ != 0; }
    int32_t Error() const { return error_; }
    void Fail(int32_t code) {
        if (error_ == 0) {
            error_ = code;
        }
    }
    // Pointer to the next n bytes and advances, or null (truncation recorded).
    const uint8_t* Take(size_t n) {
        if (error_ == 0 && n <= end_ - pos_) {
            const uint8_t* p = data_ + pos_;
            pos_ += n;
            return p;
        }
        return TakeSlow(n);
    }
    // Pointer to the next n bytes without advancing, or null.
    const uint8_t* Peek(size_t n) const { return Failed() || n > Remaining() ? nullptr : data_ + pos_; }
    // Narrows the readable end to Position() + n (n <= Remaining()) and
    // returns the previous end, to give back with RestoreEnd.
    size_t Limit(size_t n) {
        size_t old = end_;
        end_ = pos_ + n;
        return old;
    }
    void RestoreEnd(size_t end) { end_ = end; }

  private:
    const uint8_t* TakeSlow(size_t n);

    const uint8_t* data_ = nullptr;
    size_t end_ = 0;
    size_t pos_ = 0;
    int32_t error_ = 0;
};

// Smallest number of bytes one value of T takes in the plain layout; never
// below 1, so that a count can be checked against the bytes that remain.
template <typename T>
size_t ShmMinWireSize();

struct ShmMinSizeVisitor {
    size_t total = 0;
    template <typename T>
    void operator()(const T&) {
        total += ShmMinWireSizeRaw<T>();
    }
    template <typename T>
    static size_t ShmMinWireSizeRaw() {
        if constexpr (IsScalar<T>::value) {
            return sizeof(T) == 1 || std::is_same<T, bool>::value ? 1 : sizeof(T);
        } else if constexpr (IsString<T>::value || IsVector<T>::value || IsMap<T>::value) {
            return 4;
        } else if constexpr (IsRecord<T>::value) {
            T probe{};
            ShmMinSizeVisitor v;
            probe.enumerate(v);
            return v.total;
        } else {
            static_assert(IsRecord<T>::value, "type not supported by the serializers");
            return 0;
        }
    }
};

template <typename T>
size_t ShmMinWireSize() {
    static const size_t size = [] {
        size_t s = ShmMinSizeVisitor::ShmMinWireSizeRaw<T>();
        return s == 0 ? size_t{1} : s;
    }();
    return size;
}

}  // namespace detail
}  // namespace common
}  // namespace tix

#endif
