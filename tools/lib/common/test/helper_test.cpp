// Attach configuration: what the runtime's store holds after Helper built it
// from a registration record.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/com/config/config_store.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"

using tix::Helper;
using Mode = tix::com::TransportMode;
namespace w = tix::wardend;
namespace cfg = tix::com::config;
namespace lg = ara::vandu::common::log;

namespace {

// nodename is copied into the returned string before u leaves scope. If uname fails the host part
// is empty, and the names built from it still have the underscore and the process id.
std::string Host() {
    struct utsname u {};
    return uname(&u) == 0 ? u.nodename : "";
}

// What "/tixevent/echo/" plus this process gives.
std::string EchoPrefix() {
    // On host h with process id 42 this gives "/tixevent/echo/h_42/". The trailing slash belongs
    // to the prefix, so an event typed without brackets is expected to end in a slash.
    return "/tixevent/echo/" + Host() + "_" + std::to_string(getpid()) + "/";
}

// The single data id is what tells the parts of a record apart in the checks: each caller passes
// its own number (77, 5, 11, 12) and reads it back through GetDataId.
w::E2EConfigInfo Profile4(std::uint32_t dataId) {
    w::E2EConfigInfo e;
    e.e2eProfile = static_cast<w::E2EProfile>(4);
    e.dataIdList = {dataId};
    e.maxDeltaCounter = 9;
    return e;
}

// Profile 255 stands for an unprotected part: the tests expect a null E2E config for it, not a
// config with an unknown profile.
w::E2EConfigInfo NoE2E() {
    w::E2EConfigInfo e;
    e.e2eProfile = static_cast<w::E2EProfile>(255);
    return e;
}

// The raw-data DDS event of the demonstration: [UDP, DSHM(MBUF)], private
// payload offset 64, E2E profile 4, publisher at 127.0.0.5/8.
w::EventRegisterInfo DdsRecord() {
    // Every call builds a fresh record, so a test can change one setting without touching the
    // others. Indexing driverEventInfo creates the DDS entry, and d refers to that entry inside r,
    // so the assignments below land in the returned record.
    w::EventRegisterInfo r;
    r.shortName = "topic";
    r.appName = "pubApp[" + Host() + "]";
    r.dataType = "pkg::Image";
    r.domainName = "RUD";
    r.serializeConfig.serializationType = w::SerializationType::CM;
    w::DDSEventInfo& d = r.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = 300;
    d.instanceId = 12;
    d.networkIP = "127.0.0.5";
    d.subnetMask = "255.0.0.0";
    d.domainId = 7;
    d.topicName = "rt/image";
    // DSHM_MBUF is the kind that makes this a raw-data event. It reads back as Mode::DSHM, while
    // plain DSHM in the later table leaves the raw-data flag false.
    d.transportQos = {w::TransportQos::UDP, w::TransportQos::DSHM_MBUF};
    d.fragSize = 1024;
    d.listSize = 16;
    d.poolSize = 4096;
    d.e2eConfig = Profile4(77);
    d.reliabilityKind = w::ReliabilityKind::RELIABLE;
    d.hugePage = true;
    d.iamInfo = true;
    d.iamResource = "grant";
    d.serviceGrant = "serviceGrant";
    d.privatePayloadOffset = 64;
    d.discoveryMulticast = {"239.255.0.1"};
    return r;
}

// The lists hold entries that must be dropped or merged as well as ones that must survive, so
// SomeipEvent can check the filtering with one attach.
w::EventRegisterInfo SomeipRecord() {
    w::EventRegisterInfo r;
    r.shortName = "status";
    r.appName = "srvApp[h]";
    r.dataType = "pkg::Status";
    r.serializeConfig.serializationType = w::SerializationType::SOMEIP;
    w::SomeipEventInfo& s = r.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    s.serviceId = 0x1234;
    s.instanceId = 2;
    s.someipNetwork = "net0";
    s.eventId = 0x8001;
    // Given out of order on purpose of the check: the config returns a set, so {2, 1} reads back
    // as {1, 2}. These ids also decide which multicast and threshold entries below count.
    s.eventGroupIds = {2, 1};
    s.majorVersion = 0x0103;  // only the low 8 bits are a version
    s.minorVersion = 7;
    s.isReliable = true;
    s.e2eConfig = Profile4(5);
    // The zero in the middle must not end the data. All five bytes are expected back, with a
    // logged configSize of 5.
    s.serializeData = {1, 2, 3, 0, 5};
    s.iamInfo = true;
    s.iamResource = "evGrant";
    s.serviceGrant = "svcGrant";
    s.peerEndpoint.unicasts = {{"10.1.0.2", 30501, 30502}};
    s.peerEndpoint.multicasts = {
        {1, "239.1.1.1", 40001},
        {1, "239.9.9.9", 40009},  // a second entry of group 1: the first wins
        {2, "239.1.1.2", 65535},  // no port
        {3, "239.1.1.3", 40003},  // group of another event
    };
    // Group 3 has a threshold and a multicast address, but it isn't in eventGroupIds, so it must
    // not reach the service config.
    s.thresholds = {{1, 3}, {2, 4}, {3, 9}};
    return r;
}

// The config store and the log manager are reached through static calls and shared by all tests in
// the process. The fixture empties the store around each test and gives it a capture of its own,
// so no test depends on another's leftovers.
class HelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tix::TixLog::InitLog();
        cfg::Config::Clear();
        cap_ = lg::LogManager::GetInstance().Capture();
    }
    // The sink is detached here because the log manager outlives the fixture; without this it
    // would go on using a capture that belongs to a finished test.
    void TearDown() override {
        lg::LogManager::GetInstance().SetSink(nullptr);
        cfg::Config::Clear();
    }
    static Helper::RegisterOptions Options(const std::string& name) {
        Helper::RegisterOptions o;
        o.eventName = name;
        o.instancePrefix = "/tixevent/echo/";
        return o;
    }
    // Attaches a record over DDS and returns what the store then holds under the name. An empty
    // ddsNet leaves the choice of network to the record's address and mask. The caller must not
    // already hold modifyConfigMutex_, since a std::mutex can't be locked twice by one thread.
    std::shared_ptr<cfg::DDSEventConfig> AttachDds(const w::EventRegisterInfo& r,
                                                   const std::string& name = "topic[inst][12]",
                                                   const std::string& ddsNet = "") {
        auto o = Options(name);
        o.ddsNet = ddsNet;
        // The lock covers both the attach and the lookup, so the config returned is the one this
        // call stored, even if another user of the mutex changes the store.
        std::lock_guard<std::mutex> lock(tix::TixCommon::modifyConfigMutex_);
        Helper::AddConfig(true, o, r);
        return cfg::Config::GetDDSEventConfig(name);
    }
    std::shared_ptr<lg::CaptureSink> cap_;
};

// The last bracket pair is the uuid and the pair before it the suffix, and the instance name joins
// them in reverse: "topic[inst][12]" gives the prefix, then "12", then "/inst". A suffix that
// starts with a slash doesn't get a second one, and nested brackets are matched as pairs, so
// "a[b[c]][5]" keeps "b[c]" whole.
TEST_F(HelperTest, InstanceNames) {
    const std::string base = EchoPrefix();
    struct Row {
        const char* eventName;
        std::string want;   // empty: refused
        const char* error;  // error line of a refusal
    };
    const std::vector<Row> rows = {
        {"topic[inst][12]", base + "12/inst", nullptr},
        {"topic[12]", base + "12", nullptr},
        {"topic", base, nullptr},
        {"topic[/abs][3]", base + "3/abs", nullptr},
        {"a[b[c]][5]", base + "5/b[c]", nullptr},
        {"a[x_*/Y9][5]", base + "5/x_*/Y9", nullptr},
        // Nothing balances the final "]": no suffix.
        {"topic]", base, nullptr},
        {"topic][4]", base + "4", nullptr},
        // Typed text that may not become part of an instance name.
        {"topic[../../dev/shm/x][1]", "", "[Helper][Invalid characters in event name suffix]"},
        {"topic[in st][1]", "", "[Helper][Invalid characters in event name suffix]"},
        {"topic[inst][1;x]", "", "[Helper][Invalid uuid in event name]"},
        {"topic[inst][../1]", "", "[Helper][Invalid uuid in event name]"},
        {"[12]", "", "Event name length 0 should not be 0 or greater than 5000."},
        {"", "", "Event name length 0 should not be 0 or greater than 5000."},
    };
    // Several refusals share the same error text, so the capture is emptied for each row;
    // otherwise an earlier row's line could satisfy a later check.
    for (const auto& r : rows) {
        cap_->Clear();
        EXPECT_EQ(Helper::GetInstanceName(r.eventName, "/tixevent/echo/"), r.want) << r.eventName;
        if (r.error != nullptr) {
            EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, r.error)) << r.eventName;
        }
    }
    // The limit applies to the name in front of the brackets: the error reports 5001, not the 5004
    // characters of the whole string.
    const std::string longName(5001, 'n');
    EXPECT_EQ(Helper::GetInstanceName(longName + "[1]", "/p/"), "");
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "Event name length 5001 should not be 0 or greater than 5000."));
    // The upper bound is inclusive: 5000 characters pass although the string with "[1]" is 5003
    // long. The long name itself doesn't appear in the result, which holds the prefix, host,
    // process id and uuid.
    EXPECT_EQ(Helper::GetInstanceName(std::string(5000, 'n') + "[1]", "/p/"),
              "/p/" + Host() + "_" + std::to_string(getpid()) + "/1");
}

TEST_F(HelperTest, DdsEventWithRawData) {
    auto c = AttachDds(DdsRecord());
    // An assertion that ends the test, because the checks below dereference c.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetName(), "topic[inst][12]");
    EXPECT_EQ(c->GetInstanceShortName(), EchoPrefix() + "12/inst");
    EXPECT_EQ(c->GetServiceId(), 300);
    EXPECT_EQ(c->GetInstanceId(), 12);
    EXPECT_EQ(c->GetEventTopicName(), "rt/image");
    EXPECT_EQ(c->GetDomainId(), 7);
    EXPECT_EQ(c->GetDataTypeName(), "pkg::Image");
    EXPECT_EQ(c->GetSerializationType(), tix::com::SerializationType::CM);
    EXPECT_TRUE(c->GetIamInfo());
    EXPECT_EQ(c->GetGrantStr(), "grant");
    EXPECT_EQ(c->GetServiceGrantStr(), "serviceGrant");
    EXPECT_FALSE(c->IsField());
    // Raw data: the record's kinds as they are, without the client decision.
    EXPECT_TRUE(c->GetDPRawDataFlag());
    EXPECT_EQ(c->GetTransportMode(), (std::set<Mode>{Mode::UDP, Mode::DSHM}));
    // The role stays 0 and neither of the two log lines of the client decision appears, which
    // shows that the raw-data path went round it and didn't merely reach the same modes.
    EXPECT_EQ(c->GetTransportRole(), 0);
    EXPECT_FALSE(cap_->Contains("Get the client qos"));
    EXPECT_FALSE(cap_->Contains("Transport qos is UDP."));
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kDebug, "Is using raw data for topic[inst][12]"));
    EXPECT_TRUE(cap_->Contains("TransportQos DSHM with rawdata."));
    auto helper = c->GetRawBufferHelper();
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->GetPrivatePayloadOffset(), 64u);
    // The type name has nothing to do with the record's "pkg::Image": with raw data the helper
    // accepts any type as a buffer message.
    EXPECT_TRUE(helper->IsBuffMsg("any::Type"));
    // E2E profile 4 with its single data id.
    ASSERT_NE(c->GetE2EConfig(), nullptr);
    EXPECT_EQ(c->GetE2EConfig()->GetProfile(), cfg::E2EProfile::PROFILE_4);
    EXPECT_EQ(c->GetE2EConfig()->GetDataId(), 77u);
    EXPECT_EQ(c->GetE2EConfig()->GetMaxDeltaCounter(), 9u);
    EXPECT_EQ(c->GetReliabilityKind(), 1);
    // The record sets no schedule mode, so the 1 comes from the attach or from the config's own
    // default.
    EXPECT_EQ(c->GetScheduleMode(), 1);
    EXPECT_TRUE(c->GetWriterQos().GetHugePage());
    EXPECT_EQ(c->GetParticipantQos().GetDiscoveryQos().GetDiscoveryMulticastAddr(),
              std::vector<std::string>{"239.255.0.1"});
    EXPECT_TRUE(cap_->Contains("[SetDDSReaderQosInfo][DDS discovery multicast addr=239.255.0.1]"));
    // The publisher's segment 127.0.0.0 is found on loopback.
    EXPECT_EQ(c->GetNetwork(), "127.0.0.1");
    EXPECT_TRUE(cap_->Contains("networkIP: 127.0.0.1"));
    EXPECT_TRUE(cap_->Contains("instanceShortName: " + EchoPrefix() + "12/inst"));
    EXPECT_TRUE(cap_->Contains("registerOptions.eventName: topic[inst][12]"));
    EXPECT_TRUE(cap_->Contains("reliabilityKind: 1"));
}

TEST_F(HelperTest, DdsPayloadOffsetModesAndSizes) {
    // 0xFFFFFFFF: not in data-plane buffers; any other value, 0 too, gets a helper.
    for (const std::uint64_t offset : {std::uint64_t{0xFFFFFFFFU}, std::uint64_t{0}}) {
        auto r = DdsRecord();
        r.driverEventInfo[w::DriverType::DDS].ddsEventInfo.privatePayloadOffset = offset;
        // Both passes use the default name and the store isn't cleared in between, so the second
        // attach has to replace the first config for its checks to hold.
        auto c = AttachDds(r);
        ASSERT_NE(c, nullptr);
        if (offset == 0xFFFFFFFFU) {
            EXPECT_EQ(c->GetRawBufferHelper(), nullptr);
        } else {
            ASSERT_NE(c->GetRawBufferHelper(), nullptr);
            EXPECT_EQ(c->GetRawBufferHelper()->GetPrivatePayloadOffset(), 0u);
        }
    }

    // fragAndList and pool say which sizes apply. They follow the modes that result, not the kinds
    // offered: fragment and list sizes go with SHM or PCIE, the pool size with FSHM. So {SHM,
    // PCIE}, which yields no mode, has no sizes either, while {FSHM, PCIE} has all three.
    struct Row {
        std::vector<w::TransportQos> kinds;
        bool direct;
        std::set<Mode> modes;
        bool fragAndList;
        bool pool;
    };
    using Q = w::TransportQos;
    const std::vector<Row> rows = {
        {{Q::UDP}, false, {Mode::UDP}, false, false},
        {{Q::SHM}, false, {Mode::SHM}, true, false},
        {{Q::FSHM}, false, {Mode::FSHM}, false, true},
        {{Q::FSHM, Q::PCIE}, false, {Mode::FSHM, Mode::PCIE}, true, true},
        {{Q::SHM, Q::PCIE}, false, {}, false, false},
        // The client decision gives UDP alone; direct processing takes every offered kind.
        {{Q::UDP, Q::DSHM}, false, {Mode::UDP}, false, false},
        {{Q::UDP, Q::DSHM}, true, {Mode::UDP, Mode::DSHM}, false, false},
        {{Q::UDP, Q::SHM}, true, {Mode::UDP, Mode::SHM}, true, false},
    };
    for (const auto& row : rows) {
        // The size checks also expect lines to be absent, so a "fragSize: 1024" left from an
        // earlier row would make a later one fail.
        cap_->Clear();
        auto r = DdsRecord();
        auto& d = r.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
        d.transportQos = row.kinds;
        d.directProcess = row.direct;
        auto c = AttachDds(r);
        ASSERT_NE(c, nullptr);
        // No row offers DSHM_MBUF, so the event isn't raw data even though the record still
        // carries a payload offset of 64.
        EXPECT_FALSE(c->GetDPRawDataFlag());
        EXPECT_EQ(c->GetDirectProcessFlag(), row.direct);
        EXPECT_EQ(c->GetTransportMode(), row.modes) << row.kinds.size() << " kinds, direct " << row.direct;
        EXPECT_EQ(cap_->Contains("fragSize: 1024"), row.fragAndList);
        EXPECT_EQ(cap_->Contains("listSize: 16"), row.fragAndList);
        EXPECT_EQ(cap_->Contains("poolSize:4096"), row.pool);
        // A pool size that doesn't apply is stored as 0 and not as the 4096 of the record.
        EXPECT_EQ(c->GetPoolSize(), row.pool ? 4096u : 0u);
    }
}

TEST_F(HelperTest, DdsNetworkAndMulticast) {
    // A given address wins.
    auto c = AttachDds(DdsRecord(), "given", "192.0.2.10");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetNetwork(), "192.0.2.10");
    EXPECT_TRUE(cap_->Contains("ddsNet: 192.0.2.10"));

    // No local address in the publisher's segment: the runtime's default.
    auto r = DdsRecord();
    auto& d = r.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.networkIP = "203.0.113.7";
    d.subnetMask = "255.255.255.0";
    d.udpMulticastAddr = "239.0.0.9";
    d.isFSHMMulticast = true;
    d.fshmMulticastAddr = "239.0.0.10";
    d.discoveryMulticast = {};
    c = AttachDds(r, "far");
    ASSERT_NE(c, nullptr);
    // An empty network isn't a failed attach: the config is stored, and only a warning tells that
    // the default address will be used.
    EXPECT_EQ(c->GetNetwork(), "");
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn,
                               "[DDSConfig] Cannot find available ip from OS, networkSegment=203.0.113.0, "
                               "using dds default ip."));
    EXPECT_EQ(c->GetReaderQos().GetUdpMulticastAddr(), "239.0.0.9");
    EXPECT_EQ(c->GetFSHMMulticastAddr(), "239.0.0.10");
    EXPECT_TRUE(cap_->Contains("[DDSConfig][fshmMulticastAddr_=239.0.0.10]"));

    // Discovery addresses: one is named, none or several are "illegal"; all are handed on.
    for (const std::vector<std::string>& list :
         {std::vector<std::string>{}, std::vector<std::string>{"239.1.0.1", "239.1.0.2"}}) {
        // The attach of "far" had an empty discovery list too, so its "illegal" line must be gone
        // before the loop looks for its own.
        cap_->Clear();
        auto rr = DdsRecord();
        rr.driverEventInfo[w::DriverType::DDS].ddsEventInfo.discoveryMulticast = list;
        c = AttachDds(rr, "disc");
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(cap_->Contains("[SetDDSReaderQosInfo][DDS discovery multicast addr=illegal]"));
        // "illegal" is just the logged text; the config keeps the list as given, whether it is
        // empty or has two addresses.
        EXPECT_EQ(c->GetParticipantQos().GetDiscoveryQos().GetDiscoveryMulticastAddr(), list);
    }
}

TEST_F(HelperTest, SomeipEvent) {
    auto o = Options("status[7]");
    Helper::AddConfig(false, o, SomeipRecord());
    auto e = cfg::Config::GetSOMEIPEventConfig("status[7]");
    // The service has its own entry, found by service id, instance id and network and not by the
    // event's name.
    auto s = cfg::Config::GetSOMEIPServiceConfig(0x1234, 2, "net0");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(s, nullptr);
    // 0x8001 is 32769; without the top bit 1 remains. Both numbers are logged, before and after.
    EXPECT_EQ(e->GetEventId(), 0x0001);  // top bit cleared (not signal-based)
    EXPECT_TRUE(cap_->Contains("Original eventId_: 32769"));
    EXPECT_TRUE(cap_->Contains("Actual eventId_: 1"));
    EXPECT_FALSE(e->IsField());
    EXPECT_EQ(e->GetNetwork(), "net0");
    EXPECT_EQ(e->GetDataTypeName(), "pkg::Status");
    EXPECT_EQ(e->GetInstanceShortName(), EchoPrefix() + "7");
    EXPECT_EQ(e->GetEventGroups(), (std::set<std::uint16_t>{1, 2}));
    // The transport mode here is a number: 0 for a reliable event over TCP, 1 for an unreliable
    // one over UDP.
    EXPECT_EQ(e->GetTransportMode(), 0);  // reliable: TCP
    ASSERT_NE(e->GetE2EConfig(), nullptr);
    EXPECT_EQ(e->GetE2EConfig()->GetDataId(), 5u);
    EXPECT_TRUE(e->GetIamInfo());
    EXPECT_EQ(e->GetGrantStr(), "evGrant");
    EXPECT_EQ(e->GetServiceGrantStr(), "svcGrant");
    ASSERT_NE(e->GetSomeipSerializeConfig(), nullptr);
    EXPECT_EQ(e->GetSomeipSerializeConfig()->GetRawData(), (std::vector<std::uint8_t>{1, 2, 3, 0, 5}));
    EXPECT_TRUE(cap_->Contains("[SOMEIPConfig][configSize=5]"));

    // The low 8 bits of 0x0103 are 3.
    EXPECT_EQ(s->GetMajorVersion(), 3);
    EXPECT_EQ(s->GetMinorVersion(), 7u);
    EXPECT_FALSE(s->GetSignal());
    ASSERT_EQ(s->GetRemoteConfig().size(), 1u);
    EXPECT_EQ(s->GetRemoteConfig()[0].GetIp(), "10.1.0.2");
    EXPECT_EQ(s->GetRemoteConfig()[0].GetTcpPort(), 30501);
    EXPECT_EQ(s->GetRemoteConfig()[0].GetUdpPort(), 30502);
    // Groups of the event that have a threshold; group 3 belongs to another event.
    const auto& groups = s->GetEventGroupConfigs();
    // Groups 1 and 2 are in the event's list and have thresholds. Exactly these two must remain,
    // and the at() calls below rely on them being there.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at(1).GetMulticastIpAddress(), "239.1.1.1");
    EXPECT_EQ(groups.at(1).GetMulticastPort(), 40001);
    EXPECT_EQ(groups.at(1).GetMulticastThreshold(), 3);
    EXPECT_EQ(groups.at(2).GetMulticastIpAddress(), "239.1.1.2");
    EXPECT_EQ(groups.at(2).GetMulticastPort(), 0);  // 65535: none
    EXPECT_EQ(groups.at(2).GetMulticastThreshold(), 4);
    EXPECT_TRUE(cap_->Contains("isReliable_: true"));
    EXPECT_TRUE(cap_->Contains("instanceShortName: " + EchoPrefix() + "7"));
}

TEST_F(HelperTest, SomeipEventIdsSerializationAndPeers) {
    using S = w::SerializationType;
    // Two separate rules are in the table: only the signal-based type keeps the top bit of the
    // event id, while both it and SOMEIP carry the serialization bytes. ROS and CM get none,
    // although the record has them.
    struct Row {
        S type;
        std::uint16_t eventId;
        bool rawConfig;
        bool signal;
    };
    for (const Row& row : std::vector<Row>{{S::ROS, 0x0001, false, false},
                                           {S::CM, 0x0001, false, false},
                                           {S::SIGNAL_BASED, 0x8001, true, true},
                                           {S::SOMEIP, 0x0001, true, false}}) {
        // Every row stores its service under the same ids and network, so without clearing, the
        // signal flag read back could be that of an earlier row.
        cfg::Config::Clear();
        auto r = SomeipRecord();
        r.serializeConfig.serializationType = row.type;
        Helper::AddConfig(false, Options("ev"), r);
        auto e = cfg::Config::GetSOMEIPEventConfig("ev");
        auto s = cfg::Config::GetSOMEIPServiceConfig(0x1234, 2, "net0");
        ASSERT_NE(e, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(e->GetEventId(), row.eventId) << static_cast<int>(row.type);
        EXPECT_EQ(e->GetSomeipSerializeConfig() != nullptr, row.rawConfig) << static_cast<int>(row.type);
        EXPECT_EQ(s->GetSignal(), row.signal);
    }

    // A given network wins over the record's; an unreliable event is UDP;
    // without unicasts or thresholds the service gets no peers.
    cfg::Config::Clear();
    auto r = SomeipRecord();
    auto& s = r.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    s.isReliable = false;
    s.e2eConfig = NoE2E();
    s.peerEndpoint.unicasts.clear();
    s.thresholds.clear();
    auto o = Options("ev");
    o.someipNet = "net1";
    Helper::AddConfig(false, o, r);
    auto e = cfg::Config::GetSOMEIPEventConfig("ev");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetNetwork(), "net1");
    EXPECT_EQ(e->GetTransportMode(), 1);
    EXPECT_EQ(e->GetE2EConfig(), nullptr);
    // The service must be filed under the given network only. This check needs the Clear above,
    // since the rows before it stored a service under "net0".
    EXPECT_EQ(cfg::Config::GetSOMEIPServiceConfig(0x1234, 2, "net0"), nullptr);
    auto service = cfg::Config::GetSOMEIPServiceConfig(0x1234, 2, "net1");
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->GetRemoteConfig().empty());
    EXPECT_TRUE(service->GetEventGroupConfigs().empty());
    // The log shows both the network asked for and the one in the record, even though only the
    // first is used.
    EXPECT_TRUE(cap_->Contains("someipNet: net1"));
    EXPECT_TRUE(cap_->Contains("someipNetwork: net0"));
    EXPECT_TRUE(cap_->Contains("isReliable_: false"));
}

// Both bindings in one record: each attach reads its own half.
TEST_F(HelperTest, RecordWithBothBindingsAndRecordsWithoutOne) {
    // The SOME/IP half is copied into a DDS record, whose own shortName and type stay. Both
    // attaches use the name "both", which works because DDS and SOME/IP events are looked up
    // separately.
    auto r = DdsRecord();
    r.driverEventInfo[w::DriverType::SOMEIP] = SomeipRecord().driverEventInfo[w::DriverType::SOMEIP];
    Helper::AddConfig(false, Options("both"), r);
    auto e = cfg::Config::GetSOMEIPEventConfig("both");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetServiceId(), 0x1234);
    EXPECT_EQ(e->GetNetwork(), "net0");
    auto c = AttachDds(r, "both");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetEventTopicName(), "rt/image");

    // A record without the requested binding stores nothing and logs an error. The error names the
    // record's own shortName, "status", and not the event name from the options.
    Helper::AddConfig(true, Options("someipOnly"), SomeipRecord());
    EXPECT_EQ(cfg::Config::GetDDSEventConfig("someipOnly"), nullptr);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[Helper][Record has no DDS binding][eventName=status]"));
    Helper::AddConfig(false, Options("ddsOnly"), DdsRecord());
    EXPECT_EQ(cfg::Config::GetSOMEIPEventConfig("ddsOnly"), nullptr);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[Helper][Record has no SOME/IP binding][eventName=topic]"));
}

// The flags only set hasNotify, hasGetter and hasSetter; the details of all three parts are always
// filled in. A part that must be missing thus has valid data, and it is the flag alone that keeps
// it out.
w::FieldRegisterInfo FieldRecord(bool notify, bool getter, bool setter) {
    w::FieldRegisterInfo r;
    r.appName = "srv[h]";
    r.fieldName = "speed";
    r.dataType = "pkg::Speed";
    r.serializeConfig.serializationType = w::SerializationType::SOMEIP;
    w::SomeipFieldInfo& p = r.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo;
    p.serviceId = 0x4000;
    p.instanceId = 3;
    p.someipNetwork = "fnet";
    p.majorVersion = 0x0102;
    p.minorVersion = 9;
    p.iamInfo = true;
    p.serviceGrant = "svc";
    p.hasNotify = notify;
    p.hasGetter = getter;
    p.hasSetter = setter;
    p.notifyInfo.eventId = 0x8005;
    p.notifyInfo.eventGroupIds = {4};
    p.notifyInfo.iamResource = "nGrant";
    p.notifyInfo.isReliable = false;
    p.notifyInfo.e2eConfig = Profile4(11);
    p.getterInfo.methodId = 0x8006;  // method ids are used as they are
    p.getterInfo.iamResource = "gGrant";
    p.getterInfo.isReliable = true;
    p.getterInfo.e2eConfig = NoE2E();
    p.setterInfo.methodId = 0x0007;
    p.setterInfo.iamResource = "sGrant";
    p.setterInfo.isReliable = false;
    p.setterInfo.e2eConfig = Profile4(12);
    return r;
}

// The register type selects the parts to attach: 0 the notifier, 1 the setter, 2 the getter, 3 all
// of them. The record offers every part, so only the type can make one absent. The service config
// must be there in each case.
TEST_F(HelperTest, SomeipFieldParts) {
    struct Row {
        tix::FieldRegisterType type;
        bool notify, getter, setter;
    };
    for (const Row& row : std::vector<Row>{{0, true, false, false},
                                           {1, false, false, true},
                                           {2, false, true, false},
                                           {3, true, true, true}}) {
        // Store and capture are emptied at the start of a row and not at its end. The checks after
        // the loop read what the last row left, so the row of type 3 has to stay last.
        cfg::Config::Clear();
        cap_->Clear();
        auto o = Options("speed[9]");
        o.instancePrefix = "/tixfield/echo/";
        o.registerType = row.type;
        Helper::AddSOMEIPConfig(o, FieldRecord(true, true, true));
        auto f = cfg::Config::GetSOMEIPFieldConfig("speed[9]");
        ASSERT_NE(f, nullptr) << row.type;
        EXPECT_EQ(f->GetNotifyConfig() != nullptr, row.notify) << row.type;
        EXPECT_EQ(f->GetGetterConfig() != nullptr, row.getter) << row.type;
        EXPECT_EQ(f->GetSetterConfig() != nullptr, row.setter) << row.type;
        auto s = f->GetServiceConfig();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetServiceId(), 0x4000);
        EXPECT_EQ(s->GetMajorVersion(), 2);
        EXPECT_EQ(s->GetMinorVersion(), 9u);
        EXPECT_EQ(s->GetNetwork(), "fnet");
        EXPECT_EQ(s->GetSomeipdCheckType(), 0);
    }
    // Type 3 attaches all three, notifier first.
    const auto texts = cap_->Texts();
    // Gives the index of the first captured line with the fragment, or the number of lines if
    // there is none, so that two positions can be compared to check the order of logging.
    auto at = [&](const std::string& fragment) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find(fragment) != std::string::npos) {
                return i;
            }
        }
        return texts.size();
    };
    // The ids in decimal: 0x8005 is 32773 for the notifier, 0x8006 is 32774 for the getter, and
    // the setter has 7. The order is notifier, getter, setter.
    EXPECT_LT(at("[RegisterNotify][original eventID:32773]"), at("methodId_: 32774"));
    EXPECT_LT(at("methodId_: 32774"), at("methodId_: 7"));

    // "speed[9]" has a uuid but no suffix, so the instance name ends at the 9. All parts of the
    // field share it.
    const std::string instance = "/tixfield/echo/" + Host() + "_" + std::to_string(getpid()) + "/9";
    auto f = cfg::Config::GetSOMEIPFieldConfig("speed[9]");
    auto n = f->GetNotifyConfig();
    // The parts carry the record's fieldName, while the field itself is stored under the full
    // typed name "speed[9]".
    EXPECT_EQ(n->GetName(), "speed");
    EXPECT_TRUE(n->IsField());
    // The notifier's id loses its top bit as an event's does, 0x8005 to 5, while the getter below
    // keeps 0x8006 unchanged.
    EXPECT_EQ(n->GetEventId(), 0x0005);
    EXPECT_TRUE(cap_->Contains("[RegisterNotify][actual eventID:5]"));
    EXPECT_EQ(n->GetEventGroups(), std::set<std::uint16_t>{4});
    EXPECT_EQ(n->GetInstanceShortName(), instance);
    EXPECT_EQ(n->GetDataTypeName(), "pkg::Speed");
    EXPECT_EQ(n->GetGrantStr(), "nGrant");
    EXPECT_EQ(n->GetServiceGrantStr(), "svc");
    EXPECT_EQ(n->GetTransportMode(), 1);
    EXPECT_EQ(n->GetNetwork(), "");  // the notifier uses its service's
    // Unlike a plain SOMEIP event, the notifier gets no serialization config of its own here.
    EXPECT_EQ(n->GetSomeipSerializeConfig(), nullptr);
    ASSERT_NE(n->GetE2EConfig(), nullptr);
    EXPECT_EQ(n->GetE2EConfig()->GetDataId(), 11u);
    auto g = f->GetGetterConfig();
    EXPECT_EQ(g->GetName(), "speed");
    EXPECT_EQ(g->GetMethodId(), 0x8006);
    EXPECT_EQ(g->GetTransportMode(), 0);
    EXPECT_EQ(g->GetE2EConfig(), nullptr);
    EXPECT_EQ(g->GetGrantStr(), "gGrant");
    EXPECT_EQ(g->GetInstanceShortName(), instance);
    auto s = f->GetSetterConfig();
    EXPECT_EQ(s->GetMethodId(), 7);
    EXPECT_EQ(s->GetTransportMode(), 1);
    EXPECT_EQ(s->GetGrantStr(), "sGrant");
    EXPECT_TRUE(s->GetIamInfo());
    // Both lines must appear in one attach: the notifier and setter have profile 4, the getter has
    // none.
    EXPECT_TRUE(cap_->Contains("isEnableE2E: True"));
    EXPECT_TRUE(cap_->Contains("isEnableE2E: False"));
    EXPECT_TRUE(cap_->Contains("transportMode_: TCP"));
    EXPECT_TRUE(cap_->Contains("someipNetwork: fnet"));
}

TEST_F(HelperTest, SomeipFieldEdgeCases) {
    // A part the field lacks is not attached; the field is still registered.
    Helper::AddSOMEIPConfig(Options("noNotify"), FieldRecord(false, true, true));
    auto o = Options("noNotify");
    // Type 0 asks for the notifier alone, which this field lacks. The getter and setter exist but
    // weren't asked for, so no part is attached and only the service config remains. The name was
    // already registered above; the checks read the state after this second call.
    o.registerType = 0;
    Helper::AddSOMEIPConfig(o, FieldRecord(false, true, true));
    auto f = cfg::Config::GetSOMEIPFieldConfig("noNotify");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetNotifyConfig(), nullptr);
    EXPECT_EQ(f->GetGetterConfig(), nullptr);
    EXPECT_EQ(f->GetSetterConfig(), nullptr);
    ASSERT_NE(f->GetServiceConfig(), nullptr);

    // Signal-based: the notifier keeps the top bit; a given network wins.
    auto r = FieldRecord(true, false, false);
    r.serializeConfig.serializationType = w::SerializationType::SIGNAL_BASED;
    o = Options("sig");
    o.someipNet = "other";
    Helper::AddSOMEIPConfig(o, r);
    f = cfg::Config::GetSOMEIPFieldConfig("sig");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->GetNotifyConfig(), nullptr);
    EXPECT_EQ(f->GetNotifyConfig()->GetEventId(), 0x8005);
    EXPECT_EQ(f->GetServiceConfig()->GetNetwork(), "other");

    // A record without a SOME/IP part registers nothing.
    w::FieldRegisterInfo dds;
    dds.fieldName = "ddsField";
    // The bare index expression creates an empty DDS entry, so the record does have a binding,
    // just not the SOME/IP one that AddSOMEIPConfig looks for.
    dds.driverFieldInfo[w::DriverType::DDS];
    Helper::AddSOMEIPConfig(Options("ddsField"), dds);
    EXPECT_EQ(cfg::Config::GetSOMEIPFieldConfig("ddsField"), nullptr);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[Helper][Record has no SOME/IP binding][fieldName=ddsField]"));
}

}  // namespace
