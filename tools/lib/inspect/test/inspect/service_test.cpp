// Service list, info and export against two scripted daemons.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tix/testsupport/temp_dir.h"
#include "tix/testsupport/text.h"
#include "tix/tools/inspect/tix_service.h"
#include "two_daemons.h"

using tix::CommonFilter;
using tix::test::Keys;
using tix::test::Node;
using tix::test::ScriptedDaemon;
using tix::tixservice::TixService;
using tix::tixservice::TixServiceInfo;
namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;

using tix::testsupport::Slurp;

namespace {

// Builds a service record. The online flag follows from pub, so an empty pub gives a consumer-only
// record. With dds false the driver is SOME/IP and the domain 0; the transport list stays filled,
// yet the tests expect plain "UDP" for such a service.
w::ServiceInfoWithPubSub Service(const std::string& name, const std::string& shortName,
                                 const std::string& pub, std::vector<std::string> subs, bool dds = true) {
    w::ServiceInfoWithPubSub r;
    auto& s = r.serviceRegisterInfo;
    s.serviceName = name;
    s.instanceShortName = shortName;
    // The same service and instance id for all records; a test overwrites them where a record
    // stands for another service or instance.
    s.serviceId = 0x40;
    s.instanceId = 1;
    s.networkIP = "10.0.0.1";
    s.subnetMask = "255.255.255.0";
    s.driverType = dds ? w::DriverType::DDS : w::DriverType::SOMEIP;
    s.domainId = dds ? 3 : 0;
    s.iamResourceName = "res_" + name;
    s.transport = {w::TransportQos::UDP, w::TransportQos::SHM};
    s.isReliable = false;
    r.pub = pub;
    r.isPubOnline = !pub.empty();
    r.subs = std::move(subs);
    return r;
}

// Fixture with a connected service back-end; as with the methods, the daemons of the base class
// must be running before Init.
class ServiceBackend : public tix::test::TwoDaemons {
  protected:
    void SetUp() override {
        TwoDaemons::SetUp();
        ASSERT_EQ(service_.Init(), 0);
    }
    TixService service_;
};

}  // namespace

TEST_F(ServiceBackend, MergeFilterAndConversion) {
    EXPECT_EQ(service_.Init(), -1);
    // Daemon 1: the publisher; daemon 2: a consumer on another segment over
    // SHM (joined by the local pass) and a consumer of an unpublished instance.
    one_->services = {Service("/s", "", "srv", {"c1"}), Service("/s", "x", "srv", {}),
                      Service("/hidden", "", "srv", {})};
    // Instance 2 keeps "/s[x]" apart from the plain "/s", which has the same service id.
    one_->services[1].serviceRegisterInfo.instanceId = 2;
    // "/hidden" has an online publisher like the others, so its service id is what keeps it out of
    // the list.
    one_->services[2].serviceRegisterInfo.serviceId = 0xE002;
    auto local = Service("/s", "", "", {"c2"});
    local.serviceRegisterInfo.networkIP = "10.9.0.1";
    local.serviceRegisterInfo.transport = {w::TransportQos::SHM};
    two_->services = {local, Service("/orphan", "", "", {"c3"}), Service("/sip", "", "srv2", {}, false)};
    two_->services[1].serviceRegisterInfo.serviceId = 0x41;
    two_->services[2].serviceRegisterInfo.serviceId = 0x42;

    std::vector<TixServiceInfo> out;
    // As with the methods, the word for the whole list is accepted but yields nothing here.
    EXPECT_EQ(service_.Query("ALL", out, nullptr), 0);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(service_.Query("/s", out, nullptr), 0);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].GetServiceName(), "/s");
    // "c1" comes with the publisher's own record, "c2" from the merged consumer of daemon 2.
    EXPECT_EQ(out[0].GetFindServiceNode(), (std::vector<std::string>{"c1", "c2"}));
    // The transports are the publisher's, not the bare "SHM" of the consumer that was merged in.
    EXPECT_EQ(out[0].GetTransportPlugin(), "UDP/SHM");
    EXPECT_EQ(out[0].GetDomainId(), "3");
    EXPECT_EQ(out[0].GetNetworkBinding(), "DDS");
    out.clear();
    ASSERT_EQ(service_.Query("/s[x]", out, nullptr), 0);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].GetInstanceShortName(), "x");
    out.clear();
    // The filter wants domain 4 and the service is in domain 3. That is a result of 0 with an
    // empty list, not an error.
    EXPECT_EQ(service_.Query("/s", out, std::make_unique<CommonFilter>("", "", 4)), 0);
    EXPECT_TRUE(out.empty()) << "other domain";
    EXPECT_EQ(service_.Query("/orphan", out, nullptr), 0);
    EXPECT_TRUE(out.empty()) << "a consumer without publisher is not listed";

    std::vector<TixServiceInfo> all;
    ASSERT_EQ(service_.QueryAll(all), 0);
    // Six records leave "/s", "/s[x]" and "/sip". The SHM consumer is merged into "/s", "/orphan"
    // has no publisher and "/hidden" is suppressed.
    ASSERT_EQ(all.size(), 3U) << "0xE002 is never listed";
    EXPECT_EQ(all[2].GetServiceName(), "/sip");
    // The record holds domain 0, but for SOME/IP the text is empty.
    EXPECT_EQ(all[2].GetDomainId(), "");
    EXPECT_EQ(all[2].GetTransportPlugin(), "UDP");
    for (const std::string ns : {"", "/"}) {
        std::vector<TixServiceInfo> in;
        EXPECT_EQ(service_.QueryAllWithNamespace(ns, in), 0);
        EXPECT_EQ(in.size(), 3U);
    }

    // The full list is stricter than that of the methods, which keeps the entries of the daemon
    // that did answer. A query by name is lenient: it returns -1 and still fills in what daemon 1
    // reported.
    two_->SetMode(ScriptedDaemon::Mode::kNever);
    all.clear();
    EXPECT_EQ(service_.QueryAll(all), -1);
    EXPECT_TRUE(all.empty()) << "one silent daemon: nothing";
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kWarn, "[QueryAll][Disconnect to Wardend in TixService::QueryAll()]"));
    out.clear();
    EXPECT_EQ(service_.Query("/s", out, nullptr), -1);
    EXPECT_EQ(out.size(), 1U) << "info still delivers the others' answer";
}

// The two records agree in name, ids, address and domain and differ in their publisher. Merging
// attaches consumers to a publisher; it must not fold two publishers into one entry.
TEST_F(ServiceBackend, TwoOnlinePublishersStayApart) {
    one_->services = {Service("/s", "", "a", {})};
    two_->services = {Service("/s", "", "b", {})};
    std::vector<TixServiceInfo> all;
    ASSERT_EQ(service_.QueryAll(all), 0);
    EXPECT_EQ(all.size(), 2U);
}

TEST(ServiceInfo, NamesAndSplit) {
    TixServiceInfo info;
    info.SetServiceName("a]x[b");
    EXPECT_EQ(info.GetServiceType(), "a]x[b") << "a \"]\" before the \"[\" is no suffix";
    // The bracketed suffix is taken off the name and becomes the instance short name.
    info.SetServiceName("svc[in]");
    EXPECT_EQ(info.GetServiceType(), "svc");
    EXPECT_EQ(info.GetInstanceShortName(), "in");
    // A separator at the end adds no empty part, but two in a row do: "UDP//SHM" gives three
    // parts, the middle one empty. An empty text gives no parts at all.
    const struct {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {{"", {}}, {"UDP", {"UDP"}}, {"UDP/SHM/", {"UDP", "SHM"}}, {"UDP//SHM", {"UDP", "", "SHM"}}};
    for (const auto& c : cases) {
        std::vector<std::string> out;
        TixService::StringSplit(c.text, out);
        EXPECT_EQ(out, c.parts) << c.text;
    }
}

TEST_F(ServiceBackend, ExportFirstOfferNodeQueryFirstAndCodes) {
    const tix::testsupport::TempDir tmp("tix-service-export");
    const std::string dir = tmp.Path();
    // "/s" has a known server, one known consumer and the unknown "ghost". "/consumed" has a
    // consumer but no publisher, and "/nobody" has neither.
    one_->services = {Service("/s", "", "srv", {"c1", "ghost"}), Service("/consumed", "", "", {"c1"}),
                      Service("/nobody", "", "", {})};
    one_->services[1].serviceRegisterInfo.serviceId = 0x50;
    one_->services[2].serviceRegisterInfo.serviceId = 0x51;
    two_->services = {Service("/sip", "", "srv", {}, false)};
    two_->services[0].serviceRegisterInfo.serviceId = 0x52;
    // Both daemons know "srv", with different identities, so the export has to settle on one of
    // them.
    one_->nodes = {Node("srv", "id1", "lab1"), Node("c1", "idc", "labc")};
    two_->nodes = {Node("srv", "id2", "lab2")};

    // Bad file names give 2 and bad directories 3. The codes of this export are positive, where
    // the method export returns negative ones.
    const struct {
        std::string file;
        std::string path;
        int code;
    } bad[] = {{"", dir, 2},
               {std::string(257, 'a'), dir, 2},
               {"a/b", dir, 2},
               {"x.json", "rel", 3},
               {"x.json", dir + "/a b", 3}};
    for (const auto& c : bad) {
        EXPECT_EQ(service_.Export(c.file, c.path), c.code) << c.file << " " << c.path;
    }
    // A silent daemon: 9 and no file, no ".active" left behind.
    two_->SetMode(ScriptedDaemon::Mode::kNever, "QueryServiceInfo");
    EXPECT_EQ(service_.Export("s.json", dir), 9);
    EXPECT_NE(access((dir + "/s.json.active").c_str(), F_OK), 0);
    // Brings daemon 2 back, as the successful export below needs the answers of both daemons.
    two_->SetMode(ScriptedDaemon::Mode::kValue);

    // The permissions of a new file depend on the process-wide umask. Fixing it at 022 makes the
    // expected mode definite: 0666 without the write bits for group and others is 0644.
    const mode_t old = umask(022);
    ASSERT_EQ(service_.Export("s.json", dir + "/sub"), 0) << "the directory is created";
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/sub/s.json").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also contains.
    EXPECT_EQ(st.st_mode & 0777, 0644U) << "default permissions";
    const std::string text = Slurp(dir + "/sub/s.json");
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
    const auto& services = doc["service"];
    // "/nobody" is left out because no application belongs to it. The others keep their order:
    // "/s", "/consumed", "/sip".
    ASSERT_EQ(services.Size(), 3U) << text;
    const auto& s = services[0];
    EXPECT_EQ(Keys(s), (std::vector<std::string>{"name", "serviceId", "instanceId", "networkBinding",
                                                 "resource", "offer", "find", "dds"}));
    EXPECT_EQ(Keys(s["offer"]), (std::vector<std::string>{"node", "identity", "selinuxLabel"}))
        << "two node records of srv, one object without repeated keys";
    // "id1" is the identity from daemon 1; the record of daemon 2 is ignored.
    EXPECT_STREQ(s["offer"]["identity"].GetString(), "id1");
    // "ghost" has no node record and is dropped from the consumers.
    ASSERT_EQ(s["find"].Size(), 1U);
    EXPECT_STREQ(s["find"][0]["node"].GetString(), "c1");
    // The domain key is "domain" here, while the method export writes "domainId".
    EXPECT_EQ(Keys(s["dds"]), (std::vector<std::string>{"domain", "transportPlugin"}));
    EXPECT_EQ(s["dds"]["domain"].GetUint(), 3U);
    EXPECT_EQ(s["dds"]["transportPlugin"].Size(), 2U);
    EXPECT_STREQ(services[1]["name"].GetString(), "/consumed");
    // Without a publisher the key is still written, with an empty object.
    EXPECT_TRUE(services[1]["offer"].ObjectEmpty());
    EXPECT_FALSE(services[2].HasMember("dds"));

    EXPECT_EQ(service_.Export("s.json", dir + "/sub"), 4);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError,
                               "[TixServiceExtract][File is existing][file=" + dir + "/sub/s.json]"));
    // The stream is a temporary and closes at the end of the statement, so the ".active" file is
    // in place before Export runs. Finding it, the export gives up with 5 instead of writing over
    // it.
    std::ofstream(dir + "/t.json.active") << "x";
    EXPECT_EQ(service_.Export("t.json", dir), 5);
    EXPECT_TRUE(cap_->Contains(lg::LogLevel::kError,
                               "[TixServiceExtract][Write the same file name, please check the file name]"));
    // The directory is a plain file: the temporary file cannot be created.
    std::ofstream(dir + "/plain") << "x";
    EXPECT_EQ(service_.Export("u.json", dir + "/plain"), 6);
    EXPECT_TRUE(
        cap_->Contains(lg::LogLevel::kError, "[Open jsonfile " + dir + "/plain/u.json.active failed!]"));
    std::filesystem::remove_all(dir);
}
