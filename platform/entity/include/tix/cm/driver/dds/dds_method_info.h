/*
 * Stores the settings of one DDS method, which uses one topic for requests and another for
 * replies. Durability, history and the fragment, list and pool sizes exist once per direction,
 * whereas domain, reliability, transports and participant QoS are single values for the whole
 * method. Setters store values unchecked, apart from the index test on the endpoint values.
 * Getters of strings, sets and other class types return references into the object, so a later
 * setter call changes what they show.
 */
#ifndef TIX_CM_DRIVER_DDS_DDS_METHOD_INFO_H
#define TIX_CM_DRIVER_DDS_DDS_METHOD_INFO_H

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "tix/cm/driver/dds/participant_qos.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/cm/type/method_info.h"

namespace tix {
namespace cm {
namespace driver {
namespace dds {

// A DDS method (request and reply topic). The method id is the entity id.
// The participant QoS is guarded by GetMutex().
class DDSMethodInfo : public tix::cm::type::MethodInfo {
  public:
    // An override, so deleting the object through a base pointer also destroys the members
    // declared here.
    ~DDSMethodInfo() override;

    const std::string& GetRequestTopicName() const { return requestTopic_; }
    void SetRequestTopicName(std::string t) { requestTopic_ = std::move(t); }
    const std::string& GetReplyTopicName() const { return replyTopic_; }
    void SetReplyTopicName(std::string t) { replyTopic_ = std::move(t); }
    std::int16_t GetDomainId() const { return domainId_; }
    void SetDomainId(std::int16_t id) { domainId_ = id; }
    std::uint8_t GetRequestDurability() const { return requestDurability_; }
    // Setting the request side leaves the reply side alone; a method that wants the same
    // durability both ways needs both setters.
    void SetRequestDurability(std::uint8_t v) { requestDurability_ = v; }
    std::uint8_t GetReplyDurability() const { return replyDurability_; }
    void SetReplyDurability(std::uint8_t v) { replyDurability_ = v; }
    std::uint8_t GetReliability() const { return reliability_; }
    // One value for the method: there is no separate setting for requests and replies.
    void SetReliability(std::uint8_t v) { reliability_ = v; }
    std::uint8_t GetRequestHistory() const { return requestHistory_; }
    void SetRequestHistory(std::uint8_t v) { requestHistory_ = v; }
    std::uint8_t GetReplyHistory() const { return replyHistory_; }
    void SetReplyHistory(std::uint8_t v) { replyHistory_ = v; }
    const std::set<TransportQos>& GetTransportQos() const { return transports_; }
    // Replaces the earlier set instead of adding to it; an empty set clears it.
    void SetTransportQos(std::set<TransportQos> t) { transports_ = std::move(t); }
    std::uint32_t GetRequestFragSize() const { return requestFragSize_; }
    // The sizes start at 0, and setting one derives nothing for the list or pool size, nor for the
    // reply direction.
    void SetRequestFragSize(std::uint32_t v) { requestFragSize_ = v; }
    std::uint32_t GetRequestListSize() const { return requestListSize_; }
    void SetRequestListSize(std::uint32_t v) { requestListSize_ = v; }
    std::uint32_t GetRequestPoolSize() const { return requestPoolSize_; }
    void SetRequestPoolSize(std::uint32_t v) { requestPoolSize_ = v; }
    std::uint32_t GetReplyFragSize() const { return replyFragSize_; }
    void SetReplyFragSize(std::uint32_t v) { replyFragSize_ = v; }
    std::uint32_t GetReplyListSize() const { return replyListSize_; }
    void SetReplyListSize(std::uint32_t v) { replyListSize_ = v; }
    std::uint32_t GetReplyPoolSize() const { return replyPoolSize_; }
    void SetReplyPoolSize(std::uint32_t v) { replyPoolSize_ = v; }
    // Four per-endpoint QoS values, used by position (index 0 to 3).
    const std::array<std::uint32_t, 4U>& GetEndpointQosValues() const { return endpointQos_; }
    // Replaces the four values together; the array type fixes their number at compile time.
    void SetEndpointQosValues(const std::array<std::uint32_t, 4U>& v) { endpointQos_ = v; }
    void SetEndpointQosValue(std::size_t index, std::uint32_t v) {
        // An index past the end is ignored without any report: 3 stores the last value, 4 changes
        // nothing.
        if (index < endpointQos_.size()) {
            endpointQos_[index] = v;
        }
    }
    const ParticipantQos& GetParticipantQos() const { return participantQos_; }
    // Replaces the discovery filter, discovery settings and timing in one step, so changing one of
    // them means copying the current value, editing the copy and setting it back.
    void SetParticipantQos(ParticipantQos qos) { participantQos_ = std::move(qos); }

  private:
    std::string requestTopic_;
    std::string replyTopic_;
    std::int16_t domainId_{0};
    std::uint8_t requestDurability_{0U};
    std::uint8_t replyDurability_{0U};
    std::uint8_t reliability_{0U};
    std::uint8_t requestHistory_{0U};
    std::uint8_t replyHistory_{0U};
    std::set<TransportQos> transports_;
    std::uint32_t requestFragSize_{0U};
    std::uint32_t requestListSize_{0U};
    std::uint32_t requestPoolSize_{0U};
    std::uint32_t replyFragSize_{0U};
    std::uint32_t replyListSize_{0U};
    std::uint32_t replyPoolSize_{0U};
    // The braces zero the four values; without them they would start out indeterminate.
    std::array<std::uint32_t, 4U> endpointQos_{};
    ParticipantQos participantQos_;
};

}  // namespace dds
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
