/*
 * Stores what is needed to discover a DDS service: participant QoS, transports, domain, a setting
 * text and a flag. The setters replace the stored value without checking it, and none of them
 * affects another member. Nothing here locks, and the getters for class types return references,
 * so a value needed beyond a later setter call has to be copied.
 */
#ifndef TIX_CM_DRIVER_DDS_DDS_SERVICE_DISCOVERY_INFO_H
#define TIX_CM_DRIVER_DDS_DDS_SERVICE_DISCOVERY_INFO_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "tix/cm/driver/dds/participant_qos.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/cm/type/service_discovery_info.h"

namespace tix {
namespace cm {
namespace driver {
namespace dds {

// How a DDS service is found.
class DDSServiceDiscoveryInfo : public tix::cm::type::ServiceDiscoveryInfo {
  public:
    ~DDSServiceDiscoveryInfo() override;

    const ParticipantQos& GetParticipantQos() const { return participantQos_; }
    void SetParticipantQos(ParticipantQos qos) { participantQos_ = std::move(qos); }
    const std::set<TransportQos>& GetTransportQos() const { return transports_; }
    // The set is ordered by the enum's numbers and holds a transport once, however often it was
    // listed.
    void SetTransportQos(std::set<TransportQos> t) { transports_ = std::move(t); }
    std::int16_t GetDomainId() const { return domainId_; }
    void SetDomainId(std::int16_t id) { domainId_ = id; }
    const std::string& GetSetting() const { return setting_; }
    void SetSetting(std::string s) { setting_ = std::move(s); }
    bool GetFlag() const { return flag_; }
    void SetFlag(bool v) { flag_ = v; }

  private:
    ParticipantQos participantQos_;
    std::set<TransportQos> transports_;
    std::int16_t domainId_{0};
    std::string setting_;
    bool flag_{false};
};

}  // namespace dds
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
