#ifndef TIX_TOOLS_TIX_DP_ADAPTER_HANDLER_H
#define TIX_TOOLS_TIX_DP_ADAPTER_HANDLER_H

// Access to data-plane buffers through the adapter loaded at run time.
//
// Ownership: WriteMbuf hands a new buffer to its caller (on false nothing is
// left to free and the out pointer is null). WritePriv only writes into a
// buffer the caller owns and never frees it. A buffer appended to a chain
// belongs to the chain, and MbufFree of a chain head frees the whole chain.
// Buffers of a received sample belong to the sample: read them, never free
// them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tix/cm/type/raw_buffer_helper.h"
#include "tix/dp/dp_adapter.h"

namespace tix {

// Copies of one buffer of a chain.
struct OutMbufData {
    std::vector<std::uint8_t> privData;  // the private area
    std::vector<std::uint8_t> mbufData;  // the valid data
};

class TixDpAdapterHandler {
  public:
    // Loads the adapter once per process; a failed load is tried again at the
    // next call.
    static bool Initialization();
    // Empty when the adapter cannot be loaded.
    static std::shared_ptr<TixDpAdapterHandler> GetInstance();

    ~TixDpAdapterHandler();
    TixDpAdapterHandler(const TixDpAdapterHandler&) = delete;
    TixDpAdapterHandler& operator=(const TixDpAdapterHandler&) = delete;

    // Status 0 on success, else the adapter's status (-1 when the table
    // lacks the operation).
    std::int32_t GetMbufInfo(Mbuf* buffer, std::uint8_t*& data, std::uint64_t& length) const;
    std::int32_t GetPrivInfo(Mbuf* buffer, std::uint8_t*& priv, std::uint32_t& size) const;
    std::int32_t GetMbufChainNum(Mbuf* head, std::int32_t& count) const;
    // Appends one record per buffer, in chain order; on a failure the
    // records appended before it stay.
    std::int32_t GetMbufChainMbuf(Mbuf* head, std::vector<OutMbufData>& list) const;
    std::int32_t AppendToMbufChain(Mbuf* head, Mbuf* buffer) const;
    std::int32_t MbufFree(Mbuf* buffer) const;
    // A new buffer holding length bytes of data (length 0: an empty one-byte
    // buffer).
    bool WriteMbuf(const std::uint8_t* data, std::uint64_t length, Mbuf*& out) const;
    // Writes length bytes into the buffer's private area.
    bool WritePriv(const std::uint8_t* data, std::uint64_t length, Mbuf* buffer) const;

  private:
    TixDpAdapterHandler() = default;
    // Under mutex_.
    static bool LoadLocked(const char* failureText);
    template <typename Fn>
    Fn Operation(std::uint32_t position) const;

    static std::shared_ptr<TixDpAdapterHandler> instance_;
    static std::mutex mutex_;
    static DpAdapterOps* dpAdapterOps_;
};

namespace tixtools {
namespace common {

// Handed to the runtime for an event whose payload travels in data-plane
// buffers: every type is a buffer message, with the event's private payload
// offset.
class MbufRawBufferHelper : public tix::cm::type::RawBufferHelper {
  public:
    MbufRawBufferHelper() = default;
    explicit MbufRawBufferHelper(std::uint64_t offset) : privatePayloadOffset(offset) {}
    ~MbufRawBufferHelper() override = default;

    bool IsBuffMsg(const std::string& typeName) const override;
    void* GetMbufFromMsg(const std::string& typeName, void* msg) const override;
    int SetMbufToMsg(const std::string& typeName, void* buffer, void* msg) const override;
    std::uint64_t GetPrivatePayloadOffset() const override;

  private:
    std::uint64_t privatePayloadOffset{0xFFFFFFFFU};
};

}  // namespace common
}  // namespace tixtools

}  // namespace tix

#endif
