// Narrowing merged registry records: query filter, instance short name,
// event list filter, communicability and the host checks behind it.
#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace w = tix::wardend;
using tixevent::EventFilter;
using tixevent::TixEventInfo;

namespace {

constexpr std::uint16_t kDdsDefaultServiceId = 0xE002U;
constexpr std::size_t kMaxAppNameLength = 5000U;

// Points into the map, so the result holds only while the record is neither changed nor moved
// from. Null means that the record lacks this binding.
template <typename Map>
const typename Map::mapped_type* Part(const Map& map, w::DriverType type) {
    const auto it = map.find(type);
    return it == map.end() ? nullptr : &it->second;
}

// A map entry has a member for each binding; the key decides which one is read. Null tells callers
// that the record is not offered over DDS.
const w::DDSEventInfo* Dds(const w::EventInfoWithPubSub& r) {
    const auto* p = Part(r.eventRegisterInfo.driverEventInfo, w::DriverType::DDS);
    return p ? &p->ddsEventInfo : nullptr;
}

const w::SomeipEventInfo* Someip(const w::EventInfoWithPubSub& r) {
    const auto* p = Part(r.eventRegisterInfo.driverEventInfo, w::DriverType::SOMEIP);
    return p ? &p->someipEventInfo : nullptr;
}

// Transports belong to the DDS binding, so a record without one has none of the wanted transports.
bool HasTransport(const w::DDSEventInfo* dds, std::initializer_list<w::TransportQos> wanted) {
    if (dds == nullptr) {
        return false;
    }
    for (w::TransportQos q : dds->transportQos) {
        if (std::find(wanted.begin(), wanted.end(), q) != wanted.end()) {
            return true;
        }
    }
    return false;
}

bool UuidPasses(const CommonFilter& f, const TixCommon::String& uuid) {
    // An empty filter value selects everything; otherwise the texts must be equal. The address
    // check works the same way.
    return f.uuid_.empty() || f.uuid_ == uuid;
}
bool AddressPasses(const CommonFilter& f, const TixCommon::String& ip) {
    return f.networkIP_.empty() || f.networkIP_ == ip;
}
bool DomainPasses(const CommonFilter& f, std::uint16_t domainId) {
    // Zero may be a real domain, so "not set" is the separate value kNoDomainId.
    return f.domainId_ == TixCommon::kNoDomainId || f.domainId_ == domainId;
}

// Method and field records: uuid, SOME/IP address, DDS address, DDS domain,
// of the bindings found in `parts` (`someip` and `dds` pick each binding's
// member of a part).
template <typename Info, typename Someip, typename Dds>
bool CheckEntity(const TixCommon::String& uuid, const std::map<w::DriverType, Info>& parts,
                 Someip Info::*someip, Dds Info::*dds, const CommonFilter& f) {
    // Every binding that is present has to pass, unlike events in FilterEventInfo, where one
    // passing binding is enough. A record with neither binding is decided by its uuid alone.
    if (!UuidPasses(f, uuid)) {
        return false;
    }
    const auto* s = Part(parts, w::DriverType::SOMEIP);
    if (s != nullptr && !AddressPasses(f, (s->*someip).networkIP)) {
        return false;
    }
    const auto* d = Part(parts, w::DriverType::DDS);
    if (d != nullptr && !AddressPasses(f, (d->*dds).networkIP)) {
        return false;
    }
    // The domain is checked for DDS only, so a record with just SOME/IP passes whatever domain the
    // filter names.
    return d == nullptr || DomainPasses(f, (d->*dds).domainId);
}

// One printable record per binding of a record, DDS first: whole, or only
// its names (`namesOnly`). A record that is taken apart (Record not const)
// gives its texts to its one printable record; a record of both bindings is
// read for both.
template <typename Record>
void AppendPrintable(Record& record, std::vector<TixEventInfo>& out, bool namesOnly) {
    const bool dds = Dds(record) != nullptr;
    const bool someip = Someip(record) != nullptr;
    // The moving branch is compiled only for a record that may be changed. Constness therefore
    // decides, through the callers' templates, whether texts are moved or copied.
    if constexpr (!std::is_const<Record>::value) {
        // True when exactly one binding is present, so nothing else needs the texts. With both,
        // the second printable record needs them as well, and the code below copies.
        if (dds != someip) {
            out.emplace_back();
            const w::DriverType binding = dds ? w::DriverType::DDS : w::DriverType::SOMEIP;
            if (namesOnly) {
                TixCommon::SetEventNames(std::move(record), binding, out.back());
            } else if (dds) {
                TixCommon::SetDDSEventInfo(std::move(record), out.back());
            } else {
                TixCommon::SetSOMEIPEventInfo(std::move(record), out.back());
            }
            // Freed while it is at hand, not in a later walk over the list.
            record.eventRegisterInfo.driverEventInfo.clear();
            return;
        }
    }
    // The const reference picks the reading overloads even when the record itself could be
    // changed. A record without any binding adds nothing.
    const Record& read = record;
    if (namesOnly) {
        if (dds) {
            out.emplace_back();
            TixCommon::SetEventNames(read, w::DriverType::DDS, out.back());
        }
        if (someip) {
            out.emplace_back();
            TixCommon::SetEventNames(read, w::DriverType::SOMEIP, out.back());
        }
        return;
    }
    if (dds) {
        out.emplace_back();
        TixCommon::SetDDSEventInfo(read, out.back());
    }
    if (someip) {
        // After the DDS one, the same record filled again.
        TixEventInfo info = dds ? out.back() : TixEventInfo();
        // Filled in a separate object and not in the list, so the DDS record already appended
        // keeps its own values.
        TixCommon::SetSOMEIPEventInfo(read, info);
        out.push_back(std::move(info));
    }
}

void LogRole(const w::EventInfoWithPubSub& record) {
    TixLog::Verbose() << "Get result pub:" << record.pub << " subs_ size:" << record.subs.size();
}

}  // namespace

// --- query filter ------------------------------------------------------------

bool TixCommon::CheckDDSEventFilter(const w::EventInfoWithPubSub& record, const CommonFilter& filter) {
    // Stands in for a missing DDS part, so the domain and address of the filter are compared with
    // default values instead of through a null pointer.
    static const w::DDSEventInfo empty;
    const auto* dds = Dds(record);
    const w::DDSEventInfo& d = dds != nullptr ? *dds : empty;
    return UuidPasses(filter, record.uuid) && DomainPasses(filter, d.domainId) &&
           AddressPasses(filter, d.networkIP);
}

bool TixCommon::CheckSOMEIPEventFilter(const w::EventInfoWithPubSub& record, const CommonFilter& filter) {
    static const w::SomeipEventInfo empty;
    const auto* someip = Someip(record);
    const w::SomeipEventInfo& s = someip != nullptr ? *someip : empty;
    // SOME/IP events are not checked against the filter's domain.
    return UuidPasses(filter, record.uuid) && AddressPasses(filter, s.networkIP);
}

bool TixCommon::CheckMethodEntity(const w::MethodInfoWithPubSub& record, const CommonFilter& filter) {
    // The member pointers let one template serve methods and fields, whose parts name their
    // bindings' members differently.
    return CheckEntity(record.uuid, record.methodRegisterInfo.driverMethodInfo,
                       &w::MethodInfo::someipMethodInfo, &w::MethodInfo::ddsMethodInfo, filter);
}

bool TixCommon::CheckFieldEntity(const w::FieldInfoWithPubSub& record, const CommonFilter& filter) {
    return CheckEntity(record.uuid, record.fieldRegisterInfo.driverFieldInfo, &w::FieldInfo::someipFieldInfo,
                       &w::FieldInfo::ddsFieldInfo, filter);
}

// The uuid of the filter plays no part for services; only address and domain count.
bool TixCommon::CheckServiceEntity(const w::ServiceInfoWithPubSub& record, const CommonFilter& filter) {
    return AddressPasses(filter, record.serviceRegisterInfo.networkIP) &&
           DomainPasses(filter, record.serviceRegisterInfo.domainId);
}

// Narrows the list in place, keeping its order: records of another instance or outside the filter
// go, offline publishers are blanked, and records left with neither publisher nor subscriber go
// too.
void TixCommon::FilterEventInfo(const String& instanceShortName, EventList& list,
                                const CommonFilter& filter) {
    TixLog::Verbose() << "[TixCommon filter event info][uuid=" << filter.uuid_
                      << ", domainId=" << filter.domainId_ << ", networkIP=" << filter.networkIP_ << "]";
    // The short name and the filter must be met by the same binding; a name matching in DDS does
    // not combine with an address matching in SOME/IP.
    auto keep = [&](const w::EventInfoWithPubSub& r) {
        const auto* dds = Dds(r);
        const auto* someip = Someip(r);
        if (dds != nullptr && dds->instanceShortName == instanceShortName && CheckDDSEventFilter(r, filter)) {
            return true;
        }
        return someip != nullptr && someip->instanceShortName == instanceShortName &&
               CheckSOMEIPEventFilter(r, filter);
    };
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& r = list[i];
        if (!keep(r)) {
            continue;
        }
        // Must come before the emptiness test below, so that a record whose only participant was
        // an offline publisher is dropped.
        if (!r.isPubOnline) {
            r.pub.clear();
        }
        if (r.pub.empty() && r.subs.empty()) {
            continue;
        }
        // Survivors move to the front. If records 0 and 3 of five are kept, record 0 stays, record
        // 3 moves to place 1 and the erase removes places 2 to 4. The test avoids moving a record
        // onto itself.
        if (out != i) {
            list[out] = std::move(r);
        }
        ++out;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(out), list.end());
    TixLog::Verbose() << "Filter event info with instanceShortName finished. Size is " << list.size();
}

// --- printable results --------------------------------------------------------

void TixCommon::GetResultEventInfo(const EventList& list, const String& eventName,
                                   std::vector<TixEventInfo>& out) {
    // Gives one entry per record, without any filtering, even when the record has both bindings.
    for (const auto& r : list) {
        TixEventInfo info;
        info.SetEventName(eventName);
        info.uuid = r.uuid;
        if (const auto* dds = Dds(r)) {
            info.domainId = std::to_string(dds->domainId);
            info.ip = dds->networkIP;
        }
        if (const auto* someip = Someip(r)) {
            // Written after the DDS address, so the SOME/IP one wins when a record has both.
            info.ip = someip->networkIP;
        }
        out.push_back(std::move(info));
    }
}

namespace {

// The role and communicable-type steps over a list that is read (const) or
// taken apart (its records moved on).
template <typename List>
void SelectCommunicable(List& list, EventFilter::CommunicableType type, TixCommon::EventList& out) {
    const auto t = static_cast<std::uint8_t>(type);
    // A type outside 1 to 4 selects the whole list and replaces the content of out, while the
    // types below append to it. From a const list the move iterators yield const records, which
    // are copied.
    if ((t < 1 || t > 4) && !list.empty()) {
        out.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
        TixLog::Verbose() << "[TixCommon][UNDEFINED]";
        return;
    }
    for (auto& r : list) {
        bool pass = false;
        const char* line = nullptr;
        switch (t) {
            case 1:
                pass = TixCommon::FiltByLocal(r);
                line = "[TixCommon][LOCAL][eventName=";
                break;
            case 2:
                pass = TixCommon::FiltByNetwork(r);
                line = "[TixCommon][NETWORK][eventName=";
                break;
            case 3:
                pass = TixCommon::FiltByCross(r);
                line = "[TixCommon][CROSS][eventName=";
                break;
            default:
                pass = TixCommon::FiltByAll(r);
                line = "[TixCommon][ALL][eventName=";
                break;
        }
        if (pass) {
            // Logged before the record is moved, since its short name may be gone afterwards.
            TixLog::Verbose() << line << r.eventRegisterInfo.shortName << "]";
            out.push_back(std::move(r));
        }
    }
    // Moving records out does not shorten the list, so its size is still the number of records
    // that came in.
    TixLog::Verbose() << "[TixCommon][GetListResultByCommunicatableType][inputEventList=" << list.size()
                      << ",outEventList=" << out.size() << "]";
}

// A record's bindings lie apart from it: those of a record a few places
// ahead are fetched while one is filled.
template <typename List>
void FetchAhead(const List& list, std::size_t i) {
    constexpr std::size_t kAhead = 4U;
    // With five records only the first step fetches anything, namely record 4. The comparison adds
    // to i instead of subtracting from the size, which would wrap for short lists.
    if (i + kAhead < list.size()) {
        const auto& bindings = list[i + kAhead].eventRegisterInfo.driverEventInfo;
        if (!bindings.empty()) {
            // Only the first binding is fetched. The loop steps 64 bytes at a time over the size
            // of the DDS part, and a prefetch is only a hint, so it changes no result and does not
            // fault on a bad address.
            const char* node = reinterpret_cast<const char*>(&*bindings.begin());
            for (std::size_t line = 0; line < sizeof(w::DDSEventInfo); line += 64U) {
                __builtin_prefetch(node + line);
            }
        }
    }
}

// Each record of the list in turn, its role logged, to `take`, with `out`
// reserved for one printable record per record.
template <typename List, typename Take>
void EachRecord(List& list, std::vector<TixEventInfo>& out, Take take) {
    // Spares reallocations in the usual case. A record with both bindings adds two entries, so the
    // vector may still grow.
    out.reserve(out.size() + list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        FetchAhead(list, i);
        // The role has to be logged before take runs, because take may move the record's texts
        // away.
        LogRole(list[i]);
        take(list[i]);
    }
}

template <typename List>
void ByPublisher(List& list, std::vector<TixEventInfo>& out, bool namesOnly = false) {
    EachRecord(list, out, [&out, namesOnly](auto& r) {
        // A record whose publisher is named but offline is left out. One without any publisher
        // name goes on to the next check.
        if (!r.pub.empty() && !r.isPubOnline) {
            return;
        }
        const auto* dds = Dds(r);
        // Without a publisher name, a DDS record with this service id is left out; other records
        // without a name are still printed.
        if (dds != nullptr && dds->serviceId == kDdsDefaultServiceId && r.pub.empty()) {
            return;
        }
        AppendPrintable(r, out, namesOnly);
    });
}

template <typename List>
void BySubscriber(List& list, std::vector<TixEventInfo>& out, bool namesOnly = false) {
    EachRecord(list, out, [&out, namesOnly](auto& r) {
        // Only the subscribers count here; whether the publisher is online makes no difference.
        if (!r.subs.empty()) {
            AppendPrintable(r, out, namesOnly);
        }
    });
}

// Printed without an offline publisher.
void AppendWithoutOffline(const w::EventInfoWithPubSub& r, std::vector<TixEventInfo>& out, bool namesOnly) {
    // A const record must stay as it is, so the publisher is cleared in a copy. The copy is not
    // const, so AppendPrintable can move its texts.
    w::EventInfoWithPubSub copy = r;
    copy.pub.clear();
    AppendPrintable(copy, out, namesOnly);
}
// Chosen for records that may be changed: the publisher is cleared in place and no copy is made.
void AppendWithoutOffline(w::EventInfoWithPubSub& r, std::vector<TixEventInfo>& out, bool namesOnly) {
    r.pub.clear();
    AppendPrintable(r, out, namesOnly);
}

template <typename List>
void ByAll(List& list, std::vector<TixEventInfo>& out, bool namesOnly = false) {
    EachRecord(list, out, [&out, namesOnly](auto& r) {
        const bool offline = !r.isPubOnline && !r.pub.empty();
        // An offline publisher counts as none, so such a record needs at least one subscriber to
        // be printed.
        if ((r.pub.empty() || offline) && r.subs.empty()) {
            return;
        }
        if (offline) {
            // A record with an offline publisher and two subscribers arrives here and is printed
            // with its subscribers only.
            AppendWithoutOffline(r, out, namesOnly);
        } else {
            AppendPrintable(r, out, namesOnly);
        }
    });
}

// Works in two steps: first the optional narrowing by communicable type, then the choice by role,
// which appends the printable records to out.
template <typename List>
void WithFilter(const std::shared_ptr<EventFilter>& filter, List& list, std::vector<TixEventInfo>& out) {
    // A missing filter behaves like a default-constructed one.
    const EventFilter f = filter ? *filter : EventFilter{};
    // Without a communicable type every record is selected: no copy of the list.
    const auto t = static_cast<std::uint8_t>(f.communicableType);
    // The same range that SelectCommunicable handles. With 0 or 5, for example, the list goes to
    // the role step as it is.
    const bool narrow = t >= 1 && t <= 4;
    TixCommon::EventList narrowed;
    if (narrow) {
        SelectCommunicable(list, f.communicableType, narrowed);
    } else {
        TixLog::Verbose() << "[TixCommon][UNDEFINED]";
    }
    // Generic because the list may be const or not. The role functions inherit that and copy or
    // move accordingly.
    auto roles = [&](auto& selected) {
        switch (static_cast<std::uint8_t>(f.type)) {
            case 1:
                TixLog::Verbose() << "[TixCommon][GetListResultWithFilter EventFilter::Type is SUBSCRIBER]";
                BySubscriber(selected, out, f.namesOnly);
                break;
            case 0:
                TixLog::Verbose() << "[TixCommon][GetListResultWithFilter EventFilter::Type is PUBLISHER]";
                ByPublisher(selected, out, f.namesOnly);
                break;
            default:
                TixLog::Verbose() << "[TixCommon][GetListResultWithFilter EventFilter::Type is ALL]";
                ByAll(selected, out, f.namesOnly);
                break;
        }
    };
    if (narrow) {
        // The narrowed list belongs to this function and is never const, so its records may be
        // taken apart even when the caller's list is const.
        roles(narrowed);
    } else {
        roles(list);
    }
}

}  // namespace

void TixCommon::GetListResultWithFilter(const std::shared_ptr<EventFilter>& filter, const EventList& list,
                                        std::vector<TixEventInfo>& out) {
    // The list is const here, so the caller's records are only read and their texts are copied.
    WithFilter(filter, list, out);
}

void TixCommon::GetListResultWithFilter(const std::shared_ptr<EventFilter>& filter, EventList&& list,
                                        std::vector<TixEventInfo>& out) {
    // The named parameter is an lvalue that is not const, so WithFilter takes the records apart.
    // The caller must not rely on their content afterwards.
    WithFilter(filter, list, out);
}

void TixCommon::GetListResultByCommunicatableType(const EventList& list, EventFilter::CommunicableType type,
                                                  EventList& out) {
    // Copies the selected records, because the list is const. A type outside 1 to 4 replaces the
    // content of out instead of adding to it.
    SelectCommunicable(list, type, out);
}

void TixCommon::GetListResultByPublisher(const EventList& list, std::vector<TixEventInfo>& out) {
    ByPublisher(list, out);
}

void TixCommon::GetListResultBySubscriber(const EventList& list, std::vector<TixEventInfo>& out) {
    BySubscriber(list, out);
}

void TixCommon::GetListResultByAll(const EventList& list, std::vector<TixEventInfo>& out) {
    ByAll(list, out);
}

// --- communicability ------------------------------------------------------------

bool TixCommon::FiltByLocal(const w::EventInfoWithPubSub& record) {
    const auto& reg = record.eventRegisterInfo;
    // Local means the same domain name, the same host in the application name and at least one of
    // the four listed transports. The order puts the transport search last, after both name
    // checks.
    if (reg.domainName != GetHostDomainInfo() || !IsTheSameField(reg.appName) ||
        !HasTransport(Dds(record), {w::TransportQos::SHM, w::TransportQos::DSHM, w::TransportQos::DSHM_MBUF,
                                    w::TransportQos::FSHM})) {
        return false;
    }
    TixLog::Verbose() << "[TixCommon][FiltByLocal event][eventName=" << reg.shortName << "]";
    return true;
}

bool TixCommon::FiltByNetwork(const w::EventInfoWithPubSub& record) {
    const auto& name = record.eventRegisterInfo.shortName;
    const auto* dds = Dds(record);
    // With SOME/IP as its only binding a record counts as network without a look at transports. If
    // a DDS binding is there too, UDP among its transports decides.
    if (dds == nullptr && Someip(record) != nullptr) {
        TixLog::Verbose() << "[TixCommon][FiltByNetwork][eventName=" << name << "]";
        return true;
    }
    if (HasTransport(dds, {w::TransportQos::UDP})) {
        TixLog::Verbose() << "[FiltByNetwork][eventName=" << name << "]";
        return true;
    }
    return false;
}

// Needs another domain on the same host and the ICC transport. FiltByLocal demands an equal domain
// name, so one record cannot pass both checks.
bool TixCommon::FiltByCross(const w::EventInfoWithPubSub& record) {
    const auto& reg = record.eventRegisterInfo;
    if (!IsIccAvailable(reg.appName, reg.domainName)) {
        TixLog::Verbose() << "[TixCommon][ICC unavailable][eventName=" << reg.shortName << "]";
        return false;
    }
    if (HasTransport(Dds(record), {w::TransportQos::ICC})) {
        TixLog::Verbose() << "[TixCommon][FiltByCross][eventName=" << reg.shortName << "]";
        return true;
    }
    return false;
}

// Passes when any of the three checks does, trying them in turn and stopping at the first, so the
// log names only the first kind that fits.
bool TixCommon::FiltByAll(const w::EventInfoWithPubSub& record) {
    const auto& name = record.eventRegisterInfo.shortName;
    if (FiltByLocal(record)) {
        TixLog::Verbose() << "[TixCommon][FiltByAll][The event is local communicable event][event=" << name
                          << "]";
        return true;
    }
    if (FiltByNetwork(record)) {
        TixLog::Verbose() << "[TixCommon][FiltByAll][The event is network communicable event][event=" << name
                          << "]";
        return true;
    }
    if (FiltByCross(record)) {
        TixLog::Verbose() << "[TixCommon][FiltByAll][The event is cross communicable event][event=" << name
                          << "]";
        return true;
    }
    return false;
}

// --- host checks -------------------------------------------------------------------

TixCommon::String TixCommon::GetHostDomainInfo() {
    const char* version = gnu_get_libc_version();
    const String text = version != nullptr ? version : "";
    // The answer depends on the C library the process runs with, not on the record: "QOR" if its
    // version text contains this marker, otherwise "RUD". Records are compared with exactly these
    // texts.
    const String result = text.find("zeq-qor-musl") != String::npos ? "QOR" : "RUD";
    TixLog::Verbose() << "[TixWardendEventClient][Get app host domain name][domainName=" << result << "]";
    return result;
}

// Compares the host part of an application name, the text in its final brackets, with this
// machine's node name. A name that is empty, too long or does not end in a bracket is never on the
// same host.
bool TixCommon::IsTheSameField(const String& appName) {
    String hostName;
    struct utsname un {};
    if (uname(&un) == 0) {
        hostName = un.nodename;
    }
    if (appName.empty() || appName.size() > kMaxAppNameLength) {
        TixLog::Error() << "[TixCommon][App name length should not be 0 or greater than 5000][length="
                        << appName.size() << "]";
        return false;
    }
    if (appName.back() != ']') {
        return false;
    }
    // Find the "[" that balances the final "]"; a name in which nothing
    // balances it carries no host part.
    std::size_t depth = 0;
    std::size_t open = String::npos;
    // Walks backwards and tests before decrementing, so the unsigned index stops after 0. The
    // first character seen is the final bracket, so depth is at least 1 before any decrement.
    for (std::size_t i = appName.size(); i-- > 0;) {
        if (appName[i] == ']') {
            ++depth;
        } else if (appName[i] == '[') {
            if (--depth == 0) {
                // In "app[node[1]]" depth rises to 2, falls to 1 at index 8 and to 0 at index 3,
                // so nested brackets stay part of the host.
                open = i;
                break;
            }
        }
    }
    if (open == String::npos) {
        return false;
    }
    // Leaves out both outer brackets: for "app[node[1]]" that is 12 - 3 - 2 = 7 characters from
    // index 4, "node[1]".
    const String host = appName.substr(open + 1, appName.size() - open - 2);
    TixLog::Info() << "[TixCommon][Server fieldName=" << host << ", Current fieldName=" << hostName << "]";
    return host == hostName;
}

bool TixCommon::IsIccAvailable(const String& appName, const String& hostDomainName) {
    // An equal domain name means both ends are in the same domain, so ICC is ruled out before the
    // host name is examined.
    if (hostDomainName == GetHostDomainInfo()) {
        return false;
    }
    if (!IsTheSameField(appName)) {
        return false;
    }
    TixLog::Verbose() << "[TixCommon][ICC available in DP_Linux and DP_Core]";
    return true;
}

}  // namespace tix
