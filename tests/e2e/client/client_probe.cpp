// An application linked with libtix_cm, driven line by line on stdin. Its
// DDS events go through the communication node API; what that runtime does
// not report by itself (methods with a name prefix, DDS fields, E2E vectors,
// latency handlers, the time-out listener) is handed to the registration
// client through the runtime's hook table, as the runtime would.
//   offer NAME TOPIC      offer a DDS event         -> OK offer
//   withdraw NAME         withdraw it               -> OK withdraw
//   subscribe NAME TOPIC  subscribe, with latency handlers ({5,7,3} ns) -> OK subscribe
//   method | field | e2e  register the probe's method, field or E2E vector
//   listener              -> LISTENER kind=K threshold=T
//   timeout               report one late sample    -> OK timeout
//   request               one request, timed        -> REQUEST ms=M error=E | code=C | noproxy
// Prints READY first; a latency switch prints SWITCH mode=M.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/type/field_info.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/tixcm/register_dfx_interface.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"

namespace {

using namespace tix::com;
namespace dds = tix::cm::driver::dds;
using tix::cm::type::DriverType;
using tix::tixcm::RegisterDfxInterface;
using tix::tixcm::tixwardend::TixWardendInterface;

constexpr std::uint16_t kEventService = 0x2001;
constexpr const char* kAddress = "127.0.0.1";

std::mutex gOut;
// Called from the command loop and from the latency handler, which the library may run on a thread
// of its own, so the lock keeps lines whole. std::endl flushes each line; with stdout going to a
// pipe, the tool could otherwise wait for text still in the buffer.
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << line << std::endl;
}

// Must run before Advertise() or Subscribe() for the same name, as main() does, so that the node
// finds the service, domain and topic of the event in the configuration.
void AddEventConfig(const std::string& name, const std::string& topic) {
    auto c = std::make_shared<config::DDSEventConfig>(name, false);
    c->SetServiceId(kEventService);
    c->SetInstanceId(1);
    c->SetDomainId(4);
    c->SetEventTopicName(topic);
    c->SetNetwork(kAddress);
    config::Config::AddDDSEventConfig(c);
}

// The runtime's description of the probe's subscription, for the latency hooks.
std::shared_ptr<dds::DDSEventInfo> Described(const std::string& topic) {
    // Has to agree with AddEventConfig() in service, instance, domain, address and topic, or the
    // latency handlers would be tied to a different event than the subscription. The instance is a
    // string here and a number there.
    auto e = std::make_shared<dds::DDSEventInfo>();
    e->SetServiceId(kEventService);
    e->SetInstanceId("1");
    e->SetTopicName(topic);
    e->SetDomainId(4);
    e->SetNetwork({{kAddress, true}});
    return e;
}

void Hook(const std::function<void(TixWardendInterface&)>& call) {
    RegisterDfxInterface::WithTixWardend(call);
}

// Holds what the plain method and the field's getter and setter have in common; callers add type
// names, topics and transports. Prefix and short name together give the name the daemon shows, as
// in "/probe" and "Calc" for "/probe/Calc".
std::shared_ptr<dds::DDSMethodInfo> DdsMethod(const std::string& prefix, const std::string& name,
                                              std::uint16_t service) {
    auto m = std::make_shared<dds::DDSMethodInfo>();
    m->SetNamePrefix(prefix);
    m->SetShortName(name);
    m->SetServiceId(service);
    m->SetInstanceId("1");
    m->SetDomainId(4);
    m->SetNetwork({{kAddress, true}});
    return m;
}

void RegisterMethod() {
    auto m = DdsMethod("/probe", "Calc", 0x2002);
    m->SetEntityId(7);
    m->SetRequestTopicName("CalcRequest");
    m->SetReplyTopicName("CalcReply");
    m->SetErrorDomains({{"calc_errors", 42U}});
    m->SetInputArgs({"a", "b"});
    m->SetOutputArgs({"sum"});
    m->SetOutputDataTypeName("probe/CalcOutput");
    // A provider reports the second and third of these, 50 and 30. The neighbouring values differ,
    // so picking the wrong pair, such as the first two, would give 30 and 50 and be noticed.
    m->SetEndpointQosValues({30U, 50U, 30U, 50U});
    m->SetTransportQos({dds::TransportQos::UDP, dds::TransportQos::SHM});
    // The description is captured by value as a shared pointer, so it stays alive for as long as
    // the callable does.
    Hook([m](TixWardendInterface& c) {
        c.RegisterNodePid(std::uint16_t{0x2002});
        c.RegisterMethodInfoToWardend({{DriverType::DDS, m}}, true);
    });
}

void RegisterField() {
    // The three parts of the field get different type names and transports on purpose, so that the
    // test can tell from the daemon's record which part each value was taken from.
    auto notifier = std::make_shared<dds::DDSEventInfo>();
    notifier->SetNamePrefix("/probe");
    notifier->SetShortName("Level");
    notifier->SetServiceId(0x2003);
    notifier->SetInstanceId("1");
    notifier->SetEntityId(0x21);
    notifier->SetTopicName("LevelNotify");
    notifier->SetDomainId(4);
    notifier->SetNetwork({{kAddress, true}});
    notifier->SetDataTypeName("probe/LevelNotify");
    notifier->SetTransportQos({dds::TransportQos::ICC});
    auto getter = DdsMethod("/probe", "Level", 0x2003);
    getter->SetDataTypeName("probe/LevelGet");
    getter->SetTransportQos({dds::TransportQos::UDP});
    auto setter = DdsMethod("/probe", "Level", 0x2003);
    setter->SetDataTypeName("probe/LevelSet");
    setter->SetTransportQos({dds::TransportQos::SHM, dds::TransportQos::UDP});
    setter->SetSerializeConfig(std::make_shared<tix::common::ShmSerializeConfig>());
    auto field = std::make_shared<tix::cm::type::FieldInfo>();
    field->SetServiceId(0x2003);
    field->SetInstanceId("1");
    // Each part is set together with its flag; the test expects the daemon to show notifier,
    // getter and setter as present.
    field->SetHasNotifier(true);
    field->SetNotifier(notifier);
    field->SetHasGetter(true);
    field->SetGetter(getter);
    field->SetHasSetter(true);
    field->SetSetter(setter);
    Hook([field](TixWardendInterface& c) {
        c.RegisterNodePid(std::uint16_t{0x2003});
        c.RegisterFieldInfoToWardend({{DriverType::DDS, field}}, true);
    });
}

void RegisterE2E() {
    std::vector<tix::tixcm::tixwardend::EventE2EConfigInfo> v;
    // The elements differ only in the instance id: 65535 is the largest 16-bit value and 70000 is
    // beyond it. Both go out in one call, to show that a bad element does not spoil its neighbour.
    for (const char* instance : {"65535", "70000"}) {
        tix::tixcm::tixwardend::EventE2EConfigInfo e;
        e.serviceId = kEventService;
        e.instanceName = instance;
        e.networks = {kAddress};
        e.eventTopicName = "E2ETopic";
        e.domainId = 4;
        e.driverType = DriverType::DDS;
        // Created anew in each round, since copying the element into the vector copies just the
        // pointer and a shared object would tie the elements together.
        e.e2eConfig = std::make_shared<pelm::com::e2exf::E2EXf_CMConfig>();
        e.e2eConfig->profile = pelm::com::e2exf::E2EXf_Profile::PROFILE_4;
        e.e2eConfig->dataId = 0x55;
        v.push_back(e);
    }
    Hook([v](TixWardendInterface& c) { c.RegisterE2EInfoToWardend(v); });
}

// Filled by the "listener" command and used by "timeout", so the commands have to come in that
// order.
tix::cm::type::QcxListenerParams gListener;

void Request() {
    auto& client = *tix::tixcm::tixwardend::TixWardendClient::GetInstance();
    auto proxy = client.GetWardendProxy();
    if (!proxy) {
        Say("REQUEST noproxy");
        return;
    }
    tix::wardend::AppRegisterInfo info;
    info.infoType = tix::wardend::AppRegisterInfoType::LATENCY_RESULT;
    const auto start = std::chrono::steady_clock::now();
    // Only the call itself is timed, not the wait for the answer below. A wait inside the helper,
    // such as the one while the daemon is away, therefore shows up in ms, while a slow reply does
    // not.
    auto future = tix::tixcm::tixwardend::TixWardendRequestHelper::Request(60621U, info, *proxy);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Answers after at most 2 s in any case, so the command loop does not hang on a reply that
    // does not come.
    if (future.wait_for(std::chrono::seconds(2)) != ara::core::future_status::kReady) {
        Say("REQUEST ms=" + std::to_string(ms) + " pending");
        return;
    }
    auto r = future.GetResult();
    Say("REQUEST ms=" + std::to_string(ms) +
        (r.HasValue() ? " code=" + std::to_string(static_cast<int>(r.Value()))
                      : " error=" + std::to_string(r.Error().Value())));
}

}  // namespace

int main() {
    if (!Init(InitOption("client_probe", "/probe"))) {
        Say("init failed");
        return 1;
    }
    std::map<std::string, std::unique_ptr<NodeHandle>> nodes;
    std::map<std::string, Publisher<tix::common::serialize::ShapeShifter>> pubs;
    std::map<std::string, Subscriber> subs;
    // Printed once Init() has succeeded and before the first read, so a tool that has seen it can
    // start sending commands. If Init() fails, the process ends with 1 and the tool does not get
    // this line.
    Say("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        // Fresh strings for each line: words that are not given stay empty, so "method" or
        // "request" leave name and topic blank.
        std::string cmd, name, topic;
        in >> cmd >> name >> topic;
        if (cmd == "offer") {
            AddEventConfig(name, topic);
            nodes[name] = std::make_unique<NodeHandle>("/probe");
            pubs[name] = nodes[name]->Advertise<tix::common::serialize::ShapeShifter>(name);
            Say("OK offer " + name);
        } else if (cmd == "withdraw") {
            // The publisher goes before the node it was made from.
            pubs.erase(name);
            // Looking the name up first matters: operator[] on an unknown name would insert a null
            // pointer, which the next line would dereference. Withdrawing an unknown name is thus
            // harmless and still gets its answer.
            if (nodes.count(name) != 0U) {
                nodes[name]->Shutdown();
                nodes.erase(name);
            }
            Say("OK withdraw " + name);
        } else if (cmd == "subscribe") {
            AddEventConfig(name, topic);
            // The client keeps the first latency handlers of an event: the probe's own go in
            // before the subscription hands over tix::com's.
            auto described = Described(topic);
            Hook([described](TixWardendInterface& c) {
                c.RegisterLatencyMode(
                    [](const std::uint8_t& mode) { Say("SWITCH mode=" + std::to_string(mode)); },
                    {{DriverType::DDS, described}}, false);
                c.RegisterLatencyQuery(
                    [] {
                        // The second number is the maximum: the tool expects to read 7 back from
                        // the daemon.
                        return tix::cm::utils::LatencyResult{5U, 7U, 3U};
                    },
                    described, DriverType::DDS);
            });
            nodes[name] = std::make_unique<NodeHandle>("/probe");
            subs[name] = nodes[name]->Subscribe(name, 10, [](tix::cm::type::RecvBuffer) {});
            Say("OK subscribe " + name);
        } else if (cmd == "method") {
            RegisterMethod();
            Say("OK method");
        } else if (cmd == "field") {
            RegisterField();
            Say("OK field");
        } else if (cmd == "e2e") {
            RegisterE2E();
            Say("OK e2e");
        } else if (cmd == "listener") {
            Hook([](TixWardendInterface& c) { gListener = c.GetWardendClientListener(); });
            Say("LISTENER kind=" + std::to_string(gListener.kind) + " threshold=" +
                std::to_string(gListener.listener ? gListener.listener->GetTimeoutThreshold() : 0U));
        } else if (cmd == "timeout") {
            // Without a listener nothing is reported, yet the answer is the same, so the tool has
            // to look for the effect in the daemon's log.
            if (gListener.listener) {
                gListener.listener->OnSampleTimeout(
                    tix::cm::type::ListenerTimeoutInfo("probe-sample-1", static_cast<std::uint32_t>(getpid()),
                                                       static_cast<std::uint32_t>(getpid())),
                    DriverType::DDS);
            }
            Say("OK timeout");
        } else if (cmd == "request") {
            // Prints its own answer on each path, so none is added here.
            Request();
        }
    }
    // Reached when stdin closes. Subscribers and publishers are released before the nodes they
    // came from, and everything is gone before the runtime shuts down.
    subs.clear();
    pubs.clear();
    nodes.clear();
    Shutdown();
    return 0;
}
