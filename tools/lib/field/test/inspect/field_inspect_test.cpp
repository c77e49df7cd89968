// Field list, info and show (and field get's daemon steps) against two
// in-process daemons whose answers the tests script (values, errors, silence).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ara/vandu/common/log/logging.h"
#include "scripted_daemon.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/field/tix_field.h"
#include "tix/tools/field/tix_field_echo_call.h"
#include "tix/tools/field/tix_field_impl.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "two_daemons.h"

using tix::CommonFilter;
using tix::test::ScriptedDaemon;
using tix::tixfield::TixField;
using tix::tixfield::TixFieldImpl;
using tix::tixfield::TixFieldInfo;
namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;

namespace {

// Bound during static initialization, ahead of the test registrations below, so TestRuntimeDir()
// has run before a test starts.
const auto& gEnv = tix::test::TestRuntimeDir();

// Baseline DDS record with notify and setter but no getter, so tests can check both present and
// absent parts. Passing false for online gives a record that lists drop and show keeps.
w::FieldInfoWithPubSub DdsField(const std::string& name, const std::string& shortName,
                                const std::string& server, bool online = true) {
    w::FieldInfoWithPubSub r;
    r.fieldRegisterInfo.appName = server;
    r.fieldRegisterInfo.fieldName = name;
    r.fieldRegisterInfo.dataType = "/t/Value";
    // Indexing creates the binding, and as it is the only one it is also the first, which is the
    // one the implementation reads.
    auto& d = r.fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
    d.serviceId = 7;
    d.instanceId = 3;
    d.domainId = 5;
    d.networkIP = "10.0.0.1";
    d.subnetMask = "255.255.255.0";
    d.instanceShortName = shortName;
    d.transportQos = {w::TransportQos::UDP, w::TransportQos::SHM};
    d.hasNotify = true;
    d.hasSetter = true;
    d.notifyInfo.iamResource = "notify_res";
    d.setterInfo.iamResource = "set_res";
    r.pub = server;
    r.isPubOnline = online;
    r.subs = {"client1"};
    r.uuid = "42";
    return r;
}

// Baseline SOME/IP record with notify and getter but no setter, the reverse of the DDS one. Its
// data type is not defined by these tests, which the show tests rely on.
w::FieldInfoWithPubSub SomeipField(const std::string& name, const std::string& server) {
    w::FieldInfoWithPubSub r;
    r.fieldRegisterInfo.appName = server;
    r.fieldRegisterInfo.fieldName = name;
    r.fieldRegisterInfo.dataType = "/t/Missing";
    auto& s = r.fieldRegisterInfo.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo;
    s.serviceId = 0x30;
    s.instanceId = 1;
    s.networkIP = "10.0.0.2";
    s.subnetMask = "255.255.255.0";
    s.hasNotify = true;
    s.hasGetter = true;
    // Notify is reliable and the getter is not, so the expected texts "TCP" and "UDP" prove that
    // each part is converted on its own.
    s.notifyInfo.isReliable = true;
    s.notifyInfo.iamResource = "sub_res";
    // Differs from iamResource so that swapping the offering and consuming sides would be noticed.
    s.notifyInfo.serverIamResource = "pub_res";
    s.getterInfo.isReliable = false;
    s.getterInfo.iamResource = "get_res";
    r.pub = server;
    r.isPubOnline = true;
    r.uuid = "43";
    return r;
}

// Definition for the type named in DdsField(). Show is expected to report the Primitive,
// "uint32_t", as the kind, not the "VALUE" of Type.
const char* kValueType = R"({"ShortName":"/t/Value","Type":"VALUE","Primitive":"uint32_t"})";

// Starts each test with a connected field_. The base class has to be set up first because Init()
// searches for the daemons; if that fails, the fatal assertion keeps the test body from running.
class FieldInspect : public tix::test::TwoDaemons {
  protected:
    void SetUp() override {
        TwoDaemons::SetUp();
        ASSERT_EQ(field_.Init(), 0);
    }
    TixField field_;
};

}  // namespace

// Result 2 is the repeated Init() and 3 is the refusal of "ALL", which both Query() overloads have
// to give.
TEST_F(FieldInspect, InitTwiceAndAllRefusedWithoutAsking) {
    EXPECT_EQ(field_.Init(), 2);
    TixFieldInfo one;
    std::vector<TixFieldInfo> many;
    for (const char* all : {"ALL", "all"}) {
        EXPECT_EQ(field_.Query(all, one, nullptr), 3);
        EXPECT_EQ(field_.Query(all, many, nullptr), 3);
    }
    // An empty request log proves that the refusal comes before a daemon is contacted, not from
    // its answer.
    EXPECT_TRUE(one_->asked.empty());
    EXPECT_TRUE(many.empty());
    // "All" is an ordinary name: asked, nothing found.
    EXPECT_EQ(field_.Query("All", one, nullptr), 5);
    // Only the spellings "ALL" and "all" are special; this one reaches the daemon unchanged and
    // exactly once.
    EXPECT_EQ(one_->asked, std::vector<std::string>{"All"});
}

TEST_F(FieldInspect, NotConnectedBeforeInit) {
    // A second object on which Init() is never called. The query can still reach the daemons,
    // because the fixture's field_ has already connected and the client manager is obtained
    // through GetInstance().
    TixFieldImpl impl;
    one_->fields = {DdsField("/f", "", "srv")};
    std::vector<w::FieldInfoWithPubSub> list;
    EXPECT_EQ(impl.QueryField(list, "/f"), 1) << "the query runs but reports 1";
    EXPECT_EQ(list.size(), 1U);
}

// Each daemon holds one field with a different binding, so both conversions are checked and
// records from either daemon have to arrive.
TEST_F(FieldInspect, DdsAndSomeipConversion) {
    one_->fields = {DdsField("/f/dds", "", "srv")};
    two_->fields = {SomeipField("/f/sip", "srv2")};
    TixFieldInfo dds;
    ASSERT_EQ(field_.Query("/f/dds", dds, nullptr), 0);
    EXPECT_EQ(dds.GetFieldName(), "/f/dds");
    EXPECT_EQ(dds.GetServerName(), "srv");
    EXPECT_EQ(dds.GetClientList(), std::vector<std::string>{"client1"});
    EXPECT_EQ(dds.GetUuid(), "42");
    EXPECT_EQ(dds.GetServiceId(), 7);
    EXPECT_EQ(dds.GetInstanceId(), "3");
    EXPECT_EQ(dds.GetDomainId(), "5");
    EXPECT_EQ(dds.GetNetworkIP(), "10.0.0.1");
    EXPECT_EQ(dds.GetNetworkBinding(), "DDS");
    EXPECT_TRUE(dds.HasNotify());
    EXPECT_TRUE(dds.HasSetter());
    EXPECT_FALSE(dds.HasGetter());
    EXPECT_EQ(dds.GetNotifyTransportPlugin(), "UDP/SHM");
    EXPECT_EQ(dds.GetSetterTransportPlugin(), "UDP/SHM");
    // The record has no getter, so the text stays empty although the DDS transport list itself is
    // filled.
    EXPECT_EQ(dds.GetGetterTransportPlugin(), "");
    EXPECT_EQ(dds.GetNotifyIAMResourceInfo().pubResource, "notify_res");
    // DDS has one notify resource, expected on both sides; the SOME/IP checks below expect two
    // different ones.
    EXPECT_EQ(dds.GetNotifyIAMResourceInfo().subResource, "notify_res");
    EXPECT_EQ(dds.GetSetterIAMResourceInfo(), "set_res");

    TixFieldInfo sip;
    ASSERT_EQ(field_.Query("/f/sip", sip, nullptr), 0);
    EXPECT_EQ(sip.GetNetworkBinding(), "SOME/IP");
    // The SOME/IP conversion sets no domain id, so the initial empty text remains.
    EXPECT_EQ(sip.GetDomainId(), "");
    EXPECT_EQ(sip.GetNotifyTransportPlugin(), "TCP");
    EXPECT_EQ(sip.GetGetterTransportPlugin(), "UDP");
    EXPECT_EQ(sip.GetNotifyIAMResourceInfo().pubResource, "pub_res");
    EXPECT_EQ(sip.GetNotifyIAMResourceInfo().subResource, "sub_res");
    EXPECT_EQ(sip.GetGetterIAMResourceInfo(), "get_res");
    EXPECT_FALSE(sip.HasSetter());
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kInfo, "[TixFieldImpl]Proxy=2, queryField output size=1."));
    // With a null filter the query is logged with an empty address and uuid and with domain 1000.
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kInfo,
                               "[TixFieldImpl][Query index][type=/f/sip, networkIP=, domainId=1000, uuid=]"));
}

TEST_F(FieldInspect, InstanceShortNamesAndFilters) {
    one_->fields = {DdsField("/f", "", "srv"), DdsField("/f", "x", "srv")};
    // Tells the two "/f" records apart: getting 8 back below shows that the record with short name
    // "x" was picked.
    one_->fields[1].fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo.serviceId = 8;
    TixFieldInfo out;
    // A name without brackets selects only the instance with an empty short name; if "x" matched
    // too, there would be two results and code 5.
    ASSERT_EQ(field_.Query("/f", out, nullptr), 0);
    EXPECT_EQ(out.GetInstanceShortName(), "");
    ASSERT_EQ(field_.Query("/f[x]", out, nullptr), 0);
    EXPECT_EQ(out.GetFieldName(), "/f[x]");
    EXPECT_EQ(out.GetServiceId(), 8);

    // Expected outcome of one filter for both overloads: single is the code of the single-result
    // Query(), listed the number of entries from the list version.
    struct Case {
        CommonFilter filter;
        int single;
        std::size_t listed;
    };
    const Case cases[] = {
        {CommonFilter("", "", 1000), 0, 1U},   {CommonFilter("", "", 5), 0, 1U},
        {CommonFilter("", "", 6), 5, 0U},      {CommonFilter("42", "10.0.0.1", 5), 0, 1U},
        {CommonFilter("41", "", 1000), 5, 0U}, {CommonFilter("", "10.0.0.01", 1000), 5, 0U},
    };
    for (const auto& c : cases) {
        TixFieldInfo marker;
        // A recognisable value that must survive, showing that the output is not written when
        // there is no single match.
        marker.SetServerName("untouched");
        auto filter = std::make_unique<CommonFilter>(c.filter);
        EXPECT_EQ(field_.Query("/f", marker, filter), c.single) << c.filter.domainId_ << c.filter.networkIP_;
        if (c.single != 0) {
            EXPECT_EQ(marker.GetServerName(), "untouched");
        }
        std::vector<TixFieldInfo> list;
        // The list version reports 0 even for filters that match nothing; only the size tells the
        // difference.
        EXPECT_EQ(field_.Query("/f", list, filter), 0);
        EXPECT_EQ(list.size(), c.listed);
    }

    // Two matching records: 5 and the output untouched.
    two_->fields = {DdsField("/f", "", "other")};
    // Another service id and server keep this record separate from the one of the first daemon, so
    // two matches remain after merging.
    two_->fields[0].fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo.serviceId = 9;
    TixFieldInfo marker;
    EXPECT_EQ(field_.Query("/f", marker, nullptr), 5);
    EXPECT_EQ(marker.GetServerName(), "");
    std::vector<TixFieldInfo> list;
    EXPECT_EQ(field_.Query("/f", list, nullptr), 0);
    EXPECT_EQ(list.size(), 2U);
}

// Follows one failing daemon through list, single and namespace queries, first silent, then
// answering with an error, then working again.
TEST_F(FieldInspect, SilentOrFailingDaemonGivesFourWithTheOthersRecords) {
    one_->fields = {DdsField("/a/f", "", "srv"), DdsField("/b/f", "", "srv")};
    two_->fields = {SomeipField("/a/g", "srv2")};
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    std::vector<TixFieldInfo> all;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(field_.QueryAll(all), 4);
    // The silent daemon has to be waited for, 300 ms; the bound is set slightly lower to leave
    // room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    // Both records of the answering daemon are delivered along with code 4.
    EXPECT_EQ(all.size(), 2U);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixFieldImpl::QueryField()."));

    two_->SetMode(ScriptedDaemon::Mode::kError);
    TixFieldInfo one;
    EXPECT_EQ(field_.Query("/a/f", one, nullptr), 0) << "one match is delivered though a daemon failed";
    // Without a match the daemon's failure is passed on as 4, not as the 5 that a clean query with
    // no match gives.
    EXPECT_EQ(field_.Query("/a/none", one, nullptr), 4);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kWarn, "Get result from Wardend failed in TixFieldImpl::QueryField()."));

    two_->SetMode(ScriptedDaemon::Mode::kValue);
    // The trailing slash must make no difference. Of "/a/f", "/b/f" and "/a/g", two lie in the
    // namespace, and they come in the order of the daemons.
    for (const std::string ns : {"/a", "/a/"}) {
        std::vector<TixFieldInfo> in;
        EXPECT_EQ(field_.QueryAllWithNamespace(ns, in), 0);
        ASSERT_EQ(in.size(), 2U) << ns;
        EXPECT_EQ(in[0].GetFieldType(), "/a/f");
        EXPECT_EQ(in[1].GetFieldType(), "/a/g");
    }
    std::vector<TixFieldInfo> rooted;
    // An empty namespace excludes nothing, so all three fields are returned.
    EXPECT_EQ(field_.QueryAllWithNamespace("", rooted), 0);
    EXPECT_EQ(rooted.size(), 3U);
}

// The same offline record is dropped by QueryField(), which removes offline servers, and kept by
// QueryFieldShowInfo(), which only merges.
TEST_F(FieldInspect, OfflineServersAreDroppedFromListsButShown) {
    one_->fields = {DdsField("/f", "", "srv", false)};
    one_->dataTypes = {{"/t/Value", kValueType}};
    std::vector<TixFieldInfo> all;
    // Code 0 with an empty list: dropping an offline server is not an error.
    EXPECT_EQ(field_.QueryAll(all), 0);
    EXPECT_TRUE(all.empty());
    tix::ShowReturnValue show;
    ASSERT_EQ(field_.QueryFieldShowInfo("/f", show, nullptr), 0);
    EXPECT_EQ(show.dataTypeName_, "/t/Value");
    EXPECT_EQ(show.dataTypeKind_, "uint32_t");
}

// Goes through the show codes: 6 for a field whose type has no definition, 5 for no field or two,
// 4 for a daemon that did not answer.
TEST_F(FieldInspect, ShowCodes) {
    one_->fields = {SomeipField("/f/sip", "srv")};
    tix::ShowReturnValue show;
    EXPECT_EQ(field_.QueryFieldShowInfo("/f/sip", show, nullptr), 6) << "no definition of /t/Missing";
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kVerbose,
                               "[TixFieldImpl][jsonString is empty][dataTypeName=/t/Missing]"));
    // The output must stay as it was when the definition is not found.
    EXPECT_EQ(show.dataTypeName_, "");
    EXPECT_EQ(field_.QueryFieldShowInfo("/nothing", show, nullptr), 5);
    two_->fields = {SomeipField("/f/sip", "srv9")};
    // A different service id and server make this a second field of the same name, which show
    // cannot choose between.
    two_->fields[0].fieldRegisterInfo.driverFieldInfo[w::DriverType::SOMEIP].someipFieldInfo.serviceId = 0x31;
    EXPECT_EQ(field_.QueryFieldShowInfo("/f/sip", show, nullptr), 5) << "two fields";
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    // One matching field is left in the first daemon, yet the silence of the second gives 4.
    // Query() would have accepted that single match.
    two_->fields.clear();
    EXPECT_EQ(field_.QueryFieldShowInfo("/f/sip", show, nullptr), 4);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixFieldImpl::QueryFieldShowInfo."));
    std::vector<tix::DataTypeReturnValue> rows;
    EXPECT_EQ(field_.QueryDataTypeInfo("/t/NoSuchType", rows), 6);
}

// Field get of a known field whose type definitions no daemon told: no
// answer, before any client is made and without a callback.
TEST_F(FieldInspect, GetWithoutTypeDefinitionsIsUnanswered) {
    one_->fields = {SomeipField("/f/sip", "srv")};
    // Silences just this one method. The field query still answers, so the field is found and the
    // call stops at the type definitions.
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryAllDataType");
    tix::tixfield::TixFieldEchoCall call;
    tix::tixfield::EchoCallOptions options;
    options.fieldName_ = "/f/sip";
    ASSERT_EQ(call.Init(options), 0);
    int callbacks = 0;
    EXPECT_EQ(call.Get([&callbacks](tix::tixfield::SampleInfo&&) { ++callbacks; }, true),
              tix::tixfield::fieldresult::kUnanswered);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[TixFieldEchoCallImpl][Get all datatype from Wardend failed]"));
    // The caller learns of the failure through the return code alone.
    EXPECT_EQ(callbacks, 0);
}

// Checks how a bracketed name is split, and that copies of an info object share their state.
TEST(FieldInfo, NamesAndSharedCopies) {
    struct Case {
        const char* text;
        const char* type;
        // With no closing bracket "a[b" stays whole as the type, while in "a[b]c]" the short name
        // runs up to the last bracket and keeps the inner one.
        const char* shortName;
    } cases[] = {{"a[b]", "a", "b"},
                 {"a", "a", ""},
                 {"a]x[b", "a]x", "b"},
                 {"a[b]c]", "a", "b]c"},
                 {"a[b", "a[b", ""}};
    for (const auto& c : cases) {
        TixFieldInfo info;
        info.SetFieldName(c.text);
        EXPECT_EQ(info.GetFieldType(), c.type) << c.text;
        EXPECT_EQ(info.GetInstanceShortName(), c.shortName) << c.text;
    }
    TixFieldInfo a;
    TixFieldInfo b = a;
    b.SetServerName("changed");
    // Setting the name on b changes a as well, so code that needs an independent object has to
    // create a new one instead of copying.
    EXPECT_EQ(a.GetServerName(), "changed");
}

// Exports one field of each binding and compares member names including their order, then goes
// through the failure codes. The later steps depend on the files and daemon modes left by the
// earlier ones.
TEST_F(FieldInspect, ExportMembersInOrder) {
    const tix::testsupport::TempDir tmp("tix-field-export");
    const std::string dir = tmp.Path();
    auto dds = DdsField("/f/dds", "", "srv");
    // A repeated client and one without a node record: the expected nodeInfo has two entries, so
    // repeats are kept and "ghost" is skipped.
    dds.subs = {"client1", "client1", "ghost"};
    auto& d = dds.fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
    d.vlan = "vlan7";
    d.notifyInfo.topicName = "n_topic";
    d.setterInfo.requestTopicName = "s_req";
    d.setterInfo.replyTopicName = "s_rep";
    one_->fields = {dds, DdsField("/f/off", "", "gone", false)};
    two_->fields = {SomeipField("/f/sip", "srv2")};
    {
        // The inner block releases the lock before Export() queries the daemons.
        auto lock = one_->Lock();
        // Two node records share the name "srv"; the identity checked below must come from the
        // first, "id-srv".
        one_->nodes = {tix::test::Node("srv", "id-srv", "lab-srv"), tix::test::Node("srv", "id-2", "lab-2"),
                       tix::test::Node("client1", "id-c", "lab-c")};
    }
    ASSERT_EQ(field_.Export("f.json", dir), 0);
    std::ifstream in(dir + "/f.json");
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    // Has to be fatal, because the lookups below need a parsed document.
    ASSERT_FALSE(doc.Parse(text.str().c_str()).HasParseError()) << text.str();
    using tix::test::Keys;
    const auto& fields = doc["field"];
    ASSERT_EQ(fields.Size(), 2U) << "the offline server's field is not exported";
    const auto& f = fields[0];
    EXPECT_EQ(Keys(f), (std::vector<std::string>{"name", "serviceId", "instanceId", "networkBinding",
                                                 "client", "server", "dds"}));
    EXPECT_EQ(Keys(f["client"]), (std::vector<std::string>{"notifyResource", "setterResource", "nodeInfo"}));
    EXPECT_EQ(f["client"]["nodeInfo"].Size(), 2U) << "client1 twice, ghost left out";
    EXPECT_EQ(Keys(f["server"]), (std::vector<std::string>{"network", "notifyResource", "setterResource",
                                                           "node", "identity", "selinuxLabel"}));
    EXPECT_STREQ(f["server"]["identity"].GetString(), "id-srv") << "the first node record";
    EXPECT_STREQ(f["server"]["network"]["vlan"].GetString(), "vlan7");
    EXPECT_EQ(Keys(f["dds"]), (std::vector<std::string>{"domain", "notifyTopicName", "setRequestTopicName",
                                                        "setReplyTopicName", "transportPlugin"}));
    EXPECT_EQ(f["dds"]["domain"].GetUint(), 5U);
    const auto& s = fields[1];
    // The "dds" member belongs to DDS fields only and is left out here, not written empty.
    EXPECT_FALSE(s.HasMember("dds"));
    EXPECT_STREQ(s["client"]["notifyResource"].GetString(), "sub_res");
    EXPECT_STREQ(s["server"]["notifyResource"].GetString(), "pub_res");
    // Without a node record, the node, identity and selinuxLabel members are absent altogether.
    EXPECT_EQ(Keys(s["server"]), (std::vector<std::string>{"network", "notifyResource", "getterResource"}))
        << "srv2 has no node record";

    // The file already exists from the export above, so the same name is refused with -4.
    EXPECT_EQ(field_.Export("f.json", dir), -4);
    EXPECT_EQ(field_.Export("f.json", "no-slash"), -10);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[TixFieldImpl][Get export filePath failed]"));
    // Only the field query is silent here, which separates this -9 from the one caused by the node
    // query further down.
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryFieldInfo");
    EXPECT_EQ(field_.Export("g.json", dir), -9);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[TixFieldImpl][Query fieldInfo failed]"));
    // Returns all methods to normal before the next line makes the node query alone fail.
    two_->SetMode(ScriptedDaemon::Mode::kValue);
    two_->SetMode(ScriptedDaemon::Mode::kError, "QueryNodeInfo");
    // Success under the same file name also shows that the failed export before it left no
    // "g.json" behind, as that would have given -4.
    EXPECT_EQ(field_.Export("g.json", dir), 0) << "an error answer of the node query does not fail it";
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryNodeInfo");
    // Silence is treated differently from an error answer: here the node query does fail the
    // export.
    EXPECT_EQ(field_.Export("h.json", dir), -9);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[TixFieldImpl][Query nodeInfo failed]"));
    // A failed export must not leave a file behind.
    EXPECT_NE(access((dir + "/h.json").c_str(), F_OK), 0);
    std::filesystem::remove_all(dir);
}
