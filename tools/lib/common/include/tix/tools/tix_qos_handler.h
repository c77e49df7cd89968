#ifndef TIX_TOOLS_TIX_QOS_HANDLER_H
#define TIX_TOOLS_TIX_QOS_HANDLER_H

#include <cstdint>
#include <set>
#include <vector>

#include "ara/core/string.h"
#include "tix/com/com_types.h"
#include "tix/wardend/common_records.h"

namespace tix {

// The runtime mode of a daemon transport kind (UDP for an unknown one).
const tix::com::TransportMode& TransportQosToMode(tix::wardend::TransportQos qos);
// The text of a daemon transport kind ("UDP" for an unknown one).
const ara::core::String& TransportQosToStr(tix::wardend::TransportQos qos);

// Which transport modes a tool uses to join a publisher's traffic.
class TixQosHandler {
  public:
    using ModeSet = std::set<tix::com::TransportMode>;

    // One bit per kind present: ICC 1, UDP 2, SHM 4, DSHM 8, RAWDATA 16, FSHM 32, PCIE 64.
    static std::uint32_t GetTransportQosNum(const std::vector<tix::wardend::TransportQos>& list);
    static ModeSet GetOriginQos(const std::vector<tix::wardend::TransportQos>& list);
    static ModeSet DealWithClientQos(const std::vector<tix::wardend::TransportQos>& list,
                                     const ara::core::String& appName,
                                     const ara::core::String& hostDomainName);
    static void DealWithClientQosAppend(std::uint32_t mask, ModeSet& modes, const ara::core::String& appName,
                                        const ara::core::String& hostDomainName);
    static void PrintQosInfo(const ModeSet& modes);
    static ModeSet DealWithPlayQos(const std::vector<tix::wardend::TransportQos>& list,
                                   std::uint32_t changeMode, bool multicast);
};

}  // namespace tix

#endif
