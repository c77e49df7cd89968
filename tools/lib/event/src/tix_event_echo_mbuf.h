#ifndef TIX_TOOLS_EVENT_TIX_EVENT_ECHO_MBUF_H
#define TIX_TOOLS_EVENT_TIX_EVENT_ECHO_MBUF_H

// Data-plane buffer access of the echo, kept in a unit of its own: the
// adapter's buffer copies and the decoders' buffer records are two types of
// one name, so no unit may see both.

#include <cstdint>
#include <utility>
#include <vector>

namespace tix {
namespace tixevent {
namespace echo {

// Private bytes, then data bytes, of one buffer.
using MbufCopy = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

// The adapter is loaded and an instance exists.
bool DpAdapterReady();

enum class ChainResult { kOk, kNoAdapter, kFailed };
// Copies every buffer of the chain, in chain order.
ChainResult CopyMbufChain(void* head, std::vector<MbufCopy>& out);

}  // namespace echo
}  // namespace tixevent
}  // namespace tix

#endif
