// Method list, info, type and export against two scripted daemons.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/inspect/tix_method.h"
#include "tix/tools/tix_common.h"
#include "two_daemons.h"

using tix::CommonFilter;
using tix::test::Keys;
using tix::test::Node;
using tix::test::ScriptedDaemon;
using tix::tixmethod::MethodShowReturnValue;
using tix::tixmethod::TixMethod;
using tix::tixmethod::TixMethodInfo;
namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;

using tix::testsupport::Slurp;

namespace {

// Builds one DDS record as a daemon would report it. The topic names derive from the method name,
// so "/m" gets "/m_req" and "/m_rep". An empty pub makes a client-only record: appName falls back
// to "client" while r.pub stays empty. The online flag is independent of pub, so an offline server
// can still carry its name.
w::MethodInfoWithPubSub DdsMethod(const std::string& name, const std::string& shortName,
                                  const std::string& pub, bool online = true) {
    w::MethodInfoWithPubSub r;
    auto& reg = r.methodRegisterInfo;
    reg.appName = pub.empty() ? "client" : pub;
    reg.methodName = name;
    reg.serviceId = 0x10;
    reg.instanceId = 2;
    reg.requestArgs = {"a"};
    auto& d = reg.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo;
    d.instanceShortName = shortName;
    d.requestTopicName = name + "_req";
    d.replyTopicName = name + "_rep";
    d.networkIP = "10.0.0.1";
    d.subnetMask = "255.255.255.0";
    d.domainId = 4;
    // The order matters to the tests: the list joins it to "UDP/SHM", and the export is expected
    // to have "SHM" at index 1.
    d.transportQos = {w::TransportQos::UDP, w::TransportQos::SHM};
    d.iamResource = "m_res";
    d.discoveryMulticast = {"239.0.0.1"};
    r.pub = pub;
    r.isPubOnline = online;
    r.uuid = "5";
    return r;
}

// The SOME/IP counterpart sets neither a domain nor a transport list. The tests expect an empty
// domain for it, and "TCP" as transport with isReliable set to true. Its fixed short name "sip"
// makes "/m" addressable as "/m[sip]".
w::MethodInfoWithPubSub SomeipMethod(const std::string& name, const std::string& pub) {
    w::MethodInfoWithPubSub r;
    auto& reg = r.methodRegisterInfo;
    reg.appName = pub;
    reg.methodName = name;
    reg.serviceId = 0x20;
    reg.instanceId = 1;
    auto& s = reg.driverMethodInfo[w::DriverType::SOMEIP].someipMethodInfo;
    s.methodId = 3;
    s.networkIP = "10.0.0.2";
    s.subnetMask = "255.255.255.0";
    s.instanceShortName = "sip";
    s.isReliable = true;
    s.iamResource = "s_res";
    r.pub = pub;
    r.isPubOnline = true;
    return r;
}

// Fixture with a connected method back-end. The base SetUp has to run first, because Init returns
// -1 when no daemon can be found. A failed assertion in SetUp keeps the test body from running.
class MethodBackend : public tix::test::TwoDaemons {
  protected:
    void SetUp() override {
        TwoDaemons::SetUp();
        ASSERT_EQ(method_.Init(), 0);
    }
    TixMethod method_;
};

}  // namespace

TEST_F(MethodBackend, ListsAndConversions) {
    // SetUp has already initialised the object, and a second Init is refused with -1.
    EXPECT_EQ(method_.Init(), -1);
    // Three servers on daemon 1: "/m" without a short name, "/m[x]", and "/off", whose server is
    // offline.
    one_->methods = {DdsMethod("/m", "", "srv"), DdsMethod("/m", "x", "srv"),
                     DdsMethod("/off", "", "gone", false)};
    two_->methods = {SomeipMethod("/m", "srv2"), DdsMethod("/m", "", "")};
    // The second record of daemon 2 has no publisher, so its client is all it can add to the "/m"
    // of daemon 1.
    two_->methods[1].subs = {"cli2"};

    std::vector<TixMethodInfo> list;
    // In either spelling the word is accepted with 0 but not forwarded. A daemon would take "ALL"
    // as a request for its whole list, which is why the test also checks that daemon 1 received no
    // query.
    EXPECT_EQ(method_.Query("ALL", list, nullptr), 0);
    EXPECT_EQ(method_.Query("all", list, nullptr), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(one_->asked.empty());

    // The bare name: only the record without instance short name; the
    // client of daemon 2 is merged into it.
    ASSERT_EQ(method_.Query("/m", list, nullptr), 0);
    ASSERT_EQ(list.size(), 1U);
    const auto& dds = list[0];
    EXPECT_EQ(dds.GetMethodName(), "/m");
    // The client comes from daemon 2 while server_ below comes from daemon 1: one entry built from
    // two answers.
    EXPECT_EQ(dds.clients_, std::vector<std::string>{"cli2"});
    EXPECT_EQ(dds.networkBinding_, "DDS");
    EXPECT_EQ(dds.transportPlugin_, "UDP/SHM");
    EXPECT_EQ(dds.domainId_, "4");
    EXPECT_EQ(dds.iamResourceName_, "m_res");
    EXPECT_EQ(dds.discoveryMulticastAddrs_, std::vector<std::string>{"239.0.0.1"});
    EXPECT_EQ(dds.server_, "srv");
    EXPECT_EQ(dds.requestArgs_, std::vector<std::string>{"a"});

    TixMethodInfo one;
    // The overload for a single object takes the short name in brackets and picks the SOME/IP
    // record among the three servers called "/m".
    ASSERT_EQ(method_.Query("/m[sip]", one, nullptr), 0);
    EXPECT_EQ(one.GetMethodName(), "/m[sip]");
    EXPECT_EQ(one.networkBinding_, "SOME/IP");
    EXPECT_EQ(one.transportPlugin_, "TCP");
    EXPECT_EQ(one.domainId_, "");
    // The preset server name shows that a query without a match returns 0 and leaves the caller's
    // object as it was. Callers can't tell "not found" from the return code here.
    TixMethodInfo keep;
    keep.server_ = "keep";
    EXPECT_EQ(method_.Query("/off", keep, nullptr), 0) << "an offline server is never listed";
    EXPECT_EQ(keep.server_, "keep");
    EXPECT_EQ(method_.Query("/m", keep, std::make_unique<CommonFilter>("", "10.0.0.01", 1000)), 0);
    EXPECT_EQ(keep.server_, "keep");

    std::vector<TixMethodInfo> all;
    EXPECT_EQ(method_.QueryAll(all), 0);
    // Five records give three entries: "/m", "/m[x]" and "/m[sip]". "/off" is offline and the
    // client-only record is merged into "/m".
    EXPECT_EQ(all.size(), 3U);
    for (const std::string ns : {"/", ""}) {
        std::vector<TixMethodInfo> in;
        EXPECT_EQ(method_.QueryAllWithNamespace(ns, in), 0);
        EXPECT_EQ(in.size(), 3U) << "every name begins with \"/\"";
    }

    // With daemon 2 silent, "/m" and "/m[x]" remain. The -1 therefore marks an incomplete list,
    // not an empty one.
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    all.clear();
    EXPECT_EQ(method_.QueryAll(all), -1);
    EXPECT_EQ(all.size(), 2U) << "daemon 1's methods are still listed";
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kWarn, "Disconnect to Wardend in TixMethod::QueryAll()."));
}

TEST_F(MethodBackend, TypesWithOptionalMarks) {
    // The type catalogue, held by daemon 1 alone. In "/t/Req" both members have the same type and
    // just "b" is optional, so a mark can be matched to an argument by position but not by type
    // name.
    one_->dataTypes = {
        {"/t/A", R"({"ShortName":"/t/A","Type":"VALUE","Primitive":"int32_t"})"},
        {"/t/Req",
         R"({"ShortName":"/t/Req","Type":"STRUCTURE","Subelements":[{"Name":"a","Type":"/t/A"},{"Name":"b","Type":"/t/A","IsOptional":"true"}]})"}};
    // Daemon 1 answers that it does not know the method, so the search has to go on to daemon 2.
    one_->methodType.methodDatatypeInfo.isFound = false;
    two_->methodType.methodDatatypeInfo.isFound = true;
    // One JSON text for each request argument, in order. reservedText1 names the structure whose
    // members carry the optional marks: argument 0 pairs with "a", argument 1 with "b".
    two_->methodType.methodDatatypeInfo.requestDatatypes = {one_->dataTypes["/t/A"], one_->dataTypes["/t/A"]};
    // An empty reply text still yields one reply entry, together with a warning.
    two_->methodType.methodDatatypeInfo.replyDatatypes = {""};
    two_->methodType.methodDatatypeInfo.reservedText1 = "/t/Req";
    std::vector<MethodShowReturnValue> request;
    std::vector<MethodShowReturnValue> reply;
    ASSERT_EQ(
        method_.QueryMethodShowInfo("/m[x]", request, reply, std::make_unique<CommonFilter>("3", "", 4)), 0);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kVerbose,
                               "[TixMethod][The target method is not existed in current wardend]"));
    ASSERT_EQ(request.size(), 2U);
    EXPECT_EQ(request[0].dataTypeName_, "/t/A");
    EXPECT_EQ(request[0].dataTypeKind_, "int32_t");
    EXPECT_FALSE(request[0].isOptional_);
    EXPECT_TRUE(request[1].isOptional_);
    ASSERT_EQ(reply.size(), 1U);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kWarn, "Get reply datatype jsonstring which is empty from Wardend."));
    ASSERT_EQ(two_->showQueries.size(), 1U);
    // The query went out with "/m" although the caller asked for "/m[x]"; uuid and domain come
    // from the filter ("3", "", 4).
    EXPECT_EQ(two_->showQueries[0].type, "/m");
    EXPECT_EQ(two_->showQueries[0].uuid, "3");
    EXPECT_EQ(two_->showQueries[0].domainId, 4);

    // The catalogue cannot be loaded: no marks and -1.
    one_->SetMode(ScriptedDaemon::Mode::kNever, "QueryAllDataType");
    two_->methodType.methodDatatypeInfo.reservedText1 = "/t/Other";
    request.clear();
    reply.clear();
    EXPECT_EQ(method_.QueryMethodShowInfo("/m", request, reply, nullptr), -1);
    // The argument types are delivered in spite of the -1. Without the catalogue the second one
    // merely loses its optional mark.
    ASSERT_EQ(request.size(), 2U);
    EXPECT_FALSE(request[1].isOptional_);
}

TEST_F(MethodBackend, ExportMembersAndCodes) {
    const tix::testsupport::TempDir tmp("tix-method-export");
    const std::string dir = tmp.Path();
    // "/lonely" has an unknown offline server and no clients, while "/offline" has an offline
    // server but a known client.
    one_->methods = {DdsMethod("/m", "", "srv[h]"), DdsMethod("/lonely", "", "nobody", false),
                     DdsMethod("/offline", "", "srv[h]", false)};
    // "cli" appears twice and "ghost" has no node record below, to show how the export treats
    // duplicates and unknown applications.
    one_->methods[0].subs = {"cli", "cli", "ghost"};
    one_->methods[2].subs = {"cli"};
    two_->methods = {SomeipMethod("/sip", "srv[h]")};
    // The quote in the identity and the backslash in the label would break the JSON if they were
    // written unescaped.
    one_->nodes = {Node("srv[h]", "uid\"1", "label\\x"), Node("cli", "uid2", "l2")};

    // Three refused arguments, each with its own code: a slash in the file name, a relative
    // directory, and a space in the path.
    EXPECT_EQ(method_.Export("bad/name", dir), -2);
    EXPECT_EQ(method_.Export("m.json", "relative"), -10);
    EXPECT_EQ(method_.Export("m.json", dir + "/a b"), -3);
    ASSERT_EQ(method_.Export("m.json", dir), 0);
    const std::string text = Slurp(dir + "/m.json");
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
    EXPECT_EQ(Keys(doc), std::vector<std::string>{"method"});
    const auto& methods = doc["method"];
    ASSERT_EQ(methods.Size(), 3U) << text << "\n/lonely has no known application";
    const auto& m = methods[0];
    // The keys are compared as a sequence, so the order in which the export writes them is part of
    // the expectation.
    EXPECT_EQ(Keys(m), (std::vector<std::string>{"name", "resource", "serviceId", "instanceId",
                                                 "networkBinding", "client", "server", "dds"}));
    EXPECT_STREQ(m["name"].GetString(), "/m");
    // The two ids differ in form: serviceId is a JSON number, instanceId a string.
    EXPECT_TRUE(m["serviceId"].IsUint());
    EXPECT_STREQ(m["instanceId"].GetString(), "2");
    ASSERT_EQ(m["client"].Size(), 2U) << "cli twice, ghost left out";
    EXPECT_EQ(Keys(m["client"][0]), (std::vector<std::string>{"node", "identity", "selinuxLabel"}));
    EXPECT_STREQ(m["server"]["identity"].GetString(), "uid\"1") << "escaped and read back";
    EXPECT_STREQ(m["server"]["selinuxLabel"].GetString(), "label\\x");
    EXPECT_EQ(Keys(m["dds"]), (std::vector<std::string>{"domainId", "transportPlugin", "requestTopicName",
                                                        "replyTopicName"}));
    EXPECT_EQ(m["dds"]["domainId"].GetUint(), 4U);
    EXPECT_STREQ(m["dds"]["transportPlugin"][1].GetString(), "SHM");
    EXPECT_STREQ(methods[1]["name"].GetString(), "/offline");
    // An offline server leaves an empty object under "server"; the key itself stays, so readers
    // can rely on it.
    EXPECT_TRUE(methods[1]["server"].ObjectEmpty());
    EXPECT_STREQ(methods[2]["networkBinding"].GetString(), "SOME/IP");
    EXPECT_FALSE(methods[2].HasMember("dds"));

    // An existing file is not overwritten.
    EXPECT_EQ(method_.Export("m.json", dir), -4);
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryMethodInfo");
    EXPECT_EQ(method_.Export("n.json", dir), -9);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[Export][Request method data failed]"));
    // The method query must answer again, otherwise the next export would not show the failure of
    // the node query by itself.
    two_->SetMode(ScriptedDaemon::Mode::kValue);
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryNodeInfo");
    EXPECT_EQ(method_.Export("n.json", dir), -9);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError, "[TixMethod][Request tix node data failed]"));
    // After both failed exports neither the target nor its temporary ".active" file may exist.
    EXPECT_NE(access((dir + "/n.json").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/n.json.active").c_str(), F_OK), 0);
    std::filesystem::remove_all(dir);
}
