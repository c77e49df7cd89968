/*
 * Builds registry records whose defaults agree with each other, so a test changes one attribute
 * and sees what that alone does to a merge. Event makes a bare record, WithDds and WithSomeip add
 * a binding to it, and DdsEvent and SomeipEvent do both in one call. Method and Field start with a
 * DDS part, to which tests add more by hand. Shape turns the resulting list into strings that can
 * be compared.
 */
#ifndef TIX_TOOLS_COMMON_TEST_RECORDS_FIXTURE_H
#define TIX_TOOLS_COMMON_TEST_RECORDS_FIXTURE_H

// Small builders of the daemon's registry records for the tools' tests.
#include <string>
#include <vector>

#include "tix/wardend/records.h"

namespace fixture {

namespace w = tix::wardend;

// Tests fill this by position, so the member order is part of its use. Topic, address and mask are
// neighbouring strings, and swapping them would still compile.
struct Dds {
    std::uint16_t serviceId{1};
    std::uint16_t instanceId{1};
    std::string topic{"topic"};
    std::string ip{"10.0.0.1"};
    std::string mask{"255.255.255.0"};
    std::uint16_t domainId{5};
    std::vector<w::TransportQos> transports{w::TransportQos::UDP};
    std::string instanceShortName;
};

// Also filled by position. The default address equals that of Dds, so a record with both bindings
// sits in one segment.
struct Someip {
    std::uint16_t serviceId{1};
    std::uint16_t instanceId{1};
    std::string ip{"10.0.0.1"};
    std::string mask{"255.255.255.0"};
    std::uint16_t eventId{7};
    std::string instanceShortName;
};

// pub "" = subscriber-only record.
inline w::EventInfoWithPubSub Event(const std::string& pub, bool online, std::vector<std::string> subs) {
    // The record has no binding yet; the short name is the same for all events, so it never tells
    // two of them apart.
    w::EventInfoWithPubSub r;
    r.eventRegisterInfo.shortName = "ev";
    r.pub = pub;
    r.isPubOnline = online;
    r.subs = std::move(subs);
    return r;
}

// Fills the DDS part in place and hands the same record back, so a second call can add a SOME/IP
// part to it.
inline w::EventInfoWithPubSub& WithDds(w::EventInfoWithPubSub& r, const Dds& d) {
    auto& x = r.eventRegisterInfo.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    x.serviceId = d.serviceId;
    x.instanceId = d.instanceId;
    x.topicName = d.topic;
    x.networkIP = d.ip;
    x.subnetMask = d.mask;
    x.domainId = d.domainId;
    x.transportQos = d.transports;
    x.instanceShortName = d.instanceShortName;
    return r;
}

// Writes under its own driver key, so the DDS fields set by WithDds are left as they are.
inline w::EventInfoWithPubSub& WithSomeip(w::EventInfoWithPubSub& r, const Someip& s) {
    auto& x = r.eventRegisterInfo.driverEventInfo[w::DriverType::SOMEIP].someipEventInfo;
    x.serviceId = s.serviceId;
    x.instanceId = s.instanceId;
    x.networkIP = s.ip;
    x.subnetMask = s.mask;
    x.eventId = s.eventId;
    x.instanceShortName = s.instanceShortName;
    return r;
}

inline w::EventInfoWithPubSub DdsEvent(const std::string& pub, bool online, std::vector<std::string> subs,
                                       const Dds& d = Dds{}) {
    auto r = Event(pub, online, std::move(subs));
    WithDds(r, d);
    // Returning the local lets it be moved or built in place; returning the reference from WithDds
    // would copy the record.
    return r;
}

inline w::EventInfoWithPubSub SomeipEvent(const std::string& pub, bool online, std::vector<std::string> subs,
                                          const Someip& s = Someip{}) {
    auto r = Event(pub, online, std::move(subs));
    WithSomeip(r, s);
    return r;
}

// The service id belongs to the method itself and not to its DDS part. Topics, instance, mask and
// domain are fixed, so two methods differ only by what the caller passes.
inline w::MethodInfoWithPubSub Method(const std::string& pub, bool online, std::vector<std::string> subs,
                                      std::uint16_t serviceId = 1, const std::string& ip = "10.0.0.1",
                                      std::vector<w::TransportQos> transports = {w::TransportQos::UDP}) {
    w::MethodInfoWithPubSub r;
    r.pub = pub;
    r.isPubOnline = online;
    r.subs = std::move(subs);
    r.methodRegisterInfo.serviceId = serviceId;
    r.methodRegisterInfo.instanceId = 1;
    auto& d = r.methodRegisterInfo.driverMethodInfo[w::DriverType::DDS].ddsMethodInfo;
    d.requestTopicName = "req";
    d.replyTopicName = "rep";
    d.networkIP = ip;
    d.subnetMask = "255.255.255.0";
    d.domainId = 5;
    d.transportQos = std::move(transports);
    return r;
}

// The notifier is on, so notifyTopic has something to act on. The reserved text is left at its
// default, and a test that needs one sets it afterwards.
inline w::FieldInfoWithPubSub Field(const std::string& pub, bool online, std::vector<std::string> subs,
                                    const std::string& notifyTopic = "n", bool hasSetter = false,
                                    const std::string& ip = "10.0.0.1") {
    w::FieldInfoWithPubSub r;
    r.pub = pub;
    r.isPubOnline = online;
    r.subs = std::move(subs);
    auto& d = r.fieldRegisterInfo.driverFieldInfo[w::DriverType::DDS].ddsFieldInfo;
    d.serviceId = 3;
    d.instanceId = 1;
    d.domainId = 5;
    d.networkIP = ip;
    d.subnetMask = "255.255.255.0";
    d.hasNotify = true;
    d.notifyInfo.topicName = notifyTopic;
    d.hasSetter = hasSetter;
    d.transportQos = {w::TransportQos::UDP};
    return r;
}

// (pub, online, subs) of every record, for comparing lists.
template <typename Rec>
std::vector<std::string> Shape(const std::vector<Rec>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) {
        // A record with uuid "3", online publisher app3 and subscriber s0 gives "3|app3+:s0,".
        // Bindings are left out, so records that differ only in address or topic look alike.
        std::string s = r.uuid + "|" + r.pub + (r.isPubOnline ? "+" : "-") + ":";
        for (const auto& n : r.subs) {
            s += n + ",";
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace fixture

#endif
