#ifndef TIX_TOOLS_DATATYPE_OUT_MBUF_DATA_H
#define TIX_TOOLS_DATATYPE_OUT_MBUF_DATA_H

#include <cstdint>
#include <vector>

namespace tix {

// One data-plane buffer of a received sample: its private (header) bytes, then its data bytes.
struct OutMbufData {
    std::vector<std::uint8_t> privData;
    std::vector<std::uint8_t> data;
};

}  // namespace tix

#endif
