/*
 * Carries the settings of one DDS event or method from the code that fills them in to the code
 * that reads them back. A constructor fixes the name and, for an event, whether it belongs to a
 * field; setters then overwrite the stored values and getters return them, without checking ranges
 * or combinations. Ids, topic names, transport choice and sizes are declared separately in both
 * classes, so a change to one kind does not reach the other. Strings, sets and QoS objects are
 * returned as references into the configuration and must not outlive it. Nothing is locked, so a
 * setter must not run alongside a reader.
 */
#ifndef TIX_COM_CONFIG_DDS_CONFIG_H
#define TIX_COM_CONFIG_DDS_CONFIG_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "tix/cm/driver/dds/participant_qos.h"
#include "tix/cm/type/raw_buffer_helper.h"
#include "tix/com/config/entity_config.h"
#include "tix/com/config/qos.h"

namespace tix {
namespace com {
namespace config {

// A DDS event (topic). Publishers and subscribers of the same domain id and
// topic name meet.
class DDSEventConfig : public EntityConfig {
  public:
    // Leaves the fragment and list sizes at their initial 0 until a setter changes them. The field
    // flag has no setter, so the value given here stays with the object.
    DDSEventConfig(std::string name, bool isField) : EntityConfig(std::move(name)), isField_(isField) {}
    // The two sizes are neighbours of the same type, so swapped arguments still compile. With
    // 1024U, 8U the getters return a fragment size of 1024 and a list size of 8, while pool and
    // cache size stay 0.
    DDSEventConfig(std::string name, std::uint32_t fragSize, std::uint32_t listSize, bool isField)
        : EntityConfig(std::move(name)), fragSize_(fragSize), listSize_(listSize), isField_(isField) {}

    bool IsField() const { return isField_; }

    // The id is signed, unlike the service id, and negative values are stored as they come. An int
    // of 40000 would not fit and would typically arrive as -25536.
    void SetDomainId(std::int16_t id) { domainId_ = id; }
    std::int16_t GetDomainId() const { return domainId_; }
    // Wider arguments are cut to 16 bits before the call: 70000 would be stored as 4464.
    void SetServiceId(std::uint16_t id) { serviceId_ = id; }
    std::uint16_t GetServiceId() const { return serviceId_; }
    // The runtime's DDS instance ids are not bound to 16 bits; the
    // registration client decides what it accepts.
    void SetInstanceId(std::uint32_t id) { instanceId_ = id; }
    std::uint32_t GetInstanceId() const { return instanceId_; }
    // Independent of the registration name passed to the constructor: setting one does not change
    // the other, and the topic stays empty until this is called.
    void SetEventTopicName(std::string topic) { topicName_ = std::move(topic); }
    const std::string& GetEventTopicName() const { return topicName_; }

    // Kept as a plain number without a range check, so an unknown kind is noticed, if at all, by
    // whoever reads it.
    void SetReliabilityKind(std::uint8_t kind) { reliabilityKind_ = kind; }
    std::uint8_t GetReliabilityKind() const { return reliabilityKind_; }
    void SetScheduleMode(std::uint8_t mode) { scheduleMode_ = mode; }
    std::uint8_t GetScheduleMode() const { return scheduleMode_; }
    // Raw data: samples travel as private bytes plus data-plane buffers.
    void SetDPRawDataFlag(bool value) { rawData_ = value; }
    bool GetDPRawDataFlag() const { return rawData_; }
    // The configuration shares ownership and keeps the helper alive as long as it holds it;
    // passing null drops it. The raw data flag is not touched, so the flag and the helper have to
    // be set separately.
    void SetRawBufferHelper(std::shared_ptr<tix::cm::type::RawBufferHelper> helper) {
        rawHelper_ = std::move(helper);
    }
    // Null until a helper is set. The reference does not add an owner, so copy the pointer if the
    // helper must outlive this configuration.
    const std::shared_ptr<tix::cm::type::RawBufferHelper>& GetRawBufferHelper() const { return rawHelper_; }
    void SetDirectProcessFlag(bool value) { directProcess_ = value; }
    bool GetDirectProcessFlag() const { return directProcess_; }
    void SetRemoteSuppression(bool value) { remoteSuppression_ = value; }
    bool GetRemoteSuppression() const { return remoteSuppression_; }

    // Replaces modes and role together, so the role passed applies to the whole set and nothing
    // from an earlier call remains. The set drops duplicates and iterates in sorted order, which
    // means the order in which a caller listed the modes is lost.
    void SetTransportMode(std::set<TransportMode> modes, std::uint8_t role) {
        transportModes_ = std::move(modes);
        transportRole_ = role;
    }
    const std::set<TransportMode>& GetTransportMode() const { return transportModes_; }
    std::uint8_t GetTransportRole() const { return transportRole_; }

    // Overrides the size given to the longer constructor; the last value written wins.
    void SetFragSize(std::uint32_t v) { fragSize_ = v; }
    std::uint32_t GetFragSize() const { return fragSize_; }
    void SetListSize(std::uint32_t v) { listSize_ = v; }
    std::uint32_t GetListSize() const { return listSize_; }
    void SetPoolSize(std::uint32_t v) { poolSize_ = v; }
    std::uint32_t GetPoolSize() const { return poolSize_; }
    // Samples a writer keeps for late joiners and a reader keeps waiting.
    void SetCacheSize(std::uint32_t v) { cacheSize_ = v; }
    std::uint32_t GetCacheSize() const { return cacheSize_; }
    void SetFSHMMulticastAddr(std::string addr) { fshmMulticastAddr_ = std::move(addr); }
    const std::string& GetFSHMMulticastAddr() const { return fshmMulticastAddr_; }

    // The settings are copied, so later changes to the caller's object have no effect here. To
    // alter one setting, copy the result of the getter, change the copy and pass it back. The
    // transport mode inside the writer QoS is a separate value from the mode set above, and
    // neither updates the other.
    void SetWriterQos(const tix::com::dds::WriterQos& qos) { writerQos_ = qos; }
    const tix::com::dds::WriterQos& GetWriterQos() const { return writerQos_; }
    void SetReaderQos(const tix::com::dds::ReaderQos& qos) { readerQos_ = qos; }
    const tix::com::dds::ReaderQos& GetReaderQos() const { return readerQos_; }
    void SetParticipantQos(const tix::cm::driver::dds::ParticipantQos& qos) { participantQos_ = qos; }
    const tix::cm::driver::dds::ParticipantQos& GetParticipantQos() const { return participantQos_; }

  private:
    // The initial 0 is also a value a caller can set, so a reader cannot tell an unset id from one
    // set to 0.
    std::int16_t domainId_{0};
    std::uint16_t serviceId_{0U};
    std::uint32_t instanceId_{0U};
    std::string topicName_;
    std::uint8_t reliabilityKind_{0U};
    std::uint8_t scheduleMode_{0U};
    bool rawData_{false};
    std::shared_ptr<tix::cm::type::RawBufferHelper> rawHelper_;
    bool directProcess_{false};
    bool remoteSuppression_{false};
    // Starts empty, which a reader must expect when no mode was set.
    std::set<TransportMode> transportModes_;
    std::uint8_t transportRole_{0U};
    std::uint32_t fragSize_{0U};
    std::uint32_t listSize_{0U};
    std::uint32_t poolSize_{0U};
    std::uint32_t cacheSize_{0U};
    std::string fshmMulticastAddr_;
    tix::com::dds::WriterQos writerQos_;
    tix::com::dds::ReaderQos readerQos_;
    tix::cm::driver::dds::ParticipantQos participantQos_;
    // Both constructors set this flag. It is declared after the sizes, and members are initialised
    // in declaration order, so keep the initialiser lists in the same order.
    bool isField_{false};
};

// A DDS method: a request and a reply topic in one domain.
class DDSMethodConfig : public EntityConfig {
  public:
    // Explicit, so that a plain string is not silently turned into a method configuration.
    explicit DDSMethodConfig(std::string name) : EntityConfig(std::move(name)) {}

    void SetDomainId(std::int16_t id) { domainId_ = id; }
    std::int16_t GetDomainId() const { return domainId_; }
    void SetServiceId(std::uint16_t id) { serviceId_ = id; }
    std::uint16_t GetServiceId() const { return serviceId_; }
    // The runtime's DDS instance ids are not bound to 16 bits; the
    // registration client decides what it accepts.
    void SetInstanceId(std::uint32_t id) { instanceId_ = id; }
    std::uint32_t GetInstanceId() const { return instanceId_; }
    // The request and reply topics are stored as given: neither is derived from the other or from
    // the method name, and both are empty until set.
    void SetRequestTopicName(std::string t) { requestTopic_ = std::move(t); }
    const std::string& GetRequestTopicName() const { return requestTopic_; }
    void SetReplyTopicName(std::string t) { replyTopic_ = std::move(t); }
    const std::string& GetReplyTopicName() const { return replyTopic_; }
    void SetReliabilityKind(std::uint8_t kind) { reliabilityKind_ = kind; }
    std::uint8_t GetReliabilityKind() const { return reliabilityKind_; }

    // There is one set of modes and one role for the method, shared by requests and replies,
    // whereas the sizes below are kept per direction.
    void SetTransportMode(std::set<TransportMode> modes, std::uint8_t role) {
        transportModes_ = std::move(modes);
        transportRole_ = role;
    }
    const std::set<TransportMode>& GetTransportMode() const { return transportModes_; }
    std::uint8_t GetTransportRole() const { return transportRole_; }

    // Changes the request direction alone. A caller that wants the same size both ways has to call
    // the reply setter too.
    void SetRequestFragSize(std::uint32_t v) { requestFragSize_ = v; }
    std::uint32_t GetRequestFragSize() const { return requestFragSize_; }
    void SetRequestListSize(std::uint32_t v) { requestListSize_ = v; }
    std::uint32_t GetRequestListSize() const { return requestListSize_; }
    void SetRequestPoolSize(std::uint32_t v) { requestPoolSize_ = v; }
    std::uint32_t GetRequestPoolSize() const { return requestPoolSize_; }
    void SetReplyFragSize(std::uint32_t v) { replyFragSize_ = v; }
    std::uint32_t GetReplyFragSize() const { return replyFragSize_; }
    void SetReplyListSize(std::uint32_t v) { replyListSize_ = v; }
    std::uint32_t GetReplyListSize() const { return replyListSize_; }
    void SetReplyPoolSize(std::uint32_t v) { replyPoolSize_ = v; }
    std::uint32_t GetReplyPoolSize() const { return replyPoolSize_; }

    // Writer settings are held for the request topic, with no counterpart for the reply topic in
    // this class. The object is copied, so set it again after changing the original.
    void SetRequestWriterQos(const tix::com::dds::WriterQos& qos) { requestWriterQos_ = qos; }
    const tix::com::dds::WriterQos& GetRequestWriterQos() const { return requestWriterQos_; }
    void SetParticipantQos(const tix::cm::driver::dds::ParticipantQos& qos) { participantQos_ = qos; }
    const tix::cm::driver::dds::ParticipantQos& GetParticipantQos() const { return participantQos_; }

  private:
    std::int16_t domainId_{0};
    std::uint16_t serviceId_{0U};
    std::uint32_t instanceId_{0U};
    std::string requestTopic_;
    std::string replyTopic_;
    std::uint8_t reliabilityKind_{0U};
    std::set<TransportMode> transportModes_;
    std::uint8_t transportRole_{0U};
    // Six independent sizes, each 0 until its own setter runs; no constructor fills them, unlike
    // the event's fragment and list size.
    std::uint32_t requestFragSize_{0U};
    std::uint32_t requestListSize_{0U};
    std::uint32_t requestPoolSize_{0U};
    std::uint32_t replyFragSize_{0U};
    std::uint32_t replyListSize_{0U};
    std::uint32_t replyPoolSize_{0U};
    tix::com::dds::WriterQos requestWriterQos_;
    tix::cm::driver::dds::ParticipantQos participantQos_;
};

}  // namespace config
}  // namespace com
}  // namespace tix

#endif
