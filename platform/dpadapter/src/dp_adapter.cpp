// The data-plane buffer adapter library: heap buffers of the runtime's
// buffer type, with a private area and a data area, chained through the head.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>

#include "tix/com/mbuf.h"
#include "tix/dp/dp_adapter.h"

namespace {

namespace dp = tix::com::dp;

// -1 switches the injection off: ChainGetMbuf widens its unsigned index to 64 bits before
// comparing, so no index can equal it.
std::atomic<std::int32_t> gNullBufferAt{-1};
std::atomic<bool> gFailSetDataLen{false};
std::atomic<std::uint32_t> gPrivateAreaSize{tix::dp::kDefaultPrivateAreaSize};
std::atomic<bool> gNotInstalled{false};
// Followers count one by one, so a chain of three buffers adds 3 until its head is freed.
std::atomic<std::int64_t> gLive{0};

std::int32_t Alloc(std::uint64_t size, Mbuf** out) {
    if (out == nullptr || size == 0U) {
        return -EINVAL;
    }
    *out = nullptr;
    // Checked before the cast to size_t below, which would drop the high bits of a 64-bit size
    // where size_t has 32 bits.
    if (size > std::numeric_limits<std::size_t>::max() / 2U) {
        return -ENOMEM;
    }
    try {
        auto* m = new dp::Mbuf();
        // The inner try is needed because m already exists here: a failed resize has to delete it,
        // while the outer catch covers a failed new, which leaves nothing to delete.
        try {
            m->priv.resize(gPrivateAreaSize.load());
            m->data.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            delete m;
            return -ENOMEM;
        }
        *out = m;
        // Counted once both areas exist, so a failed allocation leaves the count unchanged.
        ++gLive;
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

// A chain head takes every buffer of its chain with it.
std::int32_t Free(Mbuf* buffer) {
    if (buffer == nullptr) {
        return -EINVAL;
    }
    // Visits one level and relies on the flat chain ChainAppend builds. Pass a head or an
    // unchained buffer: freeing a follower does not take it out of its head's list.
    for (dp::Mbuf* m : buffer->next) {
        delete m;
    }
    // Reads the follower list, so it has to come before the head is deleted. A head with two
    // followers subtracts 3.
    gLive -= static_cast<std::int64_t>(1U + buffer->next.size());
    delete buffer;
    return 0;
}

// The size reported is that of the whole data area, not the length stored by SetDataLen.
std::int32_t GetDataPtr(Mbuf* buffer, void** data, std::uint64_t* wholeSize) {
    if (buffer == nullptr || data == nullptr || wholeSize == nullptr) {
        return -EINVAL;
    }
    *data = buffer->data.data();
    *wholeSize = buffer->data.size();
    return 0;
}

std::int32_t GetPrivInfo(Mbuf* buffer, void** priv, std::uint32_t* size) {
    if (buffer == nullptr || priv == nullptr || size == nullptr) {
        return -EINVAL;
    }
    if (buffer->priv.size() > std::numeric_limits<std::uint32_t>::max()) {
        return -EOVERFLOW;
    }
    *priv = buffer->priv.data();
    *size = static_cast<std::uint32_t>(buffer->priv.size());
    return 0;
}

// Records how much of the data area is in use, from 0 up to its full size; the area is not
// resized. Bad arguments give -EINVAL even while the injected -EIO is switched on.
std::int32_t SetDataLen(Mbuf* buffer, std::uint64_t length) {
    if (buffer == nullptr || length > buffer->data.size()) {
        return -EINVAL;
    }
    if (gFailSetDataLen.load()) {
        return -EIO;
    }
    buffer->length = static_cast<std::size_t>(length);
    return 0;
}

std::int32_t GetDataLen(Mbuf* buffer, std::uint64_t* length) {
    if (buffer == nullptr || length == nullptr) {
        return -EINVAL;
    }
    *length = dp::ValidLength(*buffer);
    return 0;
}

// The chain stays flat: a buffer that heads a chain of its own brings its
// followers along.
std::int32_t ChainAppend(Mbuf* head, Mbuf* buffer) {
    if (head == nullptr || buffer == nullptr || head == buffer) {
        return -EINVAL;
    }
    // A second entry for the same buffer would make Free delete it twice.
    for (const dp::Mbuf* m : head->next) {
        if (m == buffer) {
            return -EEXIST;
        }
    }
    // Reserving first means the push_back and insert below need no reallocation, so running out of
    // memory leaves both chains as they were. With 2 followers on head and 3 on buffer, room for 2
    // + 1 + 3 = 6 is reserved.
    try {
        head->next.reserve(head->next.size() + 1U + buffer->next.size());
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    head->next.push_back(buffer);
    head->next.insert(head->next.end(), buffer->next.begin(), buffer->next.end());
    // The head now owns these followers; leaving them listed here too would give them two owners.
    buffer->next.clear();
    return 0;
}

std::int32_t ChainGetMbufNum(Mbuf* head, std::int32_t* count) {
    if (head == nullptr || count == nullptr) {
        return -EINVAL;
    }
    const std::size_t n = dp::ChainLength(head);
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return -EOVERFLOW;
    }
    *count = static_cast<std::int32_t>(n);
    return 0;
}

std::int32_t ChainGetMbuf(Mbuf* head, std::uint32_t index, Mbuf** out) {
    if (head == nullptr || out == nullptr) {
        return -EINVAL;
    }
    *out = nullptr;
    if (index >= dp::ChainLength(head)) {
        return -ERANGE;
    }
    // Injected case: the call succeeds but the buffer is null, so a caller has to test the pointer
    // as well as the return code.
    if (static_cast<std::int64_t>(index) == gNullBufferAt.load()) {
        return 0;
    }
    *out = dp::ChainAt(head, index);
    return 0;
}

// Naming Fn explicitly makes the compiler check each function against its slot's type before the
// cast erases it. A caller has to cast back to that same type before calling.
template <typename Fn>
DpAdapterSlot Slot(Fn fn) {
    return reinterpret_cast<DpAdapterSlot>(fn);
}

DpAdapterOps MakeTable() {
    DpAdapterOps t{};
    t.slot[DP_MBUF_ALLOC] = Slot<DpMbufAllocFn>(&Alloc);
    t.slot[DP_MBUF_FREE] = Slot<DpMbufFreeFn>(&Free);
    t.slot[DP_MBUF_GET_DATA_PTR] = Slot<DpMbufGetDataPtrFn>(&GetDataPtr);
    t.slot[DP_MBUF_GET_PRIV_INFO] = Slot<DpMbufGetPrivInfoFn>(&GetPrivInfo);
    t.slot[DP_MBUF_SET_DATA_LEN] = Slot<DpMbufSetDataLenFn>(&SetDataLen);
    t.slot[DP_MBUF_GET_DATA_LEN] = Slot<DpMbufGetDataLenFn>(&GetDataLen);
    t.slot[DP_MBUF_CHAIN_APPEND] = Slot<DpMbufChainAppendFn>(&ChainAppend);
    t.slot[DP_MBUF_CHAIN_GET_MBUF_NUM] = Slot<DpMbufChainGetMbufNumFn>(&ChainGetMbufNum);
    t.slot[DP_MBUF_CHAIN_GET_MBUF] = Slot<DpMbufChainGetMbufFn>(&ChainGetMbuf);
    return t;
}

// Lives as long as the library stays loaded, so a table pointer from DpAdapterLoadLib must not be
// used after the library is unloaded.
DpAdapterOps gTable = MakeTable();

}  // namespace

std::int32_t DpAdapterLoadLib(DpAdapterOps** ops) {
    if (ops == nullptr) {
        return -EINVAL;
    }
    if (gNotInstalled.load()) {
        return -ENODEV;
    }
    *ops = &gTable;
    return 0;
}

void DpAdapterReleaseLib(void) {}

// Null restores the defaults, and a private area size of 0 selects the default size. The size
// affects later allocations; existing buffers keep theirs.
void DpAdapterSetTestKnobs(const DpAdapterTestKnobs* knobs) {
    const DpAdapterTestKnobs k = knobs != nullptr ? *knobs : tix::dp::DefaultTestKnobs();
    gNullBufferAt = k.nullBufferAt;
    gFailSetDataLen = k.failSetDataLen != 0;
    gPrivateAreaSize = k.privateAreaSize != 0U ? k.privateAreaSize : tix::dp::kDefaultPrivateAreaSize;
    gNotInstalled = k.notInstalled != 0;
}

std::int64_t DpAdapterTestLiveBuffers(void) {
    return gLive.load();
}
