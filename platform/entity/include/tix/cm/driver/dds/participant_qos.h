#ifndef TIX_CM_DRIVER_DDS_PARTICIPANT_QOS_H
#define TIX_CM_DRIVER_DDS_PARTICIPANT_QOS_H

#include <cstdint>
#include <string>
#include <utility>

#include "tix/cm/type/discovery_qos.h"

namespace tix {
namespace cm {
namespace driver {
namespace dds {

// Which remote participants discovery accepts: a kind and a pattern.
class DiscoveryFilter {
  public:
    DiscoveryFilter() = default;
    DiscoveryFilter(std::uint32_t kind, std::string pattern) : kind_(kind), pattern_(std::move(pattern)) {}
    std::uint32_t GetKind() const { return kind_; }
    const std::string& GetPattern() const { return pattern_; }

  private:
    std::uint32_t kind_{0U};
    std::string pattern_;
};

// Discovery timing of a participant, in ms: whether the settings apply, the
// initial announcement period and how long it lasts, the lease duration and
// the announcement period that follows it.
struct DiscoveryConfigQos {
    bool enabled{false};
    std::uint32_t initialAnnouncementPeriod{0U};
    std::uint32_t initialAnnouncementDuration{0U};
    std::uint32_t leaseDuration{0U};
    std::uint32_t announcementPeriod{0U};
};

// DDS participant settings of an entity.
class ParticipantQos {
  public:
    ParticipantQos() = default;
    explicit ParticipantQos(DiscoveryFilter filter) : filter_(std::move(filter)) {}

    const DiscoveryFilter& GetDiscoveryFilter() const { return filter_; }
    const tix::cm::type::DiscoveryQos& GetDiscoveryQos() const { return discoveryQos_; }
    void SetDiscoveryQos(tix::cm::type::DiscoveryQos qos) { discoveryQos_ = std::move(qos); }
    const DiscoveryConfigQos& GetDiscoveryConfigQos() const { return discoveryConfig_; }
    void SetDiscoveryConfigQos(const DiscoveryConfigQos& config) { discoveryConfig_ = config; }

  private:
    DiscoveryFilter filter_;
    tix::cm::type::DiscoveryQos discoveryQos_;
    DiscoveryConfigQos discoveryConfig_;
};

}  // namespace dds
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
