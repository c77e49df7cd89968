// A stand-in daemon offering the tools service under the instance id given
// as first argument. Second argument, what it knows:
//   pub    the publisher of event "cam" (segment 10.0.0.0/24, UDP and SHM) and
//          an event "dual" with both bindings
//   sub    a subscriber of "cam" on segment 10.0.1.0/24 over SHM
//   silent like sub, but never answers QueryAllDataType
// QueryAllDataType answers {"Type<id>": <definition>}. stdout: "READY", and
// "ASKED QueryAllDataType" for every such request.
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

namespace w = tix::wardend;
namespace sk = tix::wardend::skeleton;

namespace {

// main offers one FakeDaemon and then only polls this flag, while queries are answered by the
// overrides below from the records that Cam and Dual build. The SIGTERM handler sets the flag, the
// loop ends, and main withdraws the service. sig_atomic_t is the type a signal handler may write,
// and volatile makes the loop read it afresh on each pass.
volatile std::sig_atomic_t gStop = 0;

// The value is set before the future is handed out, so the caller never waits. The promise may die
// here because the future keeps the shared state.
template <typename T>
ara::core::Future<T> Ready(T value) {
    ara::core::Promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
}

// Both roles use the same service, instance, topic, domain and uuid, so the answers of a pub and a
// sub daemon describe one event seen from two sides.
w::EventInfoWithPubSub Cam(bool publisher) {
    w::EventInfoWithPubSub r;
    r.eventRegisterInfo.shortName = "cam";
    r.eventRegisterInfo.appName = publisher ? "camapp[node]" : "viewer2[node]";
    auto& d = r.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = 1;
    d.instanceId = 1;
    d.topicName = "cam_topic";
    // Under the /24 mask these two addresses lie in different segments, and SHM is the only
    // transport both roles list.
    d.networkIP = publisher ? "10.0.0.1" : "10.0.1.1";
    d.subnetMask = "255.255.255.0";
    d.domainId = 5;
    d.instanceShortName = "inst";
    if (publisher) {
        d.transportQos = {w::TransportQos::UDP, w::TransportQos::SHM};
        r.pub = "camapp[node]";
        r.isPubOnline = true;
        r.subs = {"viewer1[node]"};
    } else {
        d.transportQos = {w::TransportQos::SHM};
        r.subs = {"viewer2[node]"};
    }
    r.uuid = "11";
    return r;
}

// Unlike cam, this record sets no instance short name and no subscribers.
w::EventInfoWithPubSub Dual() {
    w::EventInfoWithPubSub r;
    r.eventRegisterInfo.shortName = "dual";
    auto& d = r.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = 2;
    d.topicName = "dual_topic";
    d.networkIP = "10.0.0.1";
    d.subnetMask = "255.255.255.0";
    d.transportQos = {w::TransportQos::UDP};
    // A second driver key in the same record: one event with two bindings, not two events.
    auto& s = r.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    s.serviceId = 2;
    s.eventId = 9;
    s.networkIP = "10.0.0.1";
    s.subnetMask = "255.255.255.0";
    r.pub = "dualapp[node]";
    r.isPubOnline = true;
    r.uuid = "12";
    return r;
}

class FakeDaemon : public sk::TIXWardendToolsServiceSkeleton {
  public:
    // The role is not checked: text other than "pub" and "silent" acts as sub.
    FakeDaemon(const std::string& id, std::string role)
        : sk::TIXWardendToolsServiceSkeleton(tix::cm::type::InstanceIdentifier(id),
                                             tix::cm::type::MethodCallProcessingMode::kEvent),
          id_(id),
          role_(std::move(role)) {}

    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override {
        // Printed before the role check, so a silent daemon reports the request too; endl flushes
        // it to a waiting reader at once.
        std::cout << "ASKED QueryAllDataType" << std::endl;
        if (role_ == "silent") {
            std::lock_guard<std::mutex> lock(mutex_);
            // The promise must outlive this call: destroying it unfulfilled would complete the
            // future with a broken-promise error, which is an answer.
            pending_.emplace_back();
            return pending_.back().get_future();
        }
        QueryAllDataTypeOutput out;
        // For id "2" the key is Type2 and the definition starts {"ShortName":"Type2".
        out.dataTypeMap["Type" + id_] =
            R"({"ShortName":"Type)" + id_ + R"(","Type":"VALUE","Primitive":"float"})";
        return Ready(out);
    }
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String& name) override {
        QueryEventInfoOutput out;
        // Names match exactly. "ALL" yields cam and dual from pub but cam alone from the other
        // roles; an unknown name yields an empty list.
        const bool all = name == "ALL";
        if (all || name == "cam") {
            out.eventInfoList.push_back(Cam(role_ == "pub"));
        }
        if (role_ == "pub" && (all || name == "dual")) {
            out.eventInfoList.push_back(Dual());
        }
        return Ready(out);
    }
    // This and the overrides below ignore their arguments and answer at once with a
    // default-constructed output.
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
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String&) override {
        return Ready(QueryMethodInfoOutput{});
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
    std::string id_;
    std::string role_;
    // Guards pending_, as kEvent mode may run calls concurrently. id_ and role_ do not change
    // after construction and are read without it.
    std::mutex mutex_;
    std::vector<ara::core::Promise<QueryAllDataTypeOutput>> pending_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: toolscommon_fake_wardend <instanceId> pub|sub|silent" << std::endl;
        return 2;
    }
    // Installed before READY is printed, so a SIGTERM sent after that line still leads to
    // StopOfferService.
    std::signal(SIGTERM, [](int) { gStop = 1; });
    FakeDaemon daemon(argv[1], argv[2]);
    daemon.OfferService();
    // Comes after OfferService, so a parent that waits for this line does not query before the
    // offer was made.
    std::cout << "READY" << std::endl;
    while (gStop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    daemon.StopOfferService();
    return 0;
}
