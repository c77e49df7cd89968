#ifndef TIX_CM_TYPE_RAW_BUFFER_HELPER_H
#define TIX_CM_TYPE_RAW_BUFFER_HELPER_H

#include <cstdint>
#include <string>

namespace tix {
namespace cm {
namespace type {

// Tells the runtime which data types travel in data-plane buffers and how
// to reach them. The base answers "no raw buffer" everywhere.
class RawBufferHelper {
  public:
    virtual ~RawBufferHelper() = default;
    virtual bool IsBuffMsg(const std::string& /*typeName*/) const { return false; }
    virtual void* GetMbufFromMsg(const std::string& /*typeName*/, void* /*msg*/) const { return nullptr; }
    virtual int SetMbufToMsg(const std::string& /*typeName*/, void* /*buffer*/, void* /*msg*/) const {
        return -1;
    }
    virtual std::uint64_t GetPrivatePayloadOffset() const { return 0U; }
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
