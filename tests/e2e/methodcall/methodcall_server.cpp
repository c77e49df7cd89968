// The far side of a method call: a stand-in daemon offering the tools service (it
// answers QueryMethodInfo and QueryAllDataType) and the servers of the methods it
// reports, over the local runtime. Argument: the daemon's instance id. stdout: "READY",
// then "CALLED <method> <hex request>" for every call a server receives.
//
// Methods (request arguments U16 and Str unless noted; servers echo the request):
//   calc, icalc (instance "/inst/a"), both (DDS and SOME/IP; served over DDS),
//   calcerr (answers error domain 17 code 3), calcfail (fails the call),
//   calce2e (E2E protected, answers with E2E state 2), calce2ebad (the same, empty answer),
//   fire (fire and forget), firegone (fire and forget, served by nobody),
//   noout (no reply type), firstout (reply type only in the
//   reply argument list), hang (never answers), dup (two servers), msgmismatch (the
//   request's top structure has three members),
//   scalc (SOME/IP, TLV arguments, the second optional), slong (SOME/IP, a string
//   argument with a 1-byte length field).
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/testing/testing.h"
#include "tix/common/serialize.h"
#include "tix/wardend/serialization_node.h"
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

namespace w = tix::wardend;
namespace sk = tix::wardend::skeleton;
namespace tt = tix::com::testing;
namespace cfg = tix::com::config;

namespace {

// Written by the SIGTERM handler and polled by the loop in main. A handler may portably do little
// more than set such a flag, so all clean-up stays in main.
volatile std::sig_atomic_t gStop = 0;

// Goes into both the records (Dds) and the servers' own configuration (ServeDds); a caller that
// follows a record reaches the server only while the two agree.
constexpr std::uint16_t kDomain = 3;
// Shared in the same way by Record and ServeSomeip, together with instance 1.
constexpr std::uint16_t kService = 0x1234;

// Wraps a value in a future that is already complete. The promise may die on return because the
// future keeps the shared state, so whoever waits on it gets the value at once.
template <typename T>
ara::core::Future<T> Ready(T value) {
    ara::core::Promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
}

// Type definitions as JSON, keyed by type name. The Type of each subelement is itself a key here,
// so a structure resolves down to U16 and Str. The error domain is keyed by its number as text:
// calcerr answers domain 17 code 3, which resolves through "17" to kOverflow.
std::map<ara::core::String, ara::core::String> Definitions() {
    return {
        {"U16", R"({"ShortName":"U16","Type":"VALUE","Primitive":"uint16_t"})"},
        {"Str", R"({"ShortName":"Str","Type":"VALUE","Primitive":"string"})"},
        {"CalcArgs",
         R"({"ShortName":"CalcArgs","Type":"STRUCTURE","IsPlane":"false","Subelements":[{"Name":"a","Type":"U16"},)"
         R"({"Name":"b","Type":"Str"}]})"},
        {"CalcReply",
         R"({"ShortName":"CalcReply","Type":"STRUCTURE","IsPlane":"false","Subelements":[{"Name":"a","Type":"U16"},)"
         R"({"Name":"b","Type":"Str"}]})"},
        {"OptArgs",
         R"({"ShortName":"OptArgs","Type":"STRUCTURE","IsPlane":"false","Subelements":[{"Name":"a","Type":"U16"},)"
         R"({"Name":"b","Type":"Str","IsOptional":"true"}]})"},
        {"Three",
         R"({"ShortName":"Three","Type":"STRUCTURE","IsPlane":"false","Subelements":[{"Name":"a","Type":"U16"},)"
         R"({"Name":"b","Type":"Str"},{"Name":"c","Type":"U16"}]})"},
        {"17", R"({"ShortName":"17","Type":"ERROR","ErrorDomainId":17,"ErrorDomainName":"CalcErrors",)"
               R"("ErrorCodes":[{"Id":3,"Name":"kOverflow"}]})"},
    };
}

// The common starting point of each record: online, arguments U16 and Str, CalcArgs in and
// CalcReply out. It holds no transport details yet; Dds or Someip adds them, and Records then
// changes just the fields that make a method special.
w::MethodInfoWithPubSub Record(const std::string& name, const std::string& app) {
    w::MethodInfoWithPubSub r;
    auto& m = r.methodRegisterInfo;
    m.appName = app;
    m.methodName = name;
    m.serviceId = kService;
    m.instanceId = 1;
    // The argument list and the structure named below describe the same two arguments. A case that
    // changes one without the other creates a mismatch, as msgmismatch does on purpose.
    m.requestArgs = {"U16", "Str"};
    m.inputDataTypeName = "CalcArgs";
    m.outputDataTypeName = "CalcReply";
    m.requestSerializeConfig.serializationType = w::SerializationType::CM;
    m.replySerializeConfig.serializationType = w::SerializationType::CM;
    m.domainName = "host";
    m.isOnline = true;
    r.pub = app;
    r.isPubOnline = true;
    r.uuid = "1";
    return r;
}

// Fills in the DDS part of a record and returns a reference into it, valid only while the record
// stays where it is. Topics are derived by suffix: "calc" gives "calc_req" and "calc_rep", and
// ServeDds has to build the same request name.
w::DDSMethodInfo& Dds(w::MethodInfoWithPubSub& r, const std::string& topic,
                      const std::string& instance = "") {
    auto& d = r.methodRegisterInfo.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo;
    d.methodName = r.methodRegisterInfo.methodName;
    d.instanceShortName = instance;
    d.requestTopicName = topic + "_req";
    d.replyTopicName = topic + "_rep";
    d.networkIP = "127.0.0.1";
    d.subnetMask = "255.0.0.0";
    d.domainId = kDomain;
    d.transportQos = {w::TransportQos::UDP};
    return d;
}

// One node of a serialization layout. The default id 0xFFFF stands for no TLV id and gives a
// length field size of 0; a real id such as Leaf(1) gets 4.
w::SerializationNode Leaf(std::uint16_t dataId = 0xFFFF) {
    w::SerializationNode n;
    n.transformationProps.byteOrder = w::ByteOrder::BIG_ENDIAN_ORDER;
    n.dataId = dataId;
    n.tlvLengthFieldSize = dataId == 0xFFFF ? 0 : 4;
    return n;
}

std::vector<std::uint8_t> Bytes(const w::SerializationNode& node) {
    return tix::common::ShmSerialize(node);
}

// Fills in the SOME/IP part of a record. For a method that is served, methodId must equal the one
// handed to ServeSomeip, as 7 does for scalc.
w::SomeipMethodInfo& Someip(w::MethodInfoWithPubSub& r, std::uint16_t methodId) {
    auto& s = r.methodRegisterInfo.driverMethodInfo[w::DriverType::SOMEIP].someipMethodInfo;
    s.methodId = methodId;
    s.networkIP = "127.0.0.1";
    s.subnetMask = "255.0.0.0";
    s.someipNetwork = "lo";
    s.majorVersion = 1;
    s.isReliable = true;
    return s;
}

// Marks only the record as protected. What the server answers about E2E comes separately, from the
// e2e value of its ReplySpec in main.
void Protect(w::E2EConfigInfo& e2e) {
    e2e.e2eProfile = static_cast<w::E2EProfile>(4);
    e2e.dataIdList = {0x42};
}

// Builds the answers of QueryMethodInfo, keyed by method name. The value is a list because one
// name may have several servers, as dup does.
std::map<std::string, std::vector<w::MethodInfoWithPubSub>> Records() {
    std::map<std::string, std::vector<w::MethodInfoWithPubSub>> all;
    // Adds a record with a DDS part and returns it for further changes. The reference stays good
    // while other names are added, since map nodes do not move, but a second record under the same
    // name could move the first.
    auto dds = [&all](const std::string& name) -> w::MethodInfoWithPubSub& {
        all[name].push_back(Record(name, name + "app[node]"));
        Dds(all[name].back(), name);
        return all[name].back();
    };
    dds("calc");
    dds("calcerr");
    dds("calcfail");
    dds("hang");
    Protect(dds("calce2e").methodRegisterInfo.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo.e2eConfig);
    Protect(
        dds("calce2ebad").methodRegisterInfo.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo.e2eConfig);
    auto& fire = dds("fire").methodRegisterInfo;
    fire.isFireAndForget = true;
    fire.outputDataTypeName.clear();
    auto& gone = dds("firegone").methodRegisterInfo;
    gone.isFireAndForget = true;
    gone.outputDataTypeName.clear();
    dds("noout").methodRegisterInfo.outputDataTypeName.clear();
    // The reply type is taken out of its usual field and given only in the argument list, whereas
    // noout above sets it in neither place.
    auto& firstout = dds("firstout").methodRegisterInfo;
    firstout.outputDataTypeName.clear();
    firstout.responseArgs = {"CalcReply"};
    // Three has members a, b and c, while requestArgs still lists U16 and Str: three members
    // against two arguments.
    dds("msgmismatch").methodRegisterInfo.inputDataTypeName = "Three";

    all["icalc"].push_back(Record("icalc", "icalcapp[node]"));
    Dds(all["icalc"].back(), "icalc", "/inst/a");

    // Both records go into the one list under "dup". The application name is part of the topic,
    // for example "dup_dupapp1[node]_req", so the two do not share topics.
    for (const char* app : {"dupapp1[node]", "dupapp2[node]"}) {
        all["dup"].push_back(Record("dup", app));
        Dds(all["dup"].back(), std::string("dup_") + app);
    }

    all["both"].push_back(Record("both", "bothapp[node]"));
    Dds(all["both"].back(), "both");
    // The same record now carries both transports. Only the DDS one has a server in main, so
    // method id 9 is reported but not served here.
    Someip(all["both"].back(), 9);

    // SOME/IP with TLV arguments: tag, value; the second argument may be left out.
    all["scalc"].push_back(Record("scalc", "scalcapp[node]"));
    auto& scalc = all["scalc"].back().methodRegisterInfo;
    scalc.inputDataTypeName = "OptArgs";
    scalc.outputDataTypeName = "OptArgs";
    w::SerializationNode request = Leaf();
    request.isChildNodeEnableTlv = true;
    // Leaf() left this at 0 because the root has no id of its own; with TLV switched on for its
    // children it needs the same 4 bytes as they have.
    request.tlvLengthFieldSize = 4;
    // The ids follow the member order of OptArgs: 1 is a, 2 is the optional b.
    request.childNode = {Leaf(1), Leaf(2)};
    request.childNode.back().isLastSerializeNode = true;
    auto& s = Someip(all["scalc"].back(), 7);
    s.requestSerializeData = Bytes(request);
    // The server echoes the request bytes, so the reply has to be described by the same layout and
    // the same type, OptArgs.
    s.replySerializeData = Bytes(request);

    all["slong"].push_back(Record("slong", "slongapp[node]"));
    auto& slong = all["slong"].back().methodRegisterInfo;
    slong.requestArgs = {"Str"};
    // With no structure name left, the argument list alone describes the request.
    slong.inputDataTypeName.clear();
    w::SerializationNode shortString = Leaf();
    shortString.transformationProps.stringLength = 1;
    shortString.isLastSerializeNode = true;
    w::SerializationNode root = Leaf();
    // The child is copied into the root, so its settings must be complete before this point, and
    // the root's before Bytes turns it into the record's data.
    root.childNode = {shortString};
    Someip(all["slong"].back(), 8).requestSerializeData = Bytes(root);
    return all;
}

// Two lower-case digits for each byte, so 0x00 0x0a becomes "000a"; an empty request gives an
// empty string. The buffer has room for two digits and the terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof(b), "%02x", v);
        s += b;
    }
    return s;
}

// The daemon's side of the tools service. Two queries answer with content and the others with
// default-constructed outputs, all through futures that are already complete. The records are
// filled in by the constructor and only read afterwards, so the handlers share them without a
// lock.
class FakeDaemon : public sk::TIXWardendToolsServiceSkeleton {
  public:
    explicit FakeDaemon(const std::string& id)
        : sk::TIXWardendToolsServiceSkeleton(tix::cm::type::InstanceIdentifier(id),
                                             tix::cm::type::MethodCallProcessingMode::kEvent),
          records_(Records()) {}

    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override {
        QueryAllDataTypeOutput out;
        out.dataTypeMap = Definitions();
        return Ready(out);
    }
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String& name) override {
        QueryMethodInfoOutput out;
        auto it = records_.find(name);
        // An unknown name is not an error: the answer is then an empty list.
        if (it != records_.end()) {
            out.methodInfoList = it->second;
        }
        return Ready(out);
    }
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String&) override {
        return Ready(QueryEventInfoOutput{});
    }
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String&) override {
        return Ready(QueryDataTypeOutput{});
    }
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override {
        return Ready(QueryDataTypeRefListOutput{});
    }
    ara::core::Future<QueryEventShowOutput> QueryEventShow(const w::QueryDataTypeIndex&) override {
        return Ready(QueryEventShowOutput{});
    }
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(const w::LatencyQueryInfo&) override {
        return Ready(QueryLatencyResultOutput{});
    }
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(const w::LatencyIndex&) override {
        return Ready(QueryLatencyStatusOutput{});
    }
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(const w::QueryDataTypeIndex&) override {
        return Ready(QueryMethodTypeOutput{});
    }
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String&) override {
        return Ready(QueryNodeInfoOutput{});
    }
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const w::QuerySubEventInfoIndex&) override {
        return Ready(QuerySubNodeEventInfoOutput{});
    }
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(const w::LatencySwitch&) override {
        return Ready(SwitchLatencyModeOutput{});
    }
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String&) override {
        return Ready(QueryServiceInfoOutput{});
    }
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String&) override {
        return Ready(QueryFieldInfoOutput{});
    }

  private:
    std::map<std::string, std::vector<w::MethodInfoWithPubSub>> records_;
};

// A server of one method, registered under the method's own name.
struct Served {
    std::string name;
    // Makes Served movable but not copyable, so entries are built in place as temporaries and the
    // loops in main go by reference.
    std::unique_ptr<tt::FakeMethodServer> server;
    // The value of Calls() at the last printed line; main compares against it to notice a new
    // call.
    std::size_t reported{0};
};

// The server is given only a name and a reply, so its domain and request topic must be in the
// configuration store under that name before it is constructed.
std::unique_ptr<tt::FakeMethodServer> ServeDds(const std::string& name, const tt::ReplySpec& spec) {
    auto c = std::make_shared<cfg::DDSMethodConfig>(name);
    c->SetDomainId(static_cast<std::int16_t>(kDomain));
    c->SetRequestTopicName(name + "_req");
    cfg::Config::AddDDSMethodConfig(c);
    return std::make_unique<tt::FakeMethodServer>(name, spec);
}

// Like ServeDds, but the store needs two entries: the service instance, and the method that refers
// to it by the same service id and instance 1.
std::unique_ptr<tt::FakeMethodServer> ServeSomeip(const std::string& name, std::uint16_t methodId,
                                                  const tt::ReplySpec& spec) {
    auto service = std::make_shared<cfg::SOMEIPServiceConfig>(kService, 1);
    service->SetNetwork("lo");
    cfg::Config::AddSOMEIPServiceConfig(service);
    auto m = std::make_shared<cfg::SOMEIPMethodConfig>(name, kService, 1, methodId);
    m->SetNetwork("lo");
    cfg::Config::AddSOMEIPMethodConfig(m);
    return std::make_unique<tt::FakeMethodServer>(name, spec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: methodcall_server <instanceId>" << std::endl;
        return 2;
    }
    // A SIGTERM during set-up just sets the flag; the loop below then ends at its first check and
    // the normal shutdown follows.
    std::signal(SIGTERM, [](int) { gStop = 1; });
    if (!tix::com::Init(tix::com::InitOption("methodcall_server", "/methodcall/server"))) {
        std::cerr << "init failed" << std::endl;
        return 1;
    }
    tt::ReplySpec echo;
    echo.echo = true;
    tt::ReplySpec error;
    error.kind = tt::ReplyKind::kApplicationError;
    // Domain and code must stay in step with the "17" entry of Definitions, or the error can no
    // longer be named.
    error.errorDomainId = 17;
    error.errorCode = 3;
    tt::ReplySpec failure;
    failure.kind = tt::ReplyKind::kFailure;
    tt::ReplySpec none;
    none.kind = tt::ReplyKind::kNone;
    tt::ReplySpec e2e = echo;
    e2e.e2e = 2;
    // Built afresh rather than copied from echo, so it carries the E2E state without echoing the
    // request.
    tt::ReplySpec e2eEmpty;
    e2eEmpty.e2e = 2;

    // The methods that really have a server. firegone, dup, msgmismatch and slong are reported by
    // the daemon but have no entry here, so no CALLED line appears for them.
    std::vector<Served> served;
    for (const char* name : {"calc", "icalc", "both", "fire", "noout", "firstout"}) {
        served.push_back({name, ServeDds(name, echo)});
    }
    served.push_back({"calcerr", ServeDds("calcerr", error)});
    served.push_back({"calcfail", ServeDds("calcfail", failure)});
    served.push_back({"hang", ServeDds("hang", none)});
    served.push_back({"calce2e", ServeDds("calce2e", e2e)});
    served.push_back({"calce2ebad", ServeDds("calce2ebad", e2eEmpty)});
    served.push_back({"scalc", ServeSomeip("scalc", 7, echo)});
    // Checked before the daemon is offered, so READY is not printed when a server failed to come
    // up.
    for (const auto& s : served) {
        if (!s.server->Valid()) {
            std::cerr << "server of " << s.name << " invalid" << std::endl;
            return 1;
        }
    }

    FakeDaemon daemon(argv[1]);
    daemon.OfferService();
    // Printed only after the offer, as the sign that calls can start. std::endl flushes, which
    // matters when stdout is a pipe and would otherwise be buffered.
    std::cout << "READY" << std::endl;
    while (gStop == 0) {
        for (auto& s : served) {
            const std::size_t calls = s.server->Calls();
            // Calls() is a running count: going from 0 to 1 prints a line, and the next pass finds
            // 1 equal to 1 and stays silent.
            if (calls != s.reported) {
                s.reported = calls;
                std::cout << "CALLED " << s.name << " " << Hex(s.server->LastRequest()) << std::endl;
            }
        }
        // Keeps the loop from spinning, and bounds how late a call or a stop request is noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken down in reverse order of set-up: first the offer is withdrawn, then the method servers
    // stop, and the runtime they both use goes last.
    daemon.StopOfferService();
    for (auto& s : served) {
        s.server->Shutdown();
    }
    tix::com::Shutdown();
    return 0;
}
