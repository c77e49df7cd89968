// A stand-in application: talks to the daemon's application service through
// the generated proxy, one report per line read from stdin, and prints
//   READY                       once the service is bound
//   REPLY <command> <code>      the ReturnCode of each report (ERR: no answer)
//   SWITCH mode=.. topic=..     every LatencySwitch sample it receives
//
// Usage: wardend_test_app <appName>
// Commands (every entity on service 1, instance 2, 127.0.0.1/8, domain 0):
//   node | node_off                      node report / withdrawal (pid of this process)
//   e2e <topic> <profile>                E2E report of a DDS subscription
//   event_pub|event_sub <name> <topic> <dataType>
//   event_off_pub|event_off_sub <name> <topic>
//   someip_pub|someip_sub <name> <eventId> <dataType>
//   method_pub|method_sub <name> <reqType> <replyType> [errorDomainId errorDomainName]
//   field_pub|field_sub <name> <topic> <dataType>
//   ack_pub|ack_sub <topic> <mode>       latency acknowledgement (DDS key)
//   result <topic> <average> <max> <min> latency result (DDS key)
//   bad_latency                          latency report with request mode 2
//   unknown                              infoType 6
//   listener <guid>                      sample time-out report naming this process ("\n": line break)
//   quit
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "tix/wardend/proxy/tixwardend_app_service_proxy.h"

namespace w = tix::wardend;
using tix::cm::type::HandleType;

namespace {

// Held for one whole line of output, so a SWITCH line printed by the subscription handler cannot
// land in the middle of a REPLY line from the command loop.
std::mutex gOut;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    // std::endl flushes as well as ending the line. Output to a pipe is otherwise buffered, and a
    // test waiting for READY or a REPLY would not see it in time.
    std::cout << line << std::endl;
}

const char* kIp = "127.0.0.1";
const char* kMask = "255.0.0.0";
// SubIndex in the queries test looks entries up under the same service 1 and instance 2.
constexpr std::uint16_t kService = 1;
constexpr std::uint16_t kInstance = 2;

// Sets only the discriminator and the direction. The caller then fills the one sub-record that
// belongs to the type, and the others keep their defaults.
w::AppRegisterInfo Base(w::AppRegisterInfoType type, bool isPub) {
    w::AppRegisterInfo info;
    info.infoType = type;
    info.isPub = isPub;
    return info;
}

// Serves both registration and withdrawal: with online false the same record, under the same name
// and topic, takes the event back.
w::AppRegisterInfo DdsEvent(const std::string& app, bool isPub, bool online, const std::string& name,
                            const std::string& topic, const std::string& dataType) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::EVENT, isPub);
    w::EventRegisterInfo& e = info.eventRegisterInfo;
    e.shortName = name;
    e.eventType = name;
    e.appName = app;
    e.dataType = dataType;
    e.nodePid = static_cast<std::int32_t>(getpid());
    e.isOnline = online;
    e.serviceName = "/svc/Demo";
    // operator[] creates the DDS entry, so the map key itself says which driver the event uses.
    w::DDSEventInfo& d = e.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = kService;
    d.instanceId = kInstance;
    d.networkIP = kIp;
    d.subnetMask = kMask;
    d.topicName = topic;
    d.instanceShortName = "/demo/inst";
    d.transportQos = {w::TransportQos::UDP};
    // Profile 255 stands for an unprotected configuration, as in the "e2e /demo/cam 255" case of
    // the queries test. E2E protection is reported separately, through E2E().
    d.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(255);
    return info;
}

// Differs from DdsEvent in being identified by a numeric event id instead of a topic, and in
// always reporting the event as online.
w::AppRegisterInfo SomeipEvent(const std::string& app, bool isPub, const std::string& name,
                               std::uint16_t eventId, const std::string& dataType) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::EVENT, isPub);
    w::EventRegisterInfo& e = info.eventRegisterInfo;
    e.shortName = name;
    e.eventType = name;
    e.appName = app;
    e.dataType = dataType;
    e.nodePid = static_cast<std::int32_t>(getpid());
    e.isOnline = true;
    e.serviceName = "/svc/Demo";
    w::SomeipEventInfo& s = e.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    s.serviceId = kService;
    s.instanceId = kInstance;
    s.networkIP = kIp;
    s.subnetMask = kMask;
    s.eventId = eventId;
    s.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(255);
    return info;
}

w::AppRegisterInfo DdsMethod(const std::string& app, bool isPub, const std::string& name,
                             const std::string& req, const std::string& reply,
                             const std::vector<std::string>& domain) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::METHOD, isPub);
    w::MethodRegisterInfo& m = info.methodRegisterInfo;
    m.appName = app;
    m.methodName = name;
    m.serviceId = kService;
    m.instanceId = kInstance;
    m.nodePid = static_cast<std::int32_t>(getpid());
    m.isOnline = true;
    m.serviceName = "/svc/Demo";
    m.requestArgs = {req};
    m.responseArgs = {reply};
    // The error domain is optional and needs both words. With "7 Io" the report carries id 7 and
    // name Io, and the queries test later finds that domain cached under the key "7"; with any
    // other number of words no domain is sent.
    if (domain.size() == 2) {
        w::ErrorDomainInfo d;
        d.id = std::stoull(domain[0]);
        d.name = domain[1];
        m.errorDomains.push_back(d);
    }
    w::DDSMethodInfo& dds = m.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo;
    dds.methodName = name;
    // Both topics are derived from the method name, so "calc" uses calc_req and calc_rep.
    dds.requestTopicName = name + "_req";
    dds.replyTopicName = name + "_rep";
    dds.networkIP = kIp;
    dds.subnetMask = kMask;
    dds.instanceShortName = "/demo/inst";
    dds.transportQos = {w::TransportQos::UDP};
    return info;
}

w::AppRegisterInfo DdsField(const std::string& app, bool isPub, const std::string& name,
                            const std::string& topic, const std::string& dataType) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::FIELD, isPub);
    w::FieldRegisterInfo& f = info.fieldRegisterInfo;
    f.appName = app;
    f.fieldName = name;
    f.dataType = dataType;
    f.isOnline = true;
    f.nodePid = static_cast<std::int32_t>(getpid());
    f.serviceName = "/svc/Demo";
    w::DDSFieldInfo& dds = f.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
    dds.serviceId = kService;
    dds.instanceId = kInstance;
    dds.networkIP = kIp;
    dds.subnetMask = kMask;
    dds.instanceShortName = "/demo/inst";
    dds.transportQos = {w::TransportQos::UDP};
    // Only the notifier part of the field is described, and the command's topic becomes the
    // notification topic.
    dds.hasNotify = true;
    dds.notifyInfo.topicName = topic;
    return info;
}

// A withdrawal is the same report with online false. The queries test expects it to remove the
// application's E2E entries too.
w::AppRegisterInfo Node(const std::string& app, bool online) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::NODE, false);
    w::NodeCommonRegisterInfo& n = info.nodeRegisterInfo;
    n.pid = static_cast<std::int32_t>(getpid());
    n.appName = app;
    n.registerInfoType = w::RegisterInfoType::NODE_INFO;
    n.nodePidInfo.isOnline = online;
    // Fixed values that the queries test compares with the daemon's node answer.
    n.partitionName = "part1";
    n.identity = "ident1";
    n.selinuxLabel = "label1";
    return info;
}

w::AppRegisterInfo E2E(const std::string& app, const std::string& topic, int profile) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::NODE, false);
    w::NodeCommonRegisterInfo& n = info.nodeRegisterInfo;
    n.pid = static_cast<std::int32_t>(getpid());
    n.appName = app;
    // E2E reports travel as infoType NODE, like node reports; this field is what tells the two
    // apart.
    n.registerInfoType = w::RegisterInfoType::E2E_INFO;
    w::EventE2EConfigInfo cfg;
    cfg.serviceId = kService;
    cfg.instanceId = kInstance;
    cfg.networkIP = kIp;
    cfg.subnetMask = kMask;
    cfg.driverType = w::DriverType::DDS;
    cfg.eventTopicName = topic;
    // The number is cast unchecked so that a test can choose any profile, including 255, which the
    // daemon acknowledges with 0 but does not keep.
    cfg.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(profile);
    // The queries test reads this list back to confirm that the stored configuration is the one
    // sent from here.
    cfg.e2eConfig.dataIdList = {42};
    cfg.e2eConfig.maxDeltaCounter = 3;
    n.appE2EConfigInfo.eventE2EConfigInfos.push_back(cfg);
    return info;
}

w::LatencyIndex DdsIndex(const std::string& topic) {
    w::LatencyIndex index;
    index.driverTypes = {w::DriverType::DDS};
    index.serviceId = kService;
    index.instanceId = kInstance;
    index.networkSegment = "127.0.0.0";
    index.topicName = topic;
    return index;
}

// Acknowledgements and results share infoType LATENCY_RESULT and are told apart by requestMode.
// The caller fills ackInfo or resultInfo afterwards to match the mode.
w::AppRegisterInfo Latency(const std::string& app, w::RequestMode mode, const std::string& topic) {
    w::AppRegisterInfo info = Base(w::AppRegisterInfoType::LATENCY_RESULT, false);
    info.latencyInfo.requestMode = mode;
    info.latencyInfo.appName = app;
    info.latencyInfo.latencyIndex = DdsIndex(topic);
    return info;
}

// Turns the asynchronous search into a blocking call. It returns as soon as a non-empty list
// arrives, or an empty vector once timeoutMs has passed.
std::vector<HandleType> FindAppService(int timeoutMs) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<HandleType> found;
    auto handle = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [&](std::vector<HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            // Each call replaces the whole list, and an empty list does not end the wait below.
            found = std::move(handles);
            cv.notify_all();
        },
        w::TIXWardendAppService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is also checked before sleeping, so a service reported before this line is
        // reached is not missed.
        cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !found.empty(); });
    }
    // Called with the mutex released, because a handler running at that moment needs it to finish.
    // The search is stopped before returning since the handler refers to this function's local
    // variables.
    ara::com::internal::proxy::ProxyAdapter::StopFindService(handle);
    // Locked again because the handler writes the same vector; the lock lasts until the return
    // value has been made.
    std::lock_guard<std::mutex> lock(m);
    return found;
}

std::string ModeText(w::LatencyMode mode) {
    return mode == w::LatencyMode::LATENCY_ON ? "ON" : "OFF";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wardend_test_app <appName>" << std::endl;
        return 2;
    }
    const std::string app = argv[1];
    const auto handles = FindAppService(10000);
    if (handles.empty()) {
        std::cerr << "no application service" << std::endl;
        return 3;
    }
    w::proxy::TIXWardendAppServiceProxy proxy(handles.front());
    // Subscribed before READY is printed, so a test that waits for READY sends its first command
    // after the subscription call.
    proxy.SubscribeLatencySwitch([](const w::LatencySwitch& s) {
        std::ostringstream line;
        line << "SWITCH mode=" << ModeText(s.latencyMode) << " types=" << s.latencyIndex.driverTypes.size()
             << " topic=" << s.latencyIndex.topicName << " segment=" << s.latencyIndex.networkSegment
             << " service=" << s.latencyIndex.serviceId << " event=" << s.latencyIndex.eventId;
        Say(line.str());
    });
    Say("READY");

    std::string line;
    // Ends at end of input as well as on "quit", so closing the pipe also leads to the orderly
    // exit below.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::vector<std::string> a;
        for (std::string word; in >> word;) {
            a.push_back(word);
        }
        // Missing words read as empty strings. Numeric arguments must therefore be present,
        // because std::stoi and std::stoull throw on an empty string.
        auto arg = [&a](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
        w::AppRegisterInfo info;
        // A blank line gets no REPLY, so a sender must not wait for one.
        if (cmd.empty()) {
            continue;
        } else if (cmd == "quit") {
            break;
        } else if (cmd == "node" || cmd == "node_off") {
            info = Node(app, cmd == "node");
        } else if (cmd == "e2e") {
            info = E2E(app, arg(0), std::stoi(arg(1)));
        } else if (cmd == "event_pub" || cmd == "event_sub") {
            info = DdsEvent(app, cmd == "event_pub", true, arg(0), arg(1), arg(2));
        } else if (cmd == "event_off_pub" || cmd == "event_off_sub") {
            info = DdsEvent(app, cmd == "event_off_pub", false, arg(0), arg(1), "");
        } else if (cmd == "someip_pub" || cmd == "someip_sub") {
            info = SomeipEvent(app, cmd == "someip_pub", arg(0),
                               static_cast<std::uint16_t>(std::stoi(arg(1))), arg(2));
        } else if (cmd == "method_pub" || cmd == "method_sub") {
            std::vector<std::string> domain;
            // The words after the command are counted: "calc /pkg/Req /pkg/Rep 7 Io" gives five,
            // with the id at a[3] and the name at a[4]. A lone id is ignored.
            if (a.size() >= 5) {
                domain = {a[3], a[4]};
            }
            info = DdsMethod(app, cmd == "method_pub", arg(0), arg(1), arg(2), domain);
        } else if (cmd == "field_pub" || cmd == "field_sub") {
            info = DdsField(app, cmd == "field_pub", arg(0), arg(1), arg(2));
        } else if (cmd == "ack_pub" || cmd == "ack_sub") {
            info = Latency(app, w::RequestMode::ACK, arg(0));
            info.latencyInfo.ackInfo.latencyMode = static_cast<w::LatencyMode>(std::stoi(arg(1)));
            info.latencyInfo.ackInfo.isPub = cmd == "ack_pub";
            info.latencyInfo.ackInfo.isSub = cmd == "ack_sub";
        } else if (cmd == "result") {
            info = Latency(app, w::RequestMode::RESULT, arg(0));
            auto& r = info.latencyInfo.resultInfo.latencyResult;
            r.average = std::stoull(arg(1));
            r.max = std::stoull(arg(2));
            r.min = std::stoull(arg(3));
        } else if (cmd == "bad_latency") {
            // Deliberately invalid mode; the queries test expects the reply 1.
            info = Latency(app, static_cast<w::RequestMode>(2), "t");
        } else if (cmd == "unknown") {
            info = Base(static_cast<w::AppRegisterInfoType>(6), false);
        } else if (cmd == "listener") {
            info = Base(w::AppRegisterInfoType::LISTENER_RESULT, false);
            w::ListenerParams p;
            p.guid = arg(0);
            // "\n" in the argument stands for a line break.
            for (std::size_t at = p.guid.find("\\n"); at != std::string::npos; at = p.guid.find("\\n")) {
                // Two characters become one, so each pass removes one match and the loop ends.
                // "g1\n#forged" shrinks from 11 characters to 10 and lets the queries test check
                // that a line break in a guid cannot start a new snapshot line.
                p.guid.replace(at, 2, "\n");
            }
            p.pid = static_cast<std::int32_t>(getpid());
            // The map receives a copy, so guid and pid must be set before this line.
            info.listenerParams[w::ListenerType::SAMPLE_TIMEOUT] = p;
        } else {
            Say("REPLY " + cmd + " UNKNOWN-COMMAND");
            continue;
        }
        auto future = proxy.RegisterAppInfo(info);
        // Stays ERR both when no answer comes within five seconds and when the call returns an
        // error instead of a value.
        std::string code = "ERR";
        if (future.wait_for(std::chrono::seconds(5)) == ara::core::future_status::kReady) {
            auto result = future.GetResult();
            if (result.HasValue()) {
                // Prints the ReturnCode as a number: in the queries test 0 is an accepted report
                // and 1 a refused one.
                code = std::to_string(static_cast<int>(result.Value().result));
            }
        }
        // Printed before the next line is read, so replies come in command order.
        Say("REPLY " + cmd + " " + code);
    }
    proxy.UnsubscribeLatencySwitch();
    return 0;
}
