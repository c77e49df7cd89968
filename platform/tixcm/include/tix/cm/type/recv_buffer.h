#ifndef TIX_CM_TYPE_RECV_BUFFER_H
#define TIX_CM_TYPE_RECV_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tix {
namespace cm {
namespace type {

// One received sample: its bytes and, for a sample carried in data-plane
// buffers, the head of the buffer chain. Copies share the bytes.
class RecvBuffer {
  public:
    RecvBuffer() = default;
    explicit RecvBuffer(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    RecvBuffer(std::shared_ptr<const std::vector<std::uint8_t>> bytes, void* mbuf)
        : bytes_(std::move(bytes)), mbuf_(mbuf) {}

    const std::uint8_t* GetData() const { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t GetSize() const { return bytes_ ? bytes_->size() : 0; }
    const std::uint8_t* data() const { return GetData(); }
    std::size_t size() const { return GetSize(); }
    void* GetMbufPtr() const { return mbuf_; }
    void SetMbufPtr(void* mbuf) { mbuf_ = mbuf; }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    void* mbuf_{nullptr};
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
