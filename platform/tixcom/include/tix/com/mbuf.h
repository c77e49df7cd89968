#ifndef TIX_COM_MBUF_H
#define TIX_COM_MBUF_H

// Data-plane buffers as this runtime carries them: a private (header) area
// and a data area with its valid length. The first buffer of a chain is the
// chain head and lists the buffers that follow it. Message types that carry a
// chain expose it as `void* GetMbufChain() const` (the head, or null).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tix {
namespace com {
namespace dp {

struct Mbuf {
    std::vector<std::uint8_t> priv;
    std::vector<std::uint8_t> data;  // the data area; its size is the buffer's capacity
    std::size_t length{0U};          // valid bytes at the start of data
    std::vector<Mbuf*> next;         // on a chain head: the buffers after it, in order
};

// Number of buffers in the chain starting at head (0 for null).
inline std::size_t ChainLength(const Mbuf* head) {
    return head == nullptr ? 0U : 1U + head->next.size();
}

// Buffer at index (0 = the head); null past the end.
inline Mbuf* ChainAt(Mbuf* head, std::size_t index) {
    if (head == nullptr) {
        return nullptr;
    }
    if (index == 0U) {
        return head;
    }
    return index - 1U < head->next.size() ? head->next[index - 1U] : nullptr;
}

// The valid data of a buffer (never past its data area).
inline std::size_t ValidLength(const Mbuf& m) {
    return m.length < m.data.size() ? m.length : m.data.size();
}

}  // namespace dp
}  // namespace com
}  // namespace tix

#endif
