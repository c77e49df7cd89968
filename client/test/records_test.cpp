// Record building, number and label checks, tables, the DDS diagnostics
// answers and the latency switch logic, all without a daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ara/vandu/common/log/logging.h"
#include "test_env.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/dds/dds_service_discovery_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/driver/someip/someip_method_info.h"
#include "tix/platform/security_label.h"
#include "tix/tixcm/config/dds_dfx_config.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_e2e_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_field_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_latency_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_method_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_type.h"
#include "tix/tixcm/utils/valid_uint16.h"

namespace {

using namespace tix::tixcm::tixwardend;
namespace w = tix::wardend;
namespace dds = tix::cm::driver::dds;
namespace someip = tix::cm::driver::someip;
using tix::cm::type::DriverType;
using tix::cm::type::ServiceRole;
namespace lg = ara::vandu::common::log;

// Lowers the log level before taking the capture, because many checks rest on log texts. The tests
// derived from it reach the captured lines through log_.
class RecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tix::cmtest::TestDir();
        lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kVerbose);
        log_ = lg::LogManager::GetInstance().Capture();
    }
    std::shared_ptr<lg::CaptureSink> log_;
};

TEST(ChecksTest, ValidUint16Table) {
    struct Case {
        const char* text;
        bool valid;
        // The accepted texts follow std::stoi: leading blanks are skipped and trailing letters
        // ignored. 65536 and -1 parse but fail the range check, while "abc" and the twenty-digit
        // number fail with an exception; both ways must give the same empty answer.
        std::uint16_t value;
    } cases[] = {{"65535", true, 65535}, {"0", true, 0},      {"  42", true, 42},
                 {"12abc", true, 12},    {"65536", false, 0}, {"-1", false, 0},
                 {"abc", false, 0},      {"", false, 0},      {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        auto r = tix::tixcm::utils::ValidUint16(c.text);
        EXPECT_EQ(r.first, c.valid) << c.text;
        EXPECT_EQ(r.second.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*r.second, c.value) << c.text;
        }
        EXPECT_EQ(tix::tixcm::utils::JustValidUint16(c.text), c.valid) << c.text;
    }
}

TEST(ChecksTest, IdentityFromLabel) {
    EXPECT_EQ(tix::platform::GetIdentityFromSys("a:b:c:d"), "c");
    // Without a third colon the identity runs to the end of the text; with fewer than two colons
    // there is no third part, and the result is empty.
    EXPECT_EQ(tix::platform::GetIdentityFromSys("a:b:cd"), "cd");
    EXPECT_EQ(tix::platform::GetIdentityFromSys("abc"), "");
    EXPECT_EQ(tix::platform::GetIdentityFromSys("u:r"), "");
    EXPECT_EQ(tix::platform::GetIdentityFromSys("u:r:app_t:s0"), "app_t");
    // With SELinux disabled the label is unreadable: both empty, no crash.
    auto label = tix::platform::GetLabel();
    // The context depends on the machine, so only the relation between the two halves is checked,
    // which holds with SELinux on or off.
    EXPECT_EQ(label.first, tix::platform::GetIdentityFromSys(label.second));
}

TEST(TablesTest, DaemonTopicsAndPaths) {
    auto& t = type::TixWardendType::GetInstance();
    // GetInstance returns a reference to the instance pointer, so equal addresses show that both
    // calls refer to the same pointer object.
    EXPECT_EQ(&t, &type::TixWardendType::GetInstance());
    EXPECT_EQ(t->shortName_, "WARDEND");
    EXPECT_EQ(t->methods_.size(), 15U);
    EXPECT_EQ(t->methods_.at(60621).at("Request"), "RegisterAppRequestTopic");
    // Method 60621 uses one topic name in both directions, unlike 60394, which has separate
    // request and reply topics. The two must not be assumed to differ.
    EXPECT_EQ(t->methods_.at(60621).at("Reply"), "RegisterAppRequestTopic");
    EXPECT_EQ(t->methods_.at(60394).at("Request"), "QueryDataTypeListRequestTopic");
    EXPECT_EQ(t->methods_.at(60394).at("Reply"), "QueryDataTypeListReplyTopic");
    EXPECT_EQ(t->methods_.at(7391).at("Reply"), "QuerySubEventInfoReplyTopic");
    EXPECT_EQ(t->events_.at(30161), "SwitchApplicationLatency");
    // A second type of the same name in another namespace; it holds the service paths, not the
    // topic tables.
    auto& q = pelm::qcx::tixwardend::type::TixWardendType::GetInstance();
    EXPECT_EQ(&q, &pelm::qcx::tixwardend::type::TixWardendType::GetInstance());
    EXPECT_EQ(q->appServiceInstance_, "/zentor/ap/tix/TIXWardendAppService");
    EXPECT_EQ(q->toolsServiceInstance_, "/zentor/ap/tix/TIXWardendToolsService");
}

TEST(BindIndexTest, CopiesShareStatusAndOrderIgnoresDirection) {
    TixWardendBindIndex a(1, "2", 3, {DriverType::DDS}, true);
    a.isOnline = true;
    // The copy points to the same status object, so a status set through the copy is seen in the
    // original as well.
    TixWardendBindIndex copy(a);
    *copy.status = RegisterStatus::REGISTERED;
    EXPECT_EQ(*a.status, RegisterStatus::REGISTERED);
    TixWardendBindIndex b(1, "2", 3, {DriverType::DDS}, true);  // an unregistration of the same entity
    // Neither being less than the other makes them the same key in an ordered container, so a
    // withdrawal finds the entry of its registration although isOnline was set on a alone.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    TixWardendBindIndex sub(1, "2", 3, {DriverType::DDS}, false);
    // The publisher or subscriber side does count in the order, as does the set of driver types
    // below. Which of the two sorts first is left open; they just must not be equivalent.
    EXPECT_TRUE(sub < a || a < sub);
    TixWardendBindIndex both(1, "2", 3, {DriverType::DDS, DriverType::SOMEIP}, true);
    EXPECT_TRUE(both < a || a < both);
}

TEST_F(RecordsTest, ANeverInitialisedClientEndsQuietly) {
    {
        // The inner block gives up the client before the log is read. InitializeAll was not
        // called, so the registration must leave nothing in the cache and the end of the client
        // must not log a teardown.
        auto other = std::make_shared<TixWardendClient>();
        other->RegisterEventInfoToWardend({{DriverType::DDS, std::make_shared<dds::DDSEventInfo>()}}, true);
        EXPECT_EQ(other->GetCacheSizes().events, 0U);
    }
    EXPECT_FALSE(log_->Contains("TixWardendClient begin deconstructor"));
}

// Mixes ordinary values with some that the record does not take over as they are: domain -1
// becomes 0, the RESERVED transport is dropped, request durability 7 becomes VOLATILE and reply
// history 9 becomes KEEP_LAST.
std::shared_ptr<dds::DDSMethodInfo> DdsMethod(const std::string& prefix, const std::string& name) {
    auto m = std::make_shared<dds::DDSMethodInfo>();
    m->SetNamePrefix(prefix);
    m->SetShortName(name);
    m->SetServiceId(0x1234);
    m->SetInstanceId("7");
    m->SetRequestTopicName("reqT");
    m->SetReplyTopicName("repT");
    m->SetDomainId(-1);
    m->SetTransportQos({dds::TransportQos::UDP, dds::TransportQos::SHM, dds::TransportQos::DSHM,
                        dds::TransportQos::FSHM, dds::TransportQos::RESERVED});
    m->SetEndpointQosValues({1U, 2U, 3U, 4U});
    m->SetRequestDurability(7U);
    m->SetReplyDurability(1U);
    m->SetRequestHistory(1U);
    m->SetReplyHistory(9U);
    m->SetReliability(3U);
    m->SetInputArgs({"a", "b"});
    m->SetOutputArgs({"r"});
    m->SetOutputDataTypeName("Out");
    m->SetErrorDomains({{"dom", 77U}});
    m->SetInstanceShortName(ServiceRole::PROVIDER, "provInst");
    m->SetNetwork({{"127.0.0.1", true}});
    return m;
}

TEST_F(RecordsTest, MethodRecordMergesBindingsFromTheFirst) {
    TixWardendMethodClient client;
    client.SetAppName("app[host]");
    auto d = DdsMethod("P", "N");
    // This binding differs in its short name and sets no prefix, service or instance. The common
    // part of the record must therefore show the values of the DDS binding, which comes first in
    // the map, while each binding still fills its own driver entry.
    auto s = std::make_shared<someip::SomeipMethodInfo>();
    s->SetShortName("other");
    s->SetMethodId(9);
    s->SetAddress("127.0.0.1");
    s->SetMajorVersion(3);
    s->SetMinorVersion(4);
    s->SetReliable(true);
    auto r = client.ChangeToMethodRegisterInfo({{DriverType::DDS, d}, {DriverType::SOMEIP, s}}, true);
    EXPECT_EQ(r->appName, "app[host]");
    EXPECT_EQ(r->methodName, "P/N");
    // No input type name was set, so one is built from the method name "P/N" and the suffix
    // "Input"; the output type was set and is kept.
    EXPECT_EQ(r->inputDataTypeName, "P/NInput");
    EXPECT_EQ(r->outputDataTypeName, "Out");
    EXPECT_EQ(r->serviceName, "P");
    EXPECT_EQ(r->serviceId, 0x1234);
    EXPECT_EQ(r->instanceId, 7);
    EXPECT_EQ(r->requestArgs, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r->errorDomains.size(), 1U);
    EXPECT_EQ(r->errorDomains[0].id, 77U);
    EXPECT_EQ(r->domainName, "RUD");
    EXPECT_EQ(r->requestSerializeConfig.serializationType, w::SerializationType::CM);  // no configuration
    ASSERT_EQ(r->driverMethodInfo.size(), 2U);
    const auto& dp = r->driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo;
    // The DDS entry holds the name without its prefix: "P/N" less "P" leaves "/N".
    EXPECT_EQ(dp.methodName, "/N");
    // The instance name was stored for the PROVIDER role and shows up because the record is built
    // for the providing side.
    EXPECT_EQ(dp.instanceShortName, "provInst");
    EXPECT_EQ(dp.domainId, 0);
    EXPECT_EQ(dp.transportQos, (std::vector<w::TransportQos>{w::TransportQos::UDP, w::TransportQos::SHM,
                                                             w::TransportQos::DSHM, w::TransportQos::FSHM}));
    EXPECT_EQ(dp.roleValue1, 2U);  // provider: second and third values
    EXPECT_EQ(dp.roleValue2, 3U);
    EXPECT_EQ(dp.requestDurabilityQos, w::DurabilityQos::VOLATILE);
    EXPECT_EQ(dp.replyDurabilityQos, w::DurabilityQos::TRANSIENT_LOCAL);
    EXPECT_EQ(dp.requestHistoryQos, w::HistoryQos::KEEP_ALL);
    EXPECT_EQ(dp.replyHistoryQos, w::HistoryQos::KEEP_LAST);
    EXPECT_EQ(dp.reliabilityKind, w::ReliabilityKind::RELIABLE);
    EXPECT_EQ(dp.networkIP, "127.0.0.1");
    const auto& sp = r->driverMethodInfo.at(w::DriverType::SOMEIP).someipMethodInfo;
    EXPECT_EQ(sp.methodId, 9);
    EXPECT_EQ(sp.majorVersion, 3);
    EXPECT_TRUE(sp.isReliable);
    auto lines = log_->Texts();
    std::vector<std::string> changes;
    for (const auto& l : lines) {
        // rfind with position 0 can match only at the start, so this tests for a prefix. The lines
        // are gathered in log order to show that the bindings are converted in the order of the
        // map.
        if (l.rfind("Change method info with methodType: ", 0) == 0) {
            changes.push_back(l);
        }
    }
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_NE(changes[0].find(" with DDS"), std::string::npos);
    EXPECT_NE(changes[1].find(" with Someip"), std::string::npos);
    EXPECT_EQ(log_->Count("[TixWardendMethodClient][Get app host domain name][domainName=RUD]"), 2U);

    auto user = client.ChangeToMethodRegisterInfo({{DriverType::DDS, d}}, false);
    EXPECT_EQ(user->driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo.roleValue1,
              4U);  // user: fourth, first
    EXPECT_EQ(user->driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo.roleValue2, 1U);
    // The description holds an instance name for the provider alone, so the user's record has
    // none.
    EXPECT_EQ(user->driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo.instanceShortName, "");
}

TEST_F(RecordsTest, MethodRecordEdgeCases) {
    TixWardendMethodClient client;
    // Without a prefix the name has no slash in front, and the input type and the DDS method name
    // stay empty instead of being built from the short name.
    auto plain = DdsMethod("", "N");
    // A method without output is recorded as fire-and-forget, and the output type "Out" that
    // DdsMethod sets is left out of the record.
    plain->SetNoOutput(true);
    auto r = client.ChangeToMethodRegisterInfo({{DriverType::DDS, plain}}, true);
    EXPECT_EQ(r->methodName, "N");
    EXPECT_EQ(r->inputDataTypeName, "");
    EXPECT_EQ(r->driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo.methodName, "");
    EXPECT_TRUE(r->isFireAndForget);
    EXPECT_EQ(r->outputDataTypeName, "");
    log_->Clear();
    // An empty map still gives a record, not null: the pid is filled in while the names and driver
    // entries stay empty. The log was cleared first so that the two argument lines must come from
    // this call.
    auto empty = client.ChangeToMethodRegisterInfo({}, true);
    EXPECT_TRUE(empty->methodName.empty());
    EXPECT_TRUE(empty->driverMethodInfo.empty());
    EXPECT_GT(empty->nodePid, 0);
    EXPECT_TRUE(log_->Contains("Method input agrs: "));
    EXPECT_TRUE(log_->Contains("Method output agrs: "));
}

TEST_F(RecordsTest, FieldRecordTakesTheLastPartAndTheFirstName) {
    TixWardendFieldClient client;
    // The three parts carry different names, types and transports, so the checks can tell which
    // part a value came from: the names are those of the notifier, the first part, and the data
    // type and transports those of the setter, the last.
    auto n = std::make_shared<dds::DDSEventInfo>();
    n->SetNamePrefix("/a/b");
    n->SetShortName("f");
    n->SetServiceId(5);
    n->SetInstanceId("6");
    n->SetDataTypeName("NotifyType");
    n->SetTopicName("fTopic");
    n->SetTransportQos({dds::TransportQos::ICC});
    n->SetNetwork({{"127.0.0.1", true}});
    auto g = std::make_shared<dds::DDSMethodInfo>();
    g->SetShortName("getter");
    g->SetDataTypeName("GetType");
    g->SetEndpointQosValues({11U, 12U, 13U, 14U});
    auto st = std::make_shared<dds::DDSMethodInfo>();
    st->SetShortName("setter");
    st->SetDataTypeName("SetType");
    st->SetTransportQos({dds::TransportQos::UDP, dds::TransportQos::SHM, dds::TransportQos::RESERVED});
    auto shm = std::make_shared<tix::common::ShmSerializeConfig>();
    st->SetSerializeConfig(shm);  // type flag false: serialization type 0
    auto f = std::make_shared<tix::cm::type::FieldInfo>();
    f->SetHasNotifier(true);
    f->SetNotifier(n);
    f->SetHasGetter(true);
    f->SetGetter(g);
    f->SetHasSetter(true);
    f->SetSetter(st);
    auto r = client.ChangeToFieldRegisterInfo({{DriverType::DDS, f}}, true, true);
    EXPECT_EQ(r->fieldName, "/a/b/f");
    EXPECT_EQ(r->serviceName, "/a/b");
    EXPECT_EQ(r->dataType, "SetType");
    // A configuration whose type flag is false gives ROS, whereas a method record built with no
    // configuration gives CM.
    EXPECT_EQ(r->serializeConfig.serializationType, w::SerializationType::ROS);
    const auto& d = r->driverFieldInfo.at(w::DriverType::DDS).ddsFieldInfo;
    EXPECT_TRUE(d.hasNotify && d.hasGetter && d.hasSetter);
    // These are the setter's transports less RESERVED; the notifier's ICC is replaced, not merged
    // in.
    EXPECT_EQ(d.transportQos, (std::vector<w::TransportQos>{w::TransportQos::UDP, w::TransportQos::SHM}));
    EXPECT_EQ(d.notifyInfo.topicName, "fTopic");
    // Of the getter's four endpoint values 11 to 14, the first becomes the client side and the
    // third the server side.
    EXPECT_EQ(d.getterInfo.clientSideValue, 11U);
    EXPECT_EQ(d.getterInfo.serverSideValue, 13U);
    EXPECT_EQ(d.serviceId, 0U);  // the last part (setter) has none
    EXPECT_TRUE(r->isOnline);
    // The key comes from the notifier of the first binding.
    auto key = client.ParseToGetFieldInfo({{DriverType::DDS, f}});
    EXPECT_EQ(std::get<0>(key), 5);
    EXPECT_EQ(std::get<1>(key), "6");
    EXPECT_FALSE(std::get<2>(key).empty());

    // Callers must test the description and not rely on the flag: a getter announced without one
    // is treated as absent. The key then falls back to service 0, instance "0" and an empty last
    // part, and the record's hasGetter stays false.
    auto none = std::make_shared<tix::cm::type::FieldInfo>();
    none->SetHasGetter(true);  // flag without a description: absent
    auto k = client.ParseToGetFieldInfo({{DriverType::DDS, none}});
    EXPECT_EQ(k, std::make_tuple(std::uint16_t{0}, std::string("0"), std::string()));
    auto empty = client.ChangeToFieldRegisterInfo({{DriverType::DDS, none}}, false, false);
    EXPECT_FALSE(empty->driverFieldInfo[w::DriverType::DDS].ddsFieldInfo.hasGetter);
}

TEST_F(RecordsTest, SomeipFieldNotifierGroupsAreSorted) {
    TixWardendFieldClient client;
    auto n = std::make_shared<someip::SomeipEventInfo>();
    n->SetShortName("sf");
    n->SetEventId(0x8001);
    // Given in descending order, so the expected {1, 3} and the log text "1 3 " show that the
    // groups are sorted on the way into the record.
    n->SetEventGroups({3, 1});
    n->SetAddress("127.0.0.1");
    // The two grant strings are easily swapped: the second one ends up as serverIamResource, the
    // plain one as iamResource.
    n->SetSecondGrantStr("srv");
    n->SetGrantStr("cli");
    auto f = std::make_shared<tix::cm::type::FieldInfo>();
    f->SetHasNotifier(true);
    f->SetNotifier(n);
    auto r = client.ChangeToFieldRegisterInfo({{DriverType::SOMEIP, f}}, false, false);
    const auto& s = r->driverFieldInfo.at(w::DriverType::SOMEIP).someipFieldInfo;
    EXPECT_EQ(s.notifyInfo.eventGroupIds, (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(s.notifyInfo.iamResource, "cli");
    EXPECT_EQ(s.notifyInfo.serverIamResource, "srv");
    EXPECT_EQ(s.networkIP, "127.0.0.1");
    EXPECT_TRUE(log_->Contains("Register someip group id is 1 3 "));
}

TEST_F(RecordsTest, E2EElementsAreCheckedAndConverted) {
    TixWardendE2EClient client;
    // Builds an element with both a topic and an event id whatever its driver, so the checks can
    // show which of them each driver's record keeps.
    auto element = [](const std::string& instance, DriverType driver, std::int16_t domain) {
        EventE2EConfigInfo e;
        e.serviceId = 9;
        e.instanceName = instance;
        e.driverType = driver;
        e.domainId = domain;
        e.eventTopicName = "topic";
        e.eventId = 0x8002;
        return e;
    };
    auto withNet = element("1", DriverType::DDS, 5);
    withNet.networks = {"127.0.0.1"};
    // Six elements go in and three come out in their order. 70000 does not fit 16 bits, "x" is not
    // a number and UNDEFINED names no driver; an element that is refused must not stop those after
    // it.
    auto out = client.ChangeEventE2EConfigToRegisterInfo(
        {element("70000", DriverType::DDS, 0), element("x", DriverType::DDS, 0),
         element("65535", DriverType::DDS, -1), withNet, element("3", DriverType::SOMEIP, 4),
         element("4", DriverType::UNDEFINED, 0)});
    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[0].instanceId, 65535);
    // The element's domain of -1 is recorded as 0.
    EXPECT_EQ(out[0].domainId, 0);
    EXPECT_EQ(out[0].networkIP, "");
    EXPECT_EQ(out[0].subnetMask, "");
    EXPECT_EQ(out[0].eventTopicName, "topic");
    EXPECT_EQ(out[0].e2eConfig.e2eProfile, static_cast<w::E2EProfile>(255));
    EXPECT_EQ(out[1].domainId, 5);
    EXPECT_EQ(out[1].networkIP, "127.0.0.1");
    // The element gives only the address; the mask is added during the conversion. Without an
    // address, as in the first result, both stay empty.
    EXPECT_EQ(out[1].subnetMask, "255.0.0.0");
    EXPECT_EQ(out[2].driverType, w::DriverType::SOMEIP);
    EXPECT_EQ(out[2].eventId, 0x8002);
    // A SOME/IP element is identified by its event id, so the topic and the domain 4 it was given
    // are not carried over.
    EXPECT_EQ(out[2].eventTopicName, "");
    EXPECT_EQ(out[2].domainId, 0);
    EXPECT_EQ(log_->Count("[TixWardendE2EClient][Invalid instanceId][instanceId=70000]"), 1U);
    EXPECT_EQ(log_->Count("[TixWardendE2EClient][Invalid instanceId][instanceId=x]"), 1U);
}

// tix.json: serverTransports {FSHM}, clientTransports {ICC, FSHM}, network flag false.
TEST_F(RecordsTest, DfxConfigAnswersForTheDaemonsEntitiesOnly) {
    auto& cfg = *tix::tixcm::config::DDSDfxConfig::GetInstance();
    // The service path selects the daemon's tables and the instance is checked as a 16-bit number.
    // The path of the application service gives domain 2 and service 0xE000, that of the tools
    // service domain 3 and 0xE001.
    const ara::com::internal::BindIndex app{"/zentor/ap/tix/TIXWardendAppService", "77"};
    dds::DDSMethodInfo m;
    m.SetEntityId(60621);
    ASSERT_TRUE(cfg.ReadMethodData(app, m, true));
    // On the client side the configured {ICC, FSHM} ends up as ICC with UDP added, which is not in
    // the list. The serving side, read further down, gets FSHM alone.
    EXPECT_EQ(m.GetTransportQos(),
              (std::set<dds::TransportQos>{dds::TransportQos::UDP, dds::TransportQos::ICC}));
    EXPECT_EQ(m.GetDomainId(), 2);
    EXPECT_EQ(m.GetServiceId(), 0xE000);
    EXPECT_EQ(m.GetInstanceId(), "77");
    EXPECT_EQ(m.GetRequestTopicName(), "RegisterAppRequestTopic");
    EXPECT_EQ(m.GetReplyTopicName(), "RegisterAppRequestTopic");
    EXPECT_EQ(m.GetEndpointQosValues(), (std::array<std::uint32_t, 4>{30, 50, 30, 50}));
    EXPECT_EQ(m.GetReliability(), 1U);
    // The false beside the address is the network flag from tix.json.
    EXPECT_EQ(m.GetNetwork(), (tix::cm::type::EntityInfo::NetworkSet{{"127.0.0.1", false}}));
    EXPECT_EQ(m.GetParticipantQos().GetDiscoveryFilter().GetPattern(), "[2]");
    EXPECT_EQ(m.GetParticipantQos().GetDiscoveryFilter().GetKind(), 1U);
    auto shm = std::dynamic_pointer_cast<tix::common::ShmSerializeConfig>(m.GetRequestSerializeConfig());
    ASSERT_TRUE(shm);
    EXPECT_TRUE(shm->GetStructPolicy());
    // Request and reply point to the same configuration object, so a change made through one would
    // show in the other.
    EXPECT_EQ(m.GetRequestSerializeConfig(), m.GetReplySerializeConfig());

    dds::DDSMethodInfo serving;
    serving.SetEntityId(60621);
    ASSERT_TRUE(cfg.ReadMethodData(app, serving, false));
    EXPECT_EQ(serving.GetTransportQos(), std::set<dds::TransportQos>{dds::TransportQos::FSHM});

    dds::DDSMethodInfo tools;
    tools.SetEntityId(40538);
    // 65535 is the highest instance id that passes the check. The tools service also differs from
    // the application service in having no network and a third endpoint value of 10 instead of 30.
    ASSERT_TRUE(cfg.ReadMethodData({"/zentor/ap/tix/TIXWardendToolsService", "65535"}, tools, true));
    EXPECT_TRUE(tools.GetNetwork().empty());
    EXPECT_EQ(tools.GetDomainId(), 3);
    EXPECT_EQ(tools.GetServiceId(), 0xE001);
    EXPECT_EQ(tools.GetEndpointQosValues()[2], 10U);
    EXPECT_EQ(tools.GetRequestTopicName(), "QueryEventInfoRequestTopic");

    // For a service that is not the daemon's the answer is false and the description must stay as
    // it was, so the topic set beforehand has to survive.
    dds::DDSMethodInfo other;
    other.SetEntityId(1);
    other.SetRequestTopicName("mine");
    EXPECT_FALSE(cfg.ReadMethodData({"/my/Service", "1"}, other, true));
    EXPECT_EQ(other.GetRequestTopicName(), "mine");
    EXPECT_EQ(other.GetDomainId(), 0);

    // Makes the checks below depend on the calls after this point; the serving read above may have
    // logged a transport line of its own.
    log_->Clear();
    dds::DDSMethodInfo bad;
    // A known service path is not enough: "x1" is not a number, so the read is refused and logged
    // once.
    EXPECT_FALSE(cfg.ReadMethodData({"/zentor/ap/tix/TIXWardendAppService", "x1"}, bad, true));
    EXPECT_EQ(log_->Count("[DDSDfxConfig][Invalid instanceId][instanceId=x1]"), 1U);

    dds::DDSEventInfo e;
    e.SetEntityId(30161);
    // Events are looked up by entity id in the same way: 30161 gives its topic name, and the
    // domain is again that of the application service.
    ASSERT_TRUE(cfg.ReadEventData(app, e, true));
    EXPECT_EQ(e.GetTopicName(), "SwitchApplicationLatency");
    EXPECT_EQ(e.GetDomainId(), 2);
    dds::DDSServiceDiscoveryInfo sd;
    ASSERT_TRUE(cfg.ReadServiceDiscoveryData({"/zentor/ap/tix/TIXWardendToolsService", "65535"}, sd, false));
    EXPECT_EQ(sd.GetDomainId(), 3);
    // The network is a single pair here, not a set, so having none shows as an empty address.
    EXPECT_EQ(sd.GetNetwork().first, "");
    EXPECT_TRUE(log_->Contains(
        "[DDSDfxConfig][GetTixTransportModeSet set app transportQosSet][transportQosSetSize=1,isClient=0]"));
}

// Event and Index describe one event from two sides, as the application registers it and as the
// daemon addresses it. A switch reaches a handler only if they agree, so service 100, instance 3,
// topic, domain 4 and network have to be changed together.
class LatencyTest : public RecordsTest {
  protected:
    std::shared_ptr<dds::DDSEventInfo> Event(const std::string& instance = "3") {
        auto e = std::make_shared<dds::DDSEventInfo>();
        e->SetServiceId(100);
        e->SetInstanceId(instance);
        e->SetTopicName("lat");
        e->SetDomainId(4);
        e->SetNetwork({{"127.0.0.1", true}});
        return e;
    }
    w::LatencyIndex Index(std::vector<w::DriverType> drivers = {w::DriverType::DDS}) {
        w::LatencyIndex i;
        i.driverTypes = std::move(drivers);
        i.serviceId = 100;
        i.instanceId = 3;
        i.networkSegment =
            tix::tixtools::utils::NetProcess::GetInstance()->TransToNetSegment("127.0.0.1", "255.0.0.0");
        i.topicName = "lat";
        i.domainId = 4;
        return i;
    }
    std::shared_ptr<TixWardendLatencyClient> client_ = std::make_shared<TixWardendLatencyClient>();
};

TEST_F(LatencyTest, SwitchReachesHandlersAndIsAcknowledged) {
    std::vector<int> subModes;
    std::vector<int> pubModes;
    client_->RegisterLatencyMode([&](const std::uint8_t& m) { subModes.push_back(m); },
                                 {{DriverType::DDS, Event()}}, false);
    // Would add 99 to the list if it replaced or joined the first handler, so the expected {1, 1}
    // shows that it is not called.
    client_->RegisterLatencyMode([&](const std::uint8_t&) { subModes.push_back(99); },
                                 {{DriverType::DDS, Event()}},
                                 false);  // the first handler of a key wins
    client_->RegisterLatencyMode([&](const std::uint8_t& m) { pubModes.push_back(m); },
                                 {{DriverType::DDS, Event()}}, true);
    client_->ChangeEventLatencyMode(w::LatencyMode::LATENCY_ON, Index());
    // Repeating the switch calls the handlers again but adds no second enabled entry and starts no
    // second query task, as the counts of 1 below show.
    client_->ChangeEventLatencyMode(w::LatencyMode::LATENCY_ON, Index());
    EXPECT_EQ(subModes, (std::vector<int>{1, 1}));
    EXPECT_EQ(pubModes, (std::vector<int>{1, 1}));
    EXPECT_EQ(client_->EnabledCount(), 1U);
    // Both acknowledgements are sent (no daemon here: each is logged and dropped).
    EXPECT_TRUE(log_->WaitFor("Send appName : ", 2000));
    // WaitFor is satisfied by the first line, so the second acknowledgement is awaited here, for
    // at most 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && log_->Count("Send appName : ") < 2U; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log_->Count("Send appName : "), 2U);
    // One acknowledgement speaks for both sides, because a publisher and a subscriber handler are
    // registered for the same event.
    EXPECT_TRUE(log_->Contains("ack pub : 1 sub : 1"));
    EXPECT_EQ(log_->Count("First enable latency query task"), 1U);

    // 2 is neither ON nor OFF. The handlers get 0 as for a switch-off, but the event stays in the
    // enabled set; the explicit LATENCY_OFF below is what removes it.
    client_->ChangeEventLatencyMode(static_cast<w::LatencyMode>(2), Index());
    EXPECT_EQ(subModes.back(), 0);
    EXPECT_EQ(client_->EnabledCount(), 1U);
    EXPECT_TRUE(log_->Contains("Receive latency mode disable command"));
    client_->ChangeEventLatencyMode(w::LatencyMode::LATENCY_OFF, Index());
    EXPECT_EQ(client_->EnabledCount(), 0U);
}

TEST_F(LatencyTest, AcknowledgementCombinesBindings) {
    client_->RegisterLatencyMode([](const std::uint8_t&) {}, {{DriverType::DDS, Event()}}, false);
    // The index names two drivers but only DDS has a handler. One match is enough for an
    // acknowledgement without a "not find" line; with SOME/IP alone, further down, there is no
    // match and the line appears.
    client_->ChangeEventLatencyMode(w::LatencyMode::LATENCY_ON,
                                    Index({w::DriverType::DDS, w::DriverType::SOMEIP}));
    EXPECT_TRUE(log_->WaitFor("Send appName : ", 2000));
    EXPECT_FALSE(log_->Contains("Latency mode not find event"));
    log_->Clear();
    client_->ChangeEventLatencyMode(w::LatencyMode::LATENCY_ON, Index({w::DriverType::SOMEIP}));
    EXPECT_TRUE(log_->Contains("Latency mode not find event"));
}

TEST_F(LatencyTest, BadInstanceIdIsRefusedAndWithdrawnKeysAreSkipped) {
    // An empty instance id is not a number, so the handler is not stored at all.
    client_->RegisterLatencyMode([](const std::uint8_t&) {}, {{DriverType::DDS, Event("")}}, false);
    EXPECT_EQ(client_->ModeHandlerCount(), 0U);
    EXPECT_TRUE(log_->Contains("[TixWardendLatencyClient][Invalid instanceId][instanceId=]"));

    int queries = 0;
    client_->RegisterLatencyMode([](const std::uint8_t&) {}, {{DriverType::DDS, Event()}}, false);
    client_->RegisterLatencyQuery(
        [&] {
            ++queries;
            // The values are average, maximum and minimum. The maximum of 0 makes this a period
            // without timestamps, although average and minimum are not zero.
            return tix::cm::utils::LatencyResult{5, 0, 3};
        },
        Event(), DriverType::DDS);
    client_->ChangeEventLatencyMode(w::LatencyMode::LATENCY_ON, Index());  // also starts the 1 s query task
    client_->QueryLatencyResult();
    // At least one, not exactly one, because the query task started by the switch may run as well.
    EXPECT_GE(queries, 1);
    EXPECT_TRUE(log_->Contains("have not received timestamp during this query period"));
    client_->UnregisterLatencyHandler({{DriverType::DDS, Event()}});
    EXPECT_EQ(client_->ModeHandlerCount(), 0U);
    EXPECT_EQ(client_->EnabledCount(), 1U);  // stays enabled, but has no handler
    // Taken after the handlers were withdrawn. The event is still enabled, so the pass visits its
    // key, finds no handler and must not call the query.
    const int before = queries;
    client_->QueryLatencyResult();
    EXPECT_EQ(queries, before);
}

TEST_F(LatencyTest, MeasuredResultIsSent) {
    w::LatencyInfo record;
    record.latencyIndex = Index();
    // The record is filled in place, so it can be checked afterwards even though nothing is
    // delivered: without a daemon there is no proxy, and the send ends with the log line checked
    // last.
    client_->SendLatencyResult([] { return tix::cm::utils::LatencyResult{5, 7, 3}; }, record);
    EXPECT_EQ(record.requestMode, w::RequestMode::RESULT);
    EXPECT_EQ(record.resultInfo.latencyResult.average, 5U);
    EXPECT_EQ(record.resultInfo.latencyResult.max, 7U);
    EXPECT_EQ(record.resultInfo.latencyResult.min, 3U);
    EXPECT_GT(record.resultInfo.timestamp, 0U);
    EXPECT_TRUE(log_->Contains("Notify application : "));
    EXPECT_TRUE(log_->Contains("Proxy is not created, register event info fail."));
}

}  // namespace
