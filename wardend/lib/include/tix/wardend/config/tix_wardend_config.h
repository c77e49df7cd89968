/*
 * Declares two parallel conversions, one for DDS and one for SOME/IP, that write into an
 * EventRegisterInfo owned by the caller and passed by reference. Both take the runtime description
 * as const, together with the isPub flag and the application name. Smaller conversions for QoS,
 * serialization, PDU and E2E settings return a value or fill an EventInfo and are public, so each
 * can be called on its own. The lookup maps, the logger and the interface table are members shared
 * by these const methods.
 */
#ifndef TIX_WARDEND_CONFIG_TIX_WARDEND_CONFIG_H
#define TIX_WARDEND_CONFIG_TIX_WARDEND_CONFIG_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "pelm/com/e2exf/e2exf_config.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/wardend/common_records.h"
#include "tix/wardend/event_records.h"

namespace tix {
namespace wardend {
namespace config {

// Turns the runtime's DDS and SOME/IP event descriptions into the daemon's
// EventRegisterInfo. Never fails: what a description lacks keeps its default.
// No mutable state after construction; usable from any thread.
class TixWardendConfig {
  public:
    TixWardendConfig();

    void GetDDSEventRegisterInfo(const tix::cm::driver::dds::DDSEventInfo& runtime, EventRegisterInfo& record,
                                 bool isPub, const std::string& appName) const;
    EventInfo ChangeDDSQosToWardendQos(const tix::cm::driver::dds::DDSEventInfo& runtime) const;
    void GetDDSEventQosInfo(const tix::cm::driver::dds::DDSEventInfo& runtime, EventInfo& info) const;
    // Transport 3 depends on the description's raw-buffer settings and its
    // direct-process flag.
    std::vector<TransportQos> GetTransportQos(const std::set<tix::cm::driver::dds::TransportQos>& transports,
                                              const tix::cm::driver::dds::DDSEventInfo& runtime) const;

    void GetSOMEIPEventRegisterInfo(const tix::cm::driver::someip::SomeipEventInfo& runtime,
                                    EventRegisterInfo& record, bool isPub, const std::string& appName) const;
    std::pair<EventInfo, SerializationType> ChangeSomeipSerializeConfig(
        const tix::cm::driver::someip::SomeipEventInfo& runtime) const;
    // The set holds each id once and iterates in ascending order, whatever order the ids were
    // added in.
    std::vector<std::uint16_t> SetToVector(const std::set<std::uint16_t>& ids) const;
    void SetPeerEventInfo(const tix::cm::driver::someip::SomeipEventInfo& runtime, EventInfo& info,
                          bool isPub) const;
    PduConfigInfo ChangePduConfigToWardendPduConfigInfo(
        const std::shared_ptr<tix::common::SerializeConfig>& config,
        const tix::cm::driver::someip::SomeipEventInfo& runtime) const;

    std::string GetEventType(const std::string& event) const;
    std::string GetHostDomainInfo() const;
    E2EConfigInfo ChangeE2EInfoToTransportStruct(const pelm::com::e2exf::E2EXf_CMConfig* config) const;
    E2EConfigInfo InitE2EConfigInfo() const;

    void PrintDdsRegisterInfo(const EventRegisterInfo& record) const;
    void PrintE2EConfigInfo(const E2EConfigInfo& info) const;
    void PrintSomeipRegisterInfo(const EventRegisterInfo& record) const;
    void PrintPeerEndpointInfo(const SomeipEventInfo& info) const;

    static constexpr std::uint16_t kDefaultSomeipPort = 51270U;
    // Equals 2^32 - 1, the largest 32-bit unsigned value, kept in 64 bits; a signed 32-bit
    // variable cannot hold it.
    static constexpr std::uint64_t kNoPrivatePayloadOffset = 4294967295ULL;

  private:
    EventInfo DefaultEventInfo() const;
    void FillNames(const tix::cm::type::EntityInfo& runtime, EventRegisterInfo& record,
                   const std::string& appName) const;

    // The conversion methods are const, so operator[], which may insert, does not compile on these
    // maps; a lookup needs find or at and a decision for a key that is absent.
    std::map<pelm::com::e2exf::E2EXf_Profile, E2EProfile> profileMap_;
    std::map<pelm::com::e2exf::E2EXf_DataIDMode, E2EDataIDMode> dataIdModeMap_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    // Constness of the converter stops at the pointer, so const methods may call the non-const
    // lookups of NetProcess, which guards its table with its own mutex.
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;
};

}  // namespace config
}  // namespace wardend
}  // namespace tix

#endif
