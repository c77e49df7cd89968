/*
 * Checks how DDS and SOME/IP event descriptions are converted into registration records, and what
 * is logged on the way. Builders make a filled-in event, a test changes the few fields it is
 * about, and the converter writes a record whose driver entry is looked up by driver type. The
 * boolean argument selects the provider or the consumer side, which affects instance names, ports
 * and peer endpoints. Log capture must start before the conversion whose messages are checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ara/vandu/common/log/logging.h"
#include "tix/wardend/config/tix_wardend_config.h"
#include "tix/wardend/config/tix_wardend_serialize_helper.h"

namespace dds = tix::cm::driver::dds;
namespace someip = tix::cm::driver::someip;
using ara::vandu::common::log::LogManager;
using pelm::com::e2exf::E2EXf_CMConfig;
using pelm::com::e2exf::E2EXf_DataIDMode;
using pelm::com::e2exf::E2EXf_Profile;
using tix::cm::type::ServiceRole;
using tix::wardend::DriverType;
using tix::wardend::EventRegisterInfo;
using tix::wardend::SerializationType;
using tix::wardend::TransportQos;
using tix::wardend::config::TixWardendConfig;

namespace {

// Only the provider side gets an instance short name, and no serialize, E2E or private payload
// settings are made, so tests can check the fallbacks for these.
std::shared_ptr<dds::DDSEventInfo> DdsEvent() {
    auto e = std::make_shared<dds::DDSEventInfo>();
    e->SetServiceName("Svc");
    e->SetShortName("Speed[1]");
    e->SetDataTypeName("/pkg/Speed");
    e->SetServiceId(0x1234);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(e->SetInstanceId("7"));
    e->SetNetwork({{"127.0.0.1", true}});
    e->SetEntityId(99);
    // The length 12 counts Topic (5), the zero byte (1) and hidden (6), so the zero byte really is
    // part of the name. The record keeps only the text in front of it.
    e->SetTopicName(std::string("Topic\0hidden", 12));
    e->SetQosProfile("prof");
    e->SetDomainId(5);
    e->SetHistoryDepth(3);
    e->SetFragSize(1024);
    e->SetListSize(8);
    e->SetPoolSize(16);
    e->SetInstanceShortName(ServiceRole::PROVIDER, "/inst/pub");
    e->SetTransportQos({dds::TransportQos::UDP, dds::TransportQos::ICC});
    return e;
}

E2EXf_CMConfig E2E(E2EXf_Profile profile) {
    E2EXf_CMConfig c;
    c.profile = profile;
    c.dataId = 0x55;
    for (std::size_t i = 0; i < c.dataIdList.size(); ++i) {
        // The list holds 1, 2, 3 and so on while the single id is 0x55, so the result tells which
        // of the two sources was used.
        c.dataIdList[i] = static_cast<std::uint8_t>(i + 1);
    }
    c.minDataLength = 8;
    c.maxDataLength = 64;
    c.dataLength = 16;
    c.maxDeltaCounter = 2;
    c.offset = 32;
    c.enableCRCHardware = true;
    c.dataIdMode = E2EXf_DataIDMode::BOTH;
    return c;
}

}  // namespace

TEST(TixWardendConfig, DdsEventRecord) {
    auto capture = LogManager::GetInstance().Capture();
    TixWardendConfig conv;
    auto e = DdsEvent();
    // RESERVED is left out of the record; the other transports keep their order.
    e->SetTransportQos({dds::TransportQos::UDP, dds::TransportQos::SHM, dds::TransportQos::RESERVED,
                        dds::TransportQos::PCIE});
    // Kinds are plain numbers here and enum values in the record: durability 1 becomes
    // TRANSIENT_LOCAL, history 1 KEEP_ALL and reliability 2 RELIABLE.
    e->SetDurabilityKind(1);
    e->SetHistoryKind(1);
    e->SetReliabilityKind(2);
    e->SetDDSAttributes({{"b", "2"}, {"a", "1"}});
    dds::ParticipantQos participant;
    tix::cm::type::DiscoveryQos discovery;
    discovery.SetDiscoveryMulticastAddr({"239.0.0.1", "239.0.0.2"});
    participant.SetDiscoveryQos(discovery);
    e->SetParticipantQos(participant);

    EventRegisterInfo record;
    // The conversion fills an existing record, so the online flag and the instance handle must
    // keep the caller's values.
    record.isOnline = true;
    record.instanceHandle = "kept";
    record.driverEventInfo[DriverType::DDS].someipEventInfo.port = 9;  // overwritten, both halves
    conv.GetDDSEventRegisterInfo(*e, record, true, "app1");

    // The index part of Speed[1] is cut off and the service name is put in front.
    EXPECT_EQ(record.shortName, "Svc/Speed");
    EXPECT_EQ(record.eventType, "Svc/Speed");
    EXPECT_EQ(record.serviceName, "Svc");
    EXPECT_EQ(record.appName, "app1");
    EXPECT_EQ(record.nodePid, getpid());
    EXPECT_EQ(record.dataType, "/pkg/Speed");
    // The event has no serialize config, so the type falls back to CM.
    EXPECT_EQ(record.serializeConfig.serializationType, SerializationType::CM);
    EXPECT_TRUE(record.isOnline);
    EXPECT_EQ(record.instanceHandle, "kept");
    ASSERT_EQ(record.driverEventInfo.size(), 1U);
    const auto& ev = record.driverEventInfo.at(DriverType::DDS);
    const auto& d = ev.ddsEventInfo;
    EXPECT_EQ(ev.someipEventInfo.port, 0U);
    EXPECT_EQ(static_cast<int>(ev.someipEventInfo.e2eConfig.e2eProfile), 255);
    EXPECT_EQ(d.serviceId, 0x1234);
    EXPECT_EQ(d.instanceId, 7);
    EXPECT_EQ(d.networkIP, "127.0.0.1");
    // The mask is not part of the event. The test expects the usual loopback mask, so it needs a
    // host set up that way.
    EXPECT_EQ(d.subnetMask, "255.0.0.0");
    EXPECT_EQ(d.topicName, "Topic");
    EXPECT_EQ(d.transportQos,
              (std::vector<TransportQos>{TransportQos::UDP, TransportQos::SHM, TransportQos::PCIE}));
    EXPECT_EQ(d.durabilityQos, tix::wardend::DurabilityQos::TRANSIENT_LOCAL);
    EXPECT_EQ(d.historyQos, tix::wardend::HistoryQos::KEEP_ALL);
    EXPECT_EQ(d.reliabilityKind, tix::wardend::ReliabilityKind::RELIABLE);
    EXPECT_EQ(d.instanceShortName, "/inst/pub");
    // Without the private payload flag the offset reads 2^32 - 1; the next test sets the flag and
    // gets its own 128.
    EXPECT_EQ(d.privatePayloadOffset, 4294967295ULL);
    EXPECT_EQ(d.discoveryMulticast, (std::vector<std::string>{"239.0.0.1", "239.0.0.2"}));
    EXPECT_EQ(d.ddsAttributes.size(), 2U);
    EXPECT_EQ(static_cast<int>(d.e2eConfig.e2eProfile), 255);
    EXPECT_TRUE(capture->Contains("Substr event type is Svc/Speed"));
    EXPECT_TRUE(capture->Contains("Register ddsAtrribute, atrribute type is a atrribute value is 1"));
    EXPECT_TRUE(capture->Contains("Unable to get E2E configuration"));
    // Ids are logged in decimal, so 0x1234 reads 4660, and NetSegment is the address combined with
    // the subnet mask.
    EXPECT_TRUE(
        capture->Contains("[Register dds event info][nodePid=" + std::to_string(getpid()) +
                          ", shortName=Svc/Speed, eventType=Svc/Speed, Type=/pkg/Speed, serviceId=4660, "
                          "instanceId=7, NetSegment=127.0.0.0, domainId=5, qosProfile=prof, topicName=Topic, "
                          "instanceShortName=/inst/pub, historyDepth=3, directProcess=0, fragSize=1024, "
                          "listSize=8, privatePayloadOffset=4294967295, durabilityQos=TRANSIENT_LOCAL, "
                          "historyQos=KEEP_ALL, transport=UDP|"));
    EXPECT_FALSE(capture->Contains(", E2E=true"));
}

TEST(TixWardendConfig, DdsEdgeCases) {
    TixWardendConfig conv;
    auto capture = LogManager::GetInstance().Capture();
    auto e = DdsEvent();
    // An empty service name must not leave a leading slash: the short name becomes Speed, not
    // /Speed.
    e->SetServiceName("");
    // A domain id of -1 is stored as 0 instead of wrapping round to a large number.
    e->SetDomainId(-1);
    // This address is from a range reserved for documentation, so the host should not have it. The
    // record is still made, with an empty mask and a logged message.
    e->SetNetwork({{"203.0.113.77", true}});
    auto serialize = std::make_shared<tix::common::ShmSerializeConfig>();
    e->SetSerializeConfig(serialize);
    e->SetPrivatePayloadFlag(true);
    e->SetPrivatePayloadOffset(128);
    auto e2e = std::make_shared<E2EXf_CMConfig>(E2E(E2EXf_Profile::PROFILE_5));
    e->SetE2EConfig(e2e);
    EventRegisterInfo record;
    conv.GetDDSEventRegisterInfo(*e, record, false, "app");
    const auto& d = record.driverEventInfo.at(DriverType::DDS).ddsEventInfo;
    EXPECT_EQ(record.shortName, "Speed");
    EXPECT_EQ(d.domainId, 0U);
    EXPECT_EQ(d.subnetMask, "");
    EXPECT_TRUE(capture->Contains("[NetProcess] failed to get subnetMask for ip:203.0.113.77"));
    EXPECT_EQ(d.instanceShortName, "");  // no user-side name
    EXPECT_EQ(record.serializeConfig.serializationType, SerializationType::ROS);
    EXPECT_EQ(d.privatePayloadOffset, 128U);
    EXPECT_EQ(d.e2eConfig.dataIdList, std::vector<std::uint32_t>{0x55});
    EXPECT_TRUE(capture->Contains(", E2E=true"));
    // The event shares this object, so the flag takes effect without setting the config again and
    // moves the type from ROS to CM.
    serialize->SetTypeFlag(true);
    conv.GetDDSEventRegisterInfo(*e, record, false, "app");
    EXPECT_EQ(record.serializeConfig.serializationType, SerializationType::CM);
}

TEST(TixWardendConfig, DshmTransportDependsOnRawBufferAndDirectProcess) {
    // Recognises just the data type DdsEvent() sets. This is the second way, besides the raw data
    // flag, to mark an event as raw.
    struct Helper : tix::cm::type::RawBufferHelper {
        bool IsBuffMsg(const std::string& t) const override { return t == "/pkg/Speed"; }
    };
    TixWardendConfig conv;
    struct Case {
        bool rawFlag;
        bool helper;
        bool direct;
        TransportQos expected;
    };
    // DSHM becomes DSHM_MBUF when the flag or the helper marks the data as raw and direct
    // processing is off. Direct processing wins over both, as the row with three times true shows.
    const Case cases[] = {{false, false, false, TransportQos::DSHM},
                          {true, false, false, TransportQos::DSHM_MBUF},
                          {false, true, false, TransportQos::DSHM_MBUF},
                          {true, true, true, TransportQos::DSHM},
                          {true, false, true, TransportQos::DSHM}};
    for (const auto& c : cases) {
        auto e = DdsEvent();
        e->SetTransportQos({dds::TransportQos::DSHM, dds::TransportQos::FSHM});
        e->SetRawDataFlag(c.rawFlag);
        e->SetDirectProcess(c.direct);
        if (c.helper) {
            e->SetRawBufferHelper(std::make_shared<Helper>());
        }
        const auto info = conv.ChangeDDSQosToWardendQos(*e);
        // FSHM must pass through unchanged in each case, since the raw data rule concerns only
        // DSHM.
        EXPECT_EQ(info.ddsEventInfo.transportQos, (std::vector<TransportQos>{c.expected, TransportQos::FSHM}))
            << c.rawFlag << c.helper << c.direct;
    }
}

TEST(TixWardendConfig, E2EConversionTable) {
    TixWardendConfig conv;
    auto capture = LogManager::GetInstance().Capture();
    const auto p22 = E2E(E2EXf_Profile::PROFILE_22);
    const auto info22 = conv.ChangeE2EInfoToTransportStruct(&p22);
    EXPECT_EQ(static_cast<int>(info22.e2eProfile), 22);
    // Profile 22 takes its ids from the list of 16, not from the single id 0x55.
    ASSERT_EQ(info22.dataIdList.size(), 16U);
    EXPECT_EQ(info22.dataIdList[15], 16U);
    EXPECT_EQ(info22.dataIdMode, tix::wardend::E2EDataIDMode::BOTH);
    EXPECT_EQ(info22.minDataLength, 8U);
    EXPECT_EQ(info22.maxDataLength, 64U);
    EXPECT_EQ(info22.dataLength, 16U);
    EXPECT_EQ(info22.maxDeltaCounter, 2U);
    EXPECT_EQ(info22.offset, 32U);
    EXPECT_TRUE(info22.enableCRCHardware);
    // The ids are joined with dots and the mode is logged as a number, 0 for BOTH.
    EXPECT_TRUE(capture->Contains(
        "Print E2E config info which register to wardend[e2eProfile=22, dataIdList=1.2.3.4.5."
        "6.7.8.9.10.11.12.13.14.15.16, disableE2ECheck=0, enableCRCHardware=1, "
        "minDataLength=8, maxDataLength=64, dataLength=16, maxDeltaCounter=2, "
        "dataIdMode=0, offset=32]"));
    // These profiles use the single id, hence a list of one, and keep their own number in the
    // record.
    for (auto profile : {E2EXf_Profile::PROFILE_4, E2EXf_Profile::PROFILE_6, E2EXf_Profile::PROFILE_7,
                         E2EXf_Profile::PROFILE_11, E2EXf_Profile::PROFILE_41, E2EXf_Profile::PROFILE_44}) {
        const auto c = E2E(profile);
        const auto info = conv.ChangeE2EInfoToTransportStruct(&c);
        EXPECT_EQ(static_cast<int>(info.e2eProfile), static_cast<int>(profile));
        EXPECT_EQ(info.dataIdList.size(), 1U);
    }
    // Drops the messages of the conversions above, so that the check for no output covers profile
    // 8 alone.
    capture->Clear();
    // A profile number the converter does not handle gives the default result: 255, no ids and
    // length 0, although the input carries an id and a minimum length of 8.
    auto p8 = E2E(static_cast<E2EXf_Profile>(8));
    const auto info8 = conv.ChangeE2EInfoToTransportStruct(&p8);
    EXPECT_EQ(static_cast<int>(info8.e2eProfile), 255);
    EXPECT_TRUE(info8.dataIdList.empty());
    EXPECT_EQ(info8.dataIdMode, tix::wardend::E2EDataIDMode::NIBBLE);
    EXPECT_EQ(info8.minDataLength, 0U);
    EXPECT_TRUE(capture->Texts().empty());
    auto alt = E2E(E2EXf_Profile::PROFILE_4);
    // ALT comes out as NIBBLE, the mode the default result has too, whereas BOTH is carried over.
    alt.dataIdMode = E2EXf_DataIDMode::ALT;
    EXPECT_EQ(conv.ChangeE2EInfoToTransportStruct(&alt).dataIdMode, tix::wardend::E2EDataIDMode::NIBBLE);
    const auto none = conv.ChangeE2EInfoToTransportStruct(nullptr);
    EXPECT_EQ(static_cast<int>(none.e2eProfile), 255);
    // A default record (profile 0) differs from the converters' default (255).
    EXPECT_EQ(static_cast<int>(tix::wardend::E2EConfigInfo{}.e2eProfile), 0);
}

namespace {
// The address and the network entry are separate inputs: the first ends up in networkIP, the
// second in someipNetwork. Neither a port nor any serialization is set, so tests can add them or
// check the fallbacks.
std::shared_ptr<someip::SomeipEventInfo> SomeipEvent() {
    auto e = std::make_shared<someip::SomeipEventInfo>();
    e->SetServiceName("Svc");
    e->SetShortName("Door");
    e->SetDataTypeName("/pkg/Door");
    e->SetServiceId(0x4321);
    EXPECT_TRUE(e->SetInstanceId("3"));
    e->SetAddress("127.0.0.1");
    e->SetNetwork({{"10.0.0.8", false}});
    e->SetEntityId(77);
    e->SetEventId(0x8001);
    // Given out of order; the record must list them as 1, 3, 5.
    e->SetEventGroups({5, 1, 3});
    e->SetMajorVersion(2);
    e->SetMinorVersion(9);
    e->SetReliable(true);
    e->SetGrantStr("consumer");
    e->SetSecondGrantStr("provider");
    e->SetThresholds({{2, 10}});
    auto peers = std::make_shared<someip::SomeipPeerConfig>();
    // The second unicast entry has no address and must not reach the record.
    peers->unicasts = {{"10.0.0.2", 3000, 3001}, {"", 1, 2}};
    peers->multicasts = {{4, "239.1.1.1", 30490}};
    e->SetPeerConfig(peers);
    return e;
}
}  // namespace

TEST(TixWardendConfig, SomeipEventRecord) {
    auto capture = LogManager::GetInstance().Capture();
    TixWardendConfig conv;
    auto e = SomeipEvent();
    auto leaf = std::make_shared<tix::common::SomeipSerializeConfig>();
    e->SetSerializeConfig(leaf);
    EventRegisterInfo record;
    conv.GetSOMEIPEventRegisterInfo(*e, record, false, "sub");
    const auto& s = record.driverEventInfo.at(DriverType::SOMEIP).someipEventInfo;
    EXPECT_EQ(record.shortName, "Svc/Door");
    EXPECT_EQ(s.eventGroupIds, (std::vector<std::uint16_t>{1, 3, 5}));
    EXPECT_TRUE(capture->Contains("Register someip group id is 1 3 5 "));
    EXPECT_EQ(s.networkIP, "127.0.0.1");
    EXPECT_EQ(s.subnetMask, "255.0.0.0");
    EXPECT_EQ(s.someipNetwork, "10.0.0.8");
    // No port was set on the event, so this is the value a consumer record gets by default.
    EXPECT_EQ(s.port, 51270U);
    EXPECT_EQ(s.majorVersion, 2U);
    EXPECT_EQ(s.iamResource, "consumer");
    EXPECT_EQ(s.serverIamResource, "provider");
    ASSERT_EQ(s.peerEndpoint.unicasts.size(), 1U);
    EXPECT_EQ(s.peerEndpoint.unicasts[0].reliable, 3000U);
    ASSERT_EQ(s.peerEndpoint.multicasts.size(), 1U);
    EXPECT_EQ(record.serializeConfig.serializationType, SerializationType::SOMEIP);
    // 46 is a tag of 4 bytes, 21 bytes for the default root and 21 for the configuration itself.
    // The tag is a little-endian number, 2 here and 3 for signal-based data.
    ASSERT_EQ(s.serializeData.size(), 46U);
    EXPECT_EQ(std::vector<std::uint8_t>(s.serializeData.begin(), s.serializeData.begin() + 4),
              (std::vector<std::uint8_t>{2, 0, 0, 0}));
    EXPECT_TRUE(s.pduConfig.pduName.empty());
    EXPECT_TRUE(capture->Contains(
        "[TixWardendConfig][Register someip event info][serviceId=17185, instanceId=3, "
        "ip=127.0.0.1, someipNetwork=10.0.0.8, eventId=32769, eventType=Svc/Door, "
        "dataType=/pkg/Door, instanceShortName=, nodepid=" +
        std::to_string(getpid()) + ", isEnableE2E=false, port=51270, serializeDataSize=46]"));
    EXPECT_TRUE(
        capture->Contains("[\nunicasts=[\n{ip=10.0.0.2, reliable=3000, unreliable=3001}\n], \nmulticasts=[\n"
                          "{groupId=4, ip=239.1.1.1, port=30490}\n], \nthresholds=[\n"
                          "{groupId=2, threshold=10}\n]"));

    EventRegisterInfo pubRecord;
    // A provider record takes the port set for that role and leaves the peer endpoints out,
    // although the event still holds them.
    e->SetPort(ServiceRole::PROVIDER, 30501);
    conv.GetSOMEIPEventRegisterInfo(*e, pubRecord, true, "pub");
    const auto& p = pubRecord.driverEventInfo.at(DriverType::SOMEIP).someipEventInfo;
    EXPECT_TRUE(p.peerEndpoint.unicasts.empty());
    EXPECT_TRUE(p.peerEndpoint.multicasts.empty());
    EXPECT_EQ(p.port, 30501U);
}

TEST(TixWardendConfig, SomeipSerializationChoice) {
    TixWardendConfig conv;
    auto signal = std::make_shared<tix::common::SignalSerializeConfig>();
    signal->SetName("PDU7");
    signal->SetLength(8);
    // The two signals differ in both flags, so each byte order and each signal kind is produced
    // once: a gives byte first and primitive, b gives byte last and array.
    signal->AddSignal({"a", false, false, 0, 8, 7});
    signal->AddSignal({"b", true, true, 8, 16, 1});
    auto notConfigured = std::make_shared<tix::common::SomeipSerializeConfig>();
    notConfigured->SetNotConfigured(true);

    auto e = SomeipEvent();
    // Truncation and length deviation come from the event, while the name and the signals come
    // from the signal configuration; the PDU record joins both.
    e->SetTruncationFlag(true);
    e->SetLengthDeviation(-3);
    // Pre-built bytes are kept as they are.
    e->SetSerializeData({9, 9});
    // Bytes and type are chosen separately: with bytes already present the config still sets the
    // type, SIGNAL_BASED for a signal config and SOMEIP for none.
    e->SetSerializeConfig(signal);
    auto r = conv.ChangeSomeipSerializeConfig(*e);
    EXPECT_EQ(r.first.someipEventInfo.serializeData, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(r.second, SerializationType::SIGNAL_BASED);
    e->SetSerializeConfig(nullptr);
    EXPECT_EQ(conv.ChangeSomeipSerializeConfig(*e).second, SerializationType::SOMEIP);

    // The bytes must be emptied here, or they would take the place of the generated ones below.
    // With neither bytes nor config the type is CM and nothing is written.
    e->SetSerializeData({});
    EXPECT_EQ(conv.ChangeSomeipSerializeConfig(*e).second, SerializationType::CM);
    EXPECT_TRUE(conv.ChangeSomeipSerializeConfig(*e).first.someipEventInfo.serializeData.empty());

    e->SetSerializeConfig(signal);
    r = conv.ChangeSomeipSerializeConfig(*e);
    EXPECT_EQ(r.second, SerializationType::SIGNAL_BASED);
    // Refers into r, so r must not be assigned again before the last use of bytes. The size check
    // that follows keeps the offset of 4 within range.
    const auto& bytes = r.first.someipEventInfo.serializeData;
    ASSERT_GT(bytes.size(), 4U);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{3, 0, 0, 0}));
    const auto pdu = conv.ChangePduConfigToWardendPduConfigInfo(signal, *e);
    EXPECT_EQ(pdu.pduName, "PDU7");
    EXPECT_TRUE(pdu.truncationEnabled);
    EXPECT_EQ(pdu.lengthDeviation, -3);
    ASSERT_EQ(pdu.isignals.size(), 2U);
    EXPECT_EQ(pdu.isignals[0].byteOrder, "mostSignificantByteFirst");
    EXPECT_EQ(pdu.isignals[0].signalKind, "primitive");
    EXPECT_EQ(pdu.isignals[1].byteOrder, "mostSignificantByteLast");
    EXPECT_EQ(pdu.isignals[1].signalKind, "array");
    EXPECT_EQ(pdu.isignals[1].signalLength, 16U);
    const auto pduBytes =
        tix::wardend::config::TixWardendSerializeHelper::ChangeS2SSerializeConfigToRawData(pdu);
    // Behind the tag come exactly the bytes of the PDU record built above, so a change to its
    // layout has to reach both paths.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()), pduBytes);
    // A configuration that is not signal-based gives a PDU record with an empty name.
    EXPECT_TRUE(conv.ChangePduConfigToWardendPduConfigInfo(notConfigured, *e).pduName.empty());

    // Being not configured is no error here: the type flag alone decides, ROS without it and CM
    // with it, as for the shared-memory config in the DDS test.
    e->SetSerializeConfig(notConfigured);
    EXPECT_EQ(conv.ChangeSomeipSerializeConfig(*e).second, SerializationType::ROS);
    notConfigured->SetTypeFlag(true);
    EXPECT_EQ(conv.ChangeSomeipSerializeConfig(*e).second, SerializationType::CM);
}
