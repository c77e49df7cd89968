/*
 * Copies the buffers of a chain out of the data-plane adapter as plain byte vectors, so that
 * callers need no adapter types.
 */
#include "tix_event_echo_mbuf.h"

#include "tix/tools/tix_dp_adapter_handler.h"

namespace tix {
namespace tixevent {
namespace echo {

bool DpAdapterReady() {
    return TixDpAdapterHandler::Initialization() && TixDpAdapterHandler::GetInstance() != nullptr;
}

ChainResult CopyMbufChain(void* head, std::vector<MbufCopy>& out) {
    auto adapter = TixDpAdapterHandler::GetInstance();
    if (adapter == nullptr) {
        return ChainResult::kNoAdapter;
    }
    std::vector<OutMbufData> list;
    // A nonzero result does not end the copy: buffers already in the list still reach out, and the
    // caller gets kFailed along with them.
    const bool ok = adapter->GetMbufChainMbuf(static_cast<Mbuf*>(head), list) == 0;
    out.reserve(list.size());
    for (auto& m : list) {
        out.emplace_back(std::move(m.privData), std::move(m.mbufData));
    }
    return ok ? ChainResult::kOk : ChainResult::kFailed;
}

}  // namespace echo
}  // namespace tixevent
}  // namespace tix
