/*
 * Stores the settings of one DDS topic: its name and domain, QoS values, transports, buffer sizes,
 * addresses and free-form attributes. Setters keep what they are given without checking it or
 * adjusting related members, so a consistent set is up to the caller. No accessor locks, and many
 * getters return references into the object, so a guarded member's lock has to be held for as long
 * as the reference is used. Two answers depend on an optional raw-buffer helper: whether a type is
 * a raw buffer, and where the private payload starts.
 */
#ifndef TIX_CM_DRIVER_DDS_DDS_EVENT_INFO_H
#define TIX_CM_DRIVER_DDS_DDS_EVENT_INFO_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tix/cm/driver/dds/participant_qos.h"
#include "tix/cm/driver/dds/transport_qos.h"
#include "tix/cm/type/event_info.h"
#include "tix/cm/type/raw_buffer_helper.h"

namespace tix {
namespace cm {
namespace driver {
namespace dds {

// A DDS event (topic) as the runtime describes it. The transport set is
// guarded by GetTransportMutex(), the participant QoS by GetMutex().
class DDSEventInfo : public tix::cm::type::EventInfo {
  public:
    ~DDSEventInfo() override;

    const std::string& GetTopicName() const { return topicName_; }
    // Taken by value and moved, so a temporary costs no copy. References returned earlier by
    // GetTopicName see the new text.
    void SetTopicName(std::string name) { topicName_ = std::move(name); }
    std::int16_t GetDomainId() const { return domainId_; }
    void SetDomainId(std::int16_t id) { domainId_ = id; }
    const std::string& GetQosProfile() const { return qosProfile_; }
    void SetQosProfile(std::string profile) { qosProfile_ = std::move(profile); }
    std::uint32_t GetHistoryDepth() const { return historyDepth_; }
    // Independent of the history kind: setting a depth does not select keep last.
    void SetHistoryDepth(std::uint32_t depth) { historyDepth_ = depth; }
    // 1: transient-local, else volatile.
    std::uint8_t GetDurabilityKind() const { return durabilityKind_; }
    void SetDurabilityKind(std::uint8_t kind) { durabilityKind_ = kind; }
    // Non-zero: reliable.
    std::uint8_t GetReliabilityKind() const { return reliabilityKind_; }
    // Kinds are stored unchanged, and their rules differ for values above 1: a 2 counts as
    // reliable here, but as volatile for durability and as keep last for history.
    void SetReliabilityKind(std::uint8_t kind) { reliabilityKind_ = kind; }
    // 1: keep all, else keep last.
    std::uint8_t GetHistoryKind() const { return historyKind_; }
    void SetHistoryKind(std::uint8_t kind) { historyKind_ = kind; }
    bool GetDirectProcess() const { return directProcess_; }
    void SetDirectProcess(bool value) { directProcess_ = value; }
    bool GetHugePage() const { return hugePage_; }
    void SetHugePage(bool value) { hugePage_ = value; }
    std::uint8_t GetScheduleMode() const { return scheduleMode_; }
    void SetScheduleMode(std::uint8_t mode) { scheduleMode_ = mode; }

    // The caller does the locking. This is a separate mutex from GetMutex(), so holding one does
    // not protect what the other guards.
    std::mutex& GetTransportMutex() const { return transportMutex_; }
    const std::set<TransportQos>& GetTransportQos() const { return transports_; }
    // Replaces the whole set. Duplicates collapse and iteration follows the enum's numbers, so SHM
    // and UDP come out as UDP (0), then SHM (2).
    void SetTransportQos(std::set<TransportQos> transports) { transports_ = std::move(transports); }

    // Raw data: the payload travels in a data-plane buffer.
    bool GetRawDataFlag() const { return rawData_; }
    // Does not touch the helper, and IsRawBuffer does not look at this flag; the two are set
    // separately.
    void SetRawDataFlag(bool value) { rawData_ = value; }
    // Ownership is shared with the caller. Passing null removes the helper, after which
    // IsRawBuffer returns false and the payload offset falls back to the stored value.
    void SetRawBufferHelper(std::shared_ptr<tix::cm::type::RawBufferHelper> helper) {
        rawHelper_ = std::move(helper);
    }
    const std::shared_ptr<tix::cm::type::RawBufferHelper>& GetRawBufferHelper() const { return rawHelper_; }
    // Asks the raw-buffer helper about a type; false without one.
    bool IsRawBuffer(const std::string& typeName) const {
        return rawHelper_ != nullptr && rawHelper_->IsBuffMsg(typeName);
    }

    bool GetPrivatePayloadFlag() const { return privatePayload_; }
    void SetPrivatePayloadFlag(bool value) { privatePayload_ = value; }
    // The helper's offset when it has one, else the value set here.
    std::uint64_t GetPrivatePayloadOffset() const {
        // With 64 stored here and a helper that reports 128, the result is 128; once the helper is
        // removed it is 64 again. A helper's 0 wins too.
        return rawHelper_ != nullptr ? rawHelper_->GetPrivatePayloadOffset() : privatePayloadOffset_;
    }
    // Has no visible effect while a helper is set, but the value is kept for when there is none.
    void SetPrivatePayloadOffset(std::uint64_t offset) { privatePayloadOffset_ = offset; }

    std::uint32_t GetFragSize() const { return fragSize_; }
    void SetFragSize(std::uint32_t v) { fragSize_ = v; }
    std::uint32_t GetListSize() const { return listSize_; }
    void SetListSize(std::uint32_t v) { listSize_ = v; }
    std::uint32_t GetPoolSize() const { return poolSize_; }
    void SetPoolSize(std::uint32_t v) { poolSize_ = v; }
    const std::string& GetUdpMulticastAddr() const { return udpMulticastAddr_; }
    void SetUdpMulticastAddr(std::string addr) { udpMulticastAddr_ = std::move(addr); }
    bool GetFSHMMulticastFlag() const { return fshmMulticast_; }
    // The flag and the address below are independent: setting an address does not turn multicast
    // on.
    void SetFSHMMulticastFlag(bool value) { fshmMulticast_ = value; }
    const std::string& GetFSHMMulticastAddr() const { return fshmMulticastAddr_; }
    void SetFSHMMulticastAddr(std::string addr) { fshmMulticastAddr_ = std::move(addr); }

    const ParticipantQos& GetParticipantQos() const { return participantQos_; }
    // Overwrites the object that GetParticipantQos refers to, so a reader that needs the settings
    // after unlocking has to copy them first.
    void SetParticipantQos(ParticipantQos qos) { participantQos_ = std::move(qos); }

    const std::map<std::string, std::string>& GetDDSAttributes() const { return attributes_; }
    // Adds the attribute or overwrites one of the same name, while SetDDSAttributes replaces the
    // whole map and drops names set earlier.
    void SetDDSAttribute(const std::string& name, std::string value) { attributes_[name] = std::move(value); }
    void SetDDSAttributes(std::map<std::string, std::string> attrs) { attributes_ = std::move(attrs); }

    // A forced replay publisher (the bag player) displaces the regular one.
    bool GetForcePlay() const { return forcePlay_; }
    void SetForcePlay(bool value) { forcePlay_ = value; }

  private:
    std::string topicName_;
    std::int16_t domainId_{0};
    std::string qosProfile_;
    std::uint32_t historyDepth_{0U};
    std::uint8_t durabilityKind_{0U};
    std::uint8_t reliabilityKind_{0U};
    std::uint8_t historyKind_{0U};
    bool directProcess_{false};
    bool hugePage_{false};
    std::uint8_t scheduleMode_{0U};
    // Mutable so that readers holding a const object can still lock it.
    mutable std::mutex transportMutex_;
    std::set<TransportQos> transports_;
    bool rawData_{false};
    // Null until a helper is set, which both users of it in this class check for.
    std::shared_ptr<tix::cm::type::RawBufferHelper> rawHelper_;
    bool privatePayload_{false};
    std::uint64_t privatePayloadOffset_{0U};
    std::uint32_t fragSize_{0U};
    std::uint32_t listSize_{0U};
    std::uint32_t poolSize_{0U};
    std::string udpMulticastAddr_;
    bool fshmMulticast_{false};
    std::string fshmMulticastAddr_;
    ParticipantQos participantQos_;
    std::map<std::string, std::string> attributes_;
    bool forcePlay_{false};
};

}  // namespace dds
}  // namespace driver
}  // namespace cm
}  // namespace tix

#endif
