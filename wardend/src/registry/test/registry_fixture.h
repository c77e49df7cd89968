/*
 * Builds registration records from one small description, feeds them to the process-wide
 * registries and turns the answers into strings that a test can compare whole. An Entity goes
 * through one of the record builders; an event record then goes through RegEvent or UnregEvent,
 * and the stored entries come back through Events and Summary. The registries are singletons that
 * outlive a test, so SetUp resets them before each one. SetUp also starts a log capture, which
 * lets a test check messages as well as answers.
 */
#ifndef WARDEND_REGISTRY_TEST_REGISTRY_FIXTURE_H
#define WARDEND_REGISTRY_TEST_REGISTRY_FIXTURE_H

// Scenario driver for the registries: applications register and withdraw
// through the same calls the application-service handler makes, clients
// connect and drop through the liveness registry, and the answers are
// summarised as short texts that the tests compare.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "datatype/event_show_manage.h"
#include "registry/e2e_info_manage.h"
#include "registry/event_info_manage.h"
#include "registry/field_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/node_info_manage.h"
#include "registry/node_state_check.h"
#include "registry/service_info_manage.h"
#include "registry/uuid_info_manage.h"

namespace tix {
namespace wardend {
namespace test {

namespace log = ara::vandu::common::log;

inline void ResetRegistries() {
    NodeStateCheck::GetInstance()->ResetForTest();
    NodeInfoManage::GetInstance().ResetForTest();
    E2EInfoManage::GetInstance()->ResetForTest();
    UuidInfoManage::GetInstance().ResetForTest();
    EventInfoManage::GetInstance().ResetForTest();
    // Must come before the first registration, because the first uuid issued reads this id as its
    // prefix. With the counter back at 0 the ids then run "6661", "6662" and so on, which is what
    // the expected summaries contain.
    EventInfoManage::GetInstance().SetInstanceId("666");
    MethodInfoManage::GetInstance().ResetForTest();
    FieldInfoManage::GetInstance().ResetForTest();
    EventShowManage::ResetForTest();
}

// What one application sends for an event, method or field.
struct Entity {
    // Entities built with the same service agree on instance, name, topic and address, so a
    // publisher and a subscriber of one event need differ only in app, handle and side. A test
    // sets single fields afterwards where it wants them to differ.
    Entity(std::string appName, std::string clientHandle, bool isPub, std::uint16_t service = 1)
        : app(std::move(appName)), handle(std::move(clientHandle)), pub(isPub), serviceId(service) {}
    std::string app;
    std::string handle;
    bool pub{false};
    std::uint16_t serviceId{1};
    std::uint16_t instanceId{2};
    std::string name{"/svc/Ev"};
    std::string topic{"/svc/ev"};
    std::string ip{"192.168.1.10"};
    std::string mask{"255.255.255.0"};
    std::uint16_t domainId{0};
    // The SOME/IP field builder does not read this; it takes its ids as arguments.
    std::uint16_t id{7};  // SOME/IP event or method id
    std::string instanceShortName;
    std::string serviceName;
    std::string dataType{"/pkg/Point"};
    std::vector<TransportQos> transports;
    // Copied by DdsEvent alone; setting it has no effect on the other builders.
    bool forcePlay{false};
    int pid{100};
};

// The record does not carry the side or the client handle; RegEvent and UnregEvent take those from
// the same Entity and pass them separately.
inline EventRegisterInfo DdsEvent(const Entity& e) {
    EventRegisterInfo info;
    info.shortName = e.name;
    info.eventType = e.name;
    info.appName = e.app;
    info.dataType = e.dataType;
    info.nodePid = e.pid;
    info.isOnline = true;
    info.isForcePlay = e.forcePlay;
    info.serviceName = e.serviceName;
    // Indexing creates the DDS entry, so the record has exactly one driver, and Summary, which
    // looks at the first driver only, finds its name here.
    EventInfo& side = info.driverEventInfo[DriverType::DDS];
    side.ddsEventInfo.serviceId = e.serviceId;
    side.ddsEventInfo.instanceId = e.instanceId;
    side.ddsEventInfo.networkIP = e.ip;
    side.ddsEventInfo.subnetMask = e.mask;
    side.ddsEventInfo.domainId = e.domainId;
    side.ddsEventInfo.topicName = e.topic;
    side.ddsEventInfo.instanceShortName = e.instanceShortName;
    side.ddsEventInfo.transportQos = e.transports;
    side.ddsEventInfo.e2eConfig.e2eProfile = static_cast<E2EProfile>(255);
    return info;
}

// The event is identified by e.id here; topic, domainId and transports of the entity are not used.
inline EventRegisterInfo SomeipEvent(const Entity& e) {
    EventRegisterInfo info;
    info.shortName = e.name;
    info.eventType = e.name;
    info.appName = e.app;
    info.dataType = e.dataType;
    info.nodePid = e.pid;
    info.isOnline = true;
    info.serviceName = e.serviceName;
    EventInfo& side = info.driverEventInfo[DriverType::SOMEIP];
    side.someipEventInfo.serviceId = e.serviceId;
    side.someipEventInfo.instanceId = e.instanceId;
    side.someipEventInfo.networkIP = e.ip;
    side.someipEventInfo.subnetMask = e.mask;
    side.someipEventInfo.eventId = e.id;
    side.someipEventInfo.instanceShortName = e.instanceShortName;
    side.someipEventInfo.e2eConfig.e2eProfile = static_cast<E2EProfile>(255);
    return info;
}

// Unlike in events, the service and instance ids sit on the record itself and not in the driver
// part.
inline MethodRegisterInfo DdsMethod(const Entity& e) {
    MethodRegisterInfo info;
    info.appName = e.app;
    info.methodName = e.name;
    info.serviceId = e.serviceId;
    info.instanceId = e.instanceId;
    info.nodePid = e.pid;
    info.isOnline = true;
    info.serviceName = e.serviceName;
    info.requestArgs = {e.dataType};
    DDSMethodInfo& dds = info.driverMethodInfo[DriverType::DDS].ddsMethodInfo;
    dds.methodName = "m";
    // One entity topic yields both directions: "/svc/ev" becomes "/svc/ev_req" and "/svc/ev_rep".
    dds.requestTopicName = e.topic + "_req";
    dds.replyTopicName = e.topic + "_rep";
    dds.networkIP = e.ip;
    dds.subnetMask = e.mask;
    dds.domainId = e.domainId;
    dds.instanceShortName = e.instanceShortName;
    dds.transportQos = e.transports;
    return info;
}

inline MethodRegisterInfo SomeipMethod(const Entity& e) {
    MethodRegisterInfo info;
    info.appName = e.app;
    info.methodName = e.name;
    info.serviceId = e.serviceId;
    info.instanceId = e.instanceId;
    info.nodePid = e.pid;
    info.isOnline = true;
    info.serviceName = e.serviceName;
    info.requestArgs = {e.dataType};
    SomeipMethodInfo& someip = info.driverMethodInfo[DriverType::SOMEIP].someipMethodInfo;
    someip.methodId = e.id;
    someip.networkIP = e.ip;
    someip.subnetMask = e.mask;
    someip.instanceShortName = e.instanceShortName;
    return info;
}

// The three flags choose the parts the field offers. The notify topic is filled in even when
// notify is false, so the flag alone tells whether that part is present.
inline FieldRegisterInfo DdsField(const Entity& e, bool notify = true, bool setter = false,
                                  bool getter = false) {
    FieldRegisterInfo info;
    info.appName = e.app;
    info.fieldName = e.name;
    info.dataType = e.dataType;
    info.isOnline = true;
    info.nodePid = e.pid;
    info.serviceName = e.serviceName;
    DDSFieldInfo& dds = info.driverFieldInfo[DriverType::DDS].ddsFieldInfo;
    dds.serviceId = e.serviceId;
    dds.instanceId = e.instanceId;
    dds.networkIP = e.ip;
    dds.subnetMask = e.mask;
    dds.domainId = e.domainId;
    dds.instanceShortName = e.instanceShortName;
    dds.transportQos = e.transports;
    dds.hasNotify = notify;
    dds.hasSetter = setter;
    dds.hasGetter = getter;
    dds.notifyInfo.topicName = e.topic;
    return info;
}

// A negative id means the part is absent. The defaults give a field with notify on event id 7 and
// neither setter nor getter.
inline FieldRegisterInfo SomeipField(const Entity& e, int notifyId = 7, int setterId = -1,
                                     int getterId = -1) {
    FieldRegisterInfo info;
    info.appName = e.app;
    info.fieldName = e.name;
    info.dataType = e.dataType;
    info.isOnline = true;
    info.nodePid = e.pid;
    info.serviceName = e.serviceName;
    SomeipFieldInfo& someip = info.driverFieldInfo[DriverType::SOMEIP].someipFieldInfo;
    someip.serviceId = e.serviceId;
    someip.instanceId = e.instanceId;
    someip.networkIP = e.ip;
    someip.subnetMask = e.mask;
    someip.instanceShortName = e.instanceShortName;
    someip.hasNotify = notifyId >= 0;
    someip.hasSetter = setterId >= 0;
    someip.hasGetter = getterId >= 0;
    // The negative marker is replaced by 0 before narrowing, since -1 cast to 16 bits would become
    // 65535. An id of 0 passed in still counts as present, so readers must look at the has flags
    // and not at the id.
    someip.notifyInfo.eventId = static_cast<std::uint16_t>(notifyId < 0 ? 0 : notifyId);
    someip.setterInfo.methodId = static_cast<std::uint16_t>(setterId < 0 ? 0 : setterId);
    someip.getterInfo.methodId = static_cast<std::uint16_t>(getterId < 0 ? 0 : getterId);
    return info;
}

template <typename T>
std::string Join(const std::vector<T>& items) {
    std::string out;
    for (const auto& item : items) {
        // The comma goes in front of an item once there is text before it, so {"S1", "S2"} gives
        // "S1,S2" and an empty list gives an empty string.
        out += (out.empty() ? "" : ",") + std::string(item);
    }
    return out;
}

// "pub=P on subs=[S1,S2] uuid=6661 name=/UnknownPubEvent_1_2_DDS" for one entry.
inline std::string Summary(const EventInfoWithPubSub& e) {
    std::string name;
    // Only the first driver entry supplies the name; an entry without drivers ends in "name=" with
    // nothing after it.
    auto it = e.eventRegisterInfo.driverEventInfo.begin();
    if (it != e.eventRegisterInfo.driverEventInfo.end()) {
        name = it->first == DriverType::DDS ? it->second.ddsEventInfo.instanceShortName
                                            : it->second.someipEventInfo.instanceShortName;
    }
    return "pub=" + e.pub + (e.isPubOnline ? " on" : " off") + " subs=[" + Join(e.subs) + "] uuid=" + e.uuid +
           " name=" + name;
}

// Same layout as for events up to the uuid, without the name.
inline std::string Summary(const MethodInfoWithPubSub& e) {
    return "pub=" + e.pub + (e.isPubOnline ? " on" : " off") + " subs=[" + Join(e.subs) + "] uuid=" + e.uuid;
}

inline std::string Summary(const FieldInfoWithPubSub& e) {
    return "pub=" + e.pub + (e.isPubOnline ? " on" : " off") + " subs=[" + Join(e.subs) + "] uuid=" + e.uuid;
}

// Keeps the order of the registry's answer, so expected lists depend on that order. The element
// type picks the Summary overload; a new entry type needs one of its own.
template <typename T>
std::vector<std::string> Summaries(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        out.push_back(Summary(item));
    }
    return out;
}

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The level is lowered before capturing so that verbose messages can be checked too. The
        // capture starts before the reset, so a line logged while resetting would also be found by
        // Logged and Count.
        log::LogManager::GetInstance().SetLevel(log::LogLevel::kVerbose);
        logs_ = log::LogManager::GetInstance().Capture();
        ResetRegistries();
    }

    void TearDown() override { log::LogManager::GetInstance().SetSink(nullptr); }

    // The handler records every successful report's client under its handle.
    void Connect(const std::string& handle, const std::string& app = "") {
        // The argument order is reversed here: application first, then handle. Both are strings,
        // so a swap would still compile.
        NodeStateCheck::GetInstance()->RegisterClientHandle(app, handle);
    }
    // The runtime reports the current client list.
    void Clients(const std::vector<std::string>& handles) {
        NodeStateCheck::GetInstance()->CleanInvalidClientHandle(handles);
    }

    // Connects the client first, so that its handle is already known to the liveness registry when
    // the event arrives. Side, handle and the connecting application come from e, which should
    // therefore be the entity that info was built from.
    bool RegEvent(const EventRegisterInfo& info, const Entity& e) {
        Connect(e.handle, e.app);
        return EventInfoManage::GetInstance().RegisterEventInfoCallback(info, e.pub, e.handle);
    }
    // Takes the record by value, so clearing the flag leaves the caller's copy online and ready to
    // be registered again. The client handle stays connected.
    bool UnregEvent(EventRegisterInfo info, const Entity& e) {
        info.isOnline = false;
        return EventInfoManage::GetInstance().UnregisterEventInfoCallback(info, e.pub, e.handle);
    }
    std::vector<std::string> Events(const std::string& name = "ALL") {
        return Summaries(EventInfoManage::GetInstance().QueryEventInfoCallback(name));
    }

    // Searches what has been captured since SetUp, not just the output of the last call.
    bool Logged(const std::string& fragment) const { return logs_->Contains(fragment); }
    bool Logged(log::LogLevel level, const std::string& fragment) const {
        return logs_->Contains(level, fragment);
    }
    std::size_t Count(const std::string& fragment) const { return logs_->Count(fragment); }

    // Null until SetUp has run, so Logged and Count must not be called from a fixture's
    // constructor.
    std::shared_ptr<log::CaptureSink> logs_;
};

}  // namespace test
}  // namespace wardend
}  // namespace tix

#endif
