#ifndef TIX_DP_DP_ADAPTER_H
#define TIX_DP_DP_ADAPTER_H

// The data-plane buffer adapter: a library loaded at run time
// (libtixplat_dpadapter.so) whose buffers are the runtime's data-plane
// buffers (tix/com/mbuf.h), so a chain received from another process can be
// read through it. Its operations sit in a table of function pointers at fixed
// positions; callers read a position and cast it to the type given for it.
// Every operation returns 0 on success or a negative errno value.
//
// Ownership: a buffer made by the allocate operation belongs to its caller
// until it is freed. Appending a buffer to a chain hands it to the chain;
// freeing a chain head frees every buffer of its chain. Buffers of a received
// sample belong to the sample and are never freed through the adapter.

#include <cstdint>

namespace tix {
namespace com {
namespace dp {
struct Mbuf;
}  // namespace dp
}  // namespace com
}  // namespace tix

// Opaque to the callers of the adapter.
using Mbuf = tix::com::dp::Mbuf;

#define TIX_DP_EXPORT __attribute__((visibility("default")))

extern "C" {

// One position of the operations table.
typedef void (*DpAdapterSlot)(void);

enum DpAdapterPosition : std::uint32_t {
    DP_MBUF_ALLOC = 15U,               // (u64 size, Mbuf** out)
    DP_MBUF_FREE = 17U,                // (Mbuf* buffer)
    DP_MBUF_GET_DATA_PTR = 18U,        // (Mbuf* buffer, void** data, u64* wholeSize)
    DP_MBUF_GET_PRIV_INFO = 20U,       // (Mbuf* buffer, void** priv, u32* size)
    DP_MBUF_SET_DATA_LEN = 21U,        // (Mbuf* buffer, u64 length)
    DP_MBUF_GET_DATA_LEN = 22U,        // (Mbuf* buffer, u64* length)
    DP_MBUF_CHAIN_APPEND = 31U,        // (Mbuf* head, Mbuf* buffer)
    DP_MBUF_CHAIN_GET_MBUF_NUM = 32U,  // (Mbuf* head, i32* count)
    DP_MBUF_CHAIN_GET_MBUF = 33U,      // (Mbuf* head, u32 index, Mbuf** out)
    DP_ADAPTER_TABLE_SIZE = 40U,
};

typedef std::int32_t (*DpMbufAllocFn)(std::uint64_t size, Mbuf** out);
typedef std::int32_t (*DpMbufFreeFn)(Mbuf* buffer);
typedef std::int32_t (*DpMbufGetDataPtrFn)(Mbuf* buffer, void** data, std::uint64_t* wholeSize);
typedef std::int32_t (*DpMbufGetPrivInfoFn)(Mbuf* buffer, void** priv, std::uint32_t* size);
typedef std::int32_t (*DpMbufSetDataLenFn)(Mbuf* buffer, std::uint64_t length);
typedef std::int32_t (*DpMbufGetDataLenFn)(Mbuf* buffer, std::uint64_t* length);
typedef std::int32_t (*DpMbufChainAppendFn)(Mbuf* head, Mbuf* buffer);
typedef std::int32_t (*DpMbufChainGetMbufNumFn)(Mbuf* head, std::int32_t* count);
typedef std::int32_t (*DpMbufChainGetMbufFn)(Mbuf* head, std::uint32_t index, Mbuf** out);

// Positions not listed above are empty.
struct DpAdapterOps {
    DpAdapterSlot slot[DP_ADAPTER_TABLE_SIZE];
};

// Exported by the adapter library, and by the loader that finds and opens it
// (tix/dp/dp_adapter_loader.h) under the same names. Load fills *ops with the
// table (only on success).
TIX_DP_EXPORT std::int32_t DpAdapterLoadLib(DpAdapterOps** ops);
TIX_DP_EXPORT void DpAdapterReleaseLib(void);

// Test switches of the adapter library, process-wide. Zero values are the
// normal behaviour.
struct DpAdapterTestKnobs {
    std::int32_t nullBufferAt;      // chain lookup of this index gives a null buffer (-1: none)
    std::int32_t failSetDataLen;    // setting a valid length fails
    std::uint32_t privateAreaSize;  // private area of new buffers (0: the default)
    std::int32_t notInstalled;      // loading reports that no adapter is installed
};
// Null restores the defaults.
TIX_DP_EXPORT void DpAdapterSetTestKnobs(const DpAdapterTestKnobs* knobs);
// Buffers allocated and not yet freed.
TIX_DP_EXPORT std::int64_t DpAdapterTestLiveBuffers(void);

}  // extern "C"

namespace tix {
namespace dp {

constexpr std::uint32_t kDefaultPrivateAreaSize = 256U;

inline DpAdapterTestKnobs DefaultTestKnobs() {
    return DpAdapterTestKnobs{-1, 0, 0U, 0};
}

}  // namespace dp
}  // namespace tix

#endif
