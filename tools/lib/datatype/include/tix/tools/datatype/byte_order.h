/*
 * Reads fixed-size values out of raw bytes in either byte order. LoadValue copies the bytes into
 * an unsigned integer of the same size, swaps them if the stored order differs from the host's,
 * and copies the bits into the wanted type. It checks no bounds: the caller must have sizeof(T)
 * readable bytes at p.
 */
#ifndef TIX_TOOLS_DATATYPE_BYTE_ORDER_H
#define TIX_TOOLS_DATATYPE_BYTE_ORDER_H

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tix {
namespace datatype {

template <typename U>
inline U ByteSwap(U v) {
    if constexpr (sizeof(U) == 1) {
        return v;
    } else if constexpr (sizeof(U) == 2) {
        return static_cast<U>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
    } else if constexpr (sizeof(U) == 4) {
        return static_cast<U>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
    } else {
        return static_cast<U>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
    }
}

// Left undefined, so a type of any other size fails to compile.
template <std::size_t N>
struct UintOfSize;
template <>
struct UintOfSize<1> {
    using type = std::uint8_t;
};
template <>
struct UintOfSize<2> {
    using type = std::uint16_t;
};
template <>
struct UintOfSize<4> {
    using type = std::uint32_t;
};
template <>
struct UintOfSize<8> {
    using type = std::uint64_t;
};

// Reads one value of T (1, 2, 4 or 8 bytes) stored in the given byte order. A bool is any non-zero byte.
template <typename T>
inline T LoadValue(const std::uint8_t* p, bool bigEndian) {
    // Copying a byte such as 2 straight into a bool would be undefined behaviour.
    if constexpr (std::is_same<T, bool>::value) {
        return *p != 0U;
    } else {
        using U = typename UintOfSize<sizeof(T)>::type;
        U raw;
        // memcpy allows p to be unaligned.
        std::memcpy(&raw, p, sizeof(U));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (bigEndian) {
            raw = ByteSwap(raw);
        }
#else
        if (!bigEndian) {
            raw = ByteSwap(raw);
        }
#endif
        T value;
        std::memcpy(&value, &raw, sizeof(T));
        return value;
    }
}

}  // namespace datatype
}  // namespace tix

#endif
