#ifndef TIX_E2E_BAG_RECORD_PAYLOAD_H
#define TIX_E2E_BAG_RECORD_PAYLOAD_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tix {
namespace e2e {

// Sets the index a payload carries (its first four bytes).
inline void SetPayloadIndex(std::vector<std::uint8_t>& bytes, std::uint32_t index) {
    for (std::size_t i = 0; i < 4U && i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(index >> (8U * i));
    }
}

// Sample index of a publisher with the given seed: the index and the seed
// (little-endian), then bytes that depend on both, so that any payload can
// be recomputed and a misplaced or damaged one is seen.
inline std::vector<std::uint8_t> Payload(std::uint32_t seed, std::uint32_t index, std::size_t size) {
    std::vector<std::uint8_t> out(size < 8U ? 8U : size);
    SetPayloadIndex(out, index);
    for (std::size_t i = 0; i < 4U; ++i) {
        out[4U + i] = static_cast<std::uint8_t>(seed >> (8U * i));
    }
    std::uint32_t x = seed * 2654435761U ^ (index + 1U) * 40503U;
    for (std::size_t i = 8U; i < out.size(); ++i) {
        x ^= x << 13U;
        x ^= x >> 17U;
        x ^= x << 5U;
        out[i] = static_cast<std::uint8_t>(x);
    }
    return out;
}

// The index a payload carries.
inline std::uint32_t PayloadIndex(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < 4U && i < bytes.size(); ++i) {
        index |= static_cast<std::uint32_t>(bytes[i]) << (8U * i);
    }
    return index;
}

}  // namespace e2e
}  // namespace tix

#endif
