/*
 * Turns the event records reported by the daemons into the TixEventInfo the tools work with, for
 * either the DDS or the SOME/IP binding. Each public setter comes as a pair, one that copies from
 * a const record and one that moves out of a record given up, and both run through the same
 * templates. WithBinding finds the binding's description or supplies an empty one, then the names,
 * the common fields and the binding's own fields are filled in. Fields that a binding does not
 * have keep what the caller's object held before.
 */
#include <string>
#include <unordered_map>

#include "tix/tools/tix_common.h"
#include "tix/tools/tix_event_info.h"

namespace tix {

namespace w = tix::wardend;

namespace tixevent {

// Splits at the first '[' and the last ']': "Speed[front]" gives "Speed" and "front", and
// "a[b[c]]" gives "a" and "b[c]". Text after the last ']' is dropped. Without a pair in this
// order, as in "a]b[", the whole text is the event name.
void TixEventInfo::SetEventName(String name) {
    const auto open = name.find('[');
    const auto close = name.rfind(']');
    if (open != String::npos && close != String::npos && close > open) {
        instanceShortName = name.substr(open + 1, close - open - 1);
        eventName = name.substr(0, open);
    } else {
        eventName = std::move(name);
        // Clears what an earlier name may have left in a reused object.
        instanceShortName.clear();
    }
}

TixEventInfo::String TixEventInfo::GetEventName() const {
    String name;
    AppendEventName(name);
    return name;
}

// The reverse of SetEventName, adding to the end of `to` so that a longer text needs no temporary.
// An empty instance name gets no brackets, so "Speed[]" comes back as "Speed".
void TixEventInfo::AppendEventName(String& to) const {
    to += eventName;
    if (!instanceShortName.empty()) {
        to += '[';
        to += instanceShortName;
        to += ']';
    }
}

}  // namespace tixevent

// The reference is to a static string, so it stays valid after the call. A value outside the table
// gives "UNKNOWN".
const TixCommon::String& TixCommon::TransportQosToStr(w::TransportQos qos) {
    static const std::unordered_map<std::uint8_t, String> table{
        {0U, "UDP"}, {1U, "ICC"}, {2U, "DSHM"}, {3U, "SHM"}, {4U, "DSHM(MBUF)"}, {5U, "FSHM"}, {6U, "PCIE"}};
    static const String unknown = "UNKNOWN";
    const auto it = table.find(static_cast<std::uint8_t>(qos));
    return it == table.end() ? unknown : it->second;
}

std::map<TixCommon::String, TixCommon::String> TixCommon::GetDDSAttributeList(
    const w::EventInfoWithPubSub& record) {
    const auto& map = record.eventRegisterInfo.driverEventInfo;
    // Looks at the first entry alone, which is enough only because DDS sorts before the other
    // keys.
    if (!map.empty() && map.begin()->first == w::DriverType::DDS) {
        return map.begin()->second.ddsEventInfo.ddsAttributes;
    }
    return {};
}

namespace {

// A member of a record that is read (const) is copied, of one that is taken
// apart moved.
template <typename T>
const T& Give(const T& member) {
    return member;
}
// Chosen for a non-const member, while a const one takes the overload above. A member given this
// way must not be read again, so in the functions below its last use has to be the one through
// Give.
template <typename T>
T&& Give(T& member) {
    return std::move(member);
}

// The name fields as SetEventName sets them from the record's short name +
// "[" + the binding's instance short name + "]" (from the name alone when
// that is empty and `bracketed` false), then eventName the short name
// itself. A name without "[" needs no split.
template <typename Record, typename Binding>
void SetNames(Record& record, Binding& binding, bool bracketed, tixevent::TixEventInfo& out) {
    auto& shortName = record.eventRegisterInfo.shortName;
    // The usual case: the split would only return the instance name unchanged, so the joined text
    // is not built.
    if (shortName.find('[') == TixCommon::String::npos) {
        out.instanceShortName = Give(binding.instanceShortName);
    } else {
        // For "Speed[x]" with instance "front" the joined text is "Speed[x][front]", which sets
        // the instance name to "x][front". The event name is then overwritten below with the full
        // "Speed[x]".
        out.SetEventName(bracketed ? shortName + "[" + binding.instanceShortName + "]" : shortName);
    }
    // Has to come last, as it may empty the short name that the lines above read.
    out.eventName = Give(shortName);
}

// The fields both bindings fill alike.
template <typename Record>
void FillCommon(Record& record, tixevent::TixEventInfo& out) {
    out.uuid = Give(record.uuid);
    out.subscribers = Give(record.subs);
    // With the publisher offline, `out.publisher` is left as it was.
    if (record.isPubOnline) {
        out.publisher = Give(record.pub);
    }
}

// From the record's DDS description `dds` (an empty one when it has none).
template <typename Record, typename Dds>
void FillDds(Record& record, Dds& dds, bool present, tixevent::TixEventInfo& out) {
    SetNames(record, dds, !dds.instanceShortName.empty(), out);
    FillCommon(record, out);
    // GetDDSAttributeList: the DDS binding has the smallest key.
    if (present) {
        out.attributes = Give(dds.ddsAttributes);
    } else {
        out.attributes.clear();
    }
    out.instanceId = std::to_string(dds.instanceId);
    out.networkBinding = "DDS";
    out.domainId = std::to_string(dds.domainId);
    out.ip = Give(dds.networkIP);
    // The same text fills both sides, so it is copied here first and may be moved only on the next
    // line.
    out.resource.pubResource = dds.iamResource;
    out.resource.subResource = Give(dds.iamResource);
    out.serviceId = dds.serviceId;
    out.topicName = Give(dds.topicName);
    // Emptied because the loop appends. Values 0 and 3 give "UDP/SHM", and an empty list leaves an
    // empty text.
    out.transportPlugin.clear();
    for (std::size_t i = 0; i < dds.transportQos.size(); ++i) {
        if (i != 0) {
            out.transportPlugin += "/";
        }
        out.transportPlugin += TixCommon::TransportQosToStr(dds.transportQos[i]);
    }
    out.udpMulticast = Give(dds.udpMulticastAddr);
    out.discoveryMulticast = Give(dds.discoveryMulticast);
    out.isFSHMMulticast = dds.isFSHMMulticast;
    out.fshmMulticast = Give(dds.fshmMulticastAddr);
}

// Always asks for brackets in the names, which for an empty instance name still ends in an empty
// one.
template <typename Record, typename Someip>
void FillSomeip(Record& record, Someip& someip, tixevent::TixEventInfo& out) {
    SetNames(record, someip, true, out);
    FillCommon(record, out);
    out.instanceId = std::to_string(someip.instanceId);
    out.ip = Give(someip.networkIP);
    // The three texts after the PDU configuration and its flag: the first is
    // the subscribing side's resource, the second the publishing side's.
    out.resource.pubResource = Give(someip.serverIamResource);
    out.resource.subResource = Give(someip.iamResource);
    out.serviceId = someip.serviceId;
    out.networkBinding = "SOME/IP";
    out.transportPlugin = someip.isReliable ? "TCP" : "UDP";
}

// fill(description, present) with the record's description of one binding,
// an empty one when the record has none.
template <typename Record, typename Part, typename Fill>
void WithBinding(Record& record, w::DriverType type, Part w::EventInfo::*part, Fill fill) {
    auto& map = record.eventRegisterInfo.driverEventInfo;
    // Uses find, since operator[] would add an entry to the record and would not compile for a
    // const one.
    const auto found = map.find(type);
    if (found == map.end()) {
        const Part none;
        fill(none, false);
    } else {
        fill(found->second.*part, true);
    }
}

template <typename Record>
void FillDds(Record& record, tixevent::TixEventInfo& out) {
    WithBinding(record, w::DriverType::DDS, &w::EventInfo::ddsEventInfo,
                [&](auto& dds, bool present) { FillDds(record, dds, present, out); });
}

template <typename Record>
void FillSomeip(Record& record, tixevent::TixEventInfo& out) {
    WithBinding(record, w::DriverType::SOMEIP, &w::EventInfo::someipEventInfo,
                [&](auto& someip, bool) { FillSomeip(record, someip, out); });
}

// Sets the two name fields alone, by the same bracket rules as the full fill. Any binding other
// than DDS is treated as SOME/IP.
template <typename Record>
void FillNames(Record& record, w::DriverType binding, tixevent::TixEventInfo& out) {
    if (binding == w::DriverType::DDS) {
        WithBinding(record, w::DriverType::DDS, &w::EventInfo::ddsEventInfo,
                    [&](auto& dds, bool) { SetNames(record, dds, !dds.instanceShortName.empty(), out); });
    } else {
        WithBinding(record, w::DriverType::SOMEIP, &w::EventInfo::someipEventInfo,
                    [&](auto& someip, bool) { SetNames(record, someip, true, out); });
    }
}

}  // namespace

void TixCommon::SetDDSEventInfo(const w::EventInfoWithPubSub& record, tixevent::TixEventInfo& out) {
    FillDds(record, out);
}

// Inside the function `record` is a non-const lvalue, so the templates pick the moving Give. The
// caller must not rely on the record's texts and lists afterwards.
void TixCommon::SetDDSEventInfo(w::EventInfoWithPubSub&& record, tixevent::TixEventInfo& out) {
    FillDds(record, out);
}

void TixCommon::SetSOMEIPEventInfo(const w::EventInfoWithPubSub& record, tixevent::TixEventInfo& out) {
    FillSomeip(record, out);
}

void TixCommon::SetSOMEIPEventInfo(w::EventInfoWithPubSub&& record, tixevent::TixEventInfo& out) {
    FillSomeip(record, out);
}

void TixCommon::SetEventNames(const w::EventInfoWithPubSub& record, w::DriverType binding,
                              tixevent::TixEventInfo& out) {
    FillNames(record, binding, out);
}

// At most the name members are moved out, so the rest of the record stays usable.
void TixCommon::SetEventNames(w::EventInfoWithPubSub&& record, w::DriverType binding,
                              tixevent::TixEventInfo& out) {
    FillNames(record, binding, out);
}

}  // namespace tix
