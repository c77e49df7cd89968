// Service list and info: every daemon is asked in turn, 300 ms each, and the
// per-daemon instances are folded into one record each.
#include "tix/tools/inspect/tix_service.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixservice {

namespace w = tix::wardend;
using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;

namespace {

// GetListResult skips records with this id. The list queries and the export all build their output
// there, so such a service shows up in none of them.
constexpr std::uint16_t kHiddenServiceId = 0xE002;

// OnlinePub, NoPub and OfflinePub split the records into three groups without overlap; an empty
// pub means NoPub even if isPubOnline is set. The first two merge passes rely on this to keep
// givers and receivers apart.
bool OnlinePub(const w::ServiceInfoWithPubSub& r) {
    return !r.pub.empty() && r.isPubOnline;
}
bool NoPub(const w::ServiceInfoWithPubSub& r) {
    return r.pub.empty();
}
bool OfflinePub(const w::ServiceInfoWithPubSub& r) {
    return !r.pub.empty() && !r.isPubOnline;
}

// Only the subscribers move over; the pub and register data of `from` are lost once it is erased.
// The two have to be different records, since inserting a vector's own range into itself is
// undefined.
void Append(w::ServiceInfoWithPubSub& target, const w::ServiceInfoWithPubSub& from) {
    target.subs.insert(target.subs.end(), from.subs.begin(), from.subs.end());
}

// Drops the folded records, keeping the order of the others.
void EraseFolded(std::vector<w::ServiceInfoWithPubSub>& list, const std::vector<bool>& folded) {
    // kept is the next free slot and never passes i, so a move overwrites only records already
    // moved or folded. With folded = {false, true, false}, record 2 moves to slot 1 and resize
    // leaves two records.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!folded[i]) {
            if (kept != i) {
                list[kept] = std::move(list[i]);
            }
            ++kept;
        }
    }
    list.resize(kept);
}

// One merge pass: each considered record c is folded into the first record
// for which `target(t, c)` holds; folded records leave the list. The
// candidates are looked up per instance key, so a pass is linear in the list
// for the usual case of few records per instance.
template <typename Consider, typename Target, typename Key>
void FoldPass(std::vector<w::ServiceInfoWithPubSub>& list, Consider consider, Target target, Key key) {
    // Records that may receive others, by key, in list order.
    std::unordered_map<std::string, std::vector<std::size_t>> receivers;
    std::vector<bool> folded(list.size(), false);
    // First pass collects every possible receiver with its position; a record
    // folded away can no longer receive, and it is always a considered one.
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Every record is registered, considered ones included; target decides later which may
        // receive. Positions are stored in list order, so the earliest match wins, and they stay
        // valid because nothing is erased until both loops are done.
        receivers[key(list[i])].push_back(i);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!consider(list[i])) {
            continue;
        }
        const auto found = receivers.find(key(list[i]));
        if (found == receivers.end()) {
            continue;
        }
        for (const std::size_t t : found->second) {
            // The key only narrows the search; target makes the decision. t != i keeps a record
            // from folding into itself, and !folded[t] keeps subscribers from being added to a
            // record that is about to be erased.
            if (t != i && !folded[t] && target(list[t], list[i])) {
                Append(list[t], list[i]);
                folded[i] = true;
                break;
            }
        }
    }
    EraseFolded(list, folded);
}

}  // namespace

TixServiceInfo::String TixServiceInfo::GetServiceName() const {
    return inspect::JoinBracketed(serviceType_, instanceShortName_);
}

void TixServiceInfo::SetServiceName(const String& name) {
    // Takes the first '[' and the last ']': "a[b]" gives type "a" and short name "b", while "a[]"
    // gives "a" and an empty short name. Text after the last ']' is dropped. Without such a pair
    // the whole string becomes the type, and the old short name is cleared.
    const auto open = name.find('[');
    const auto close = name.rfind(']');
    if (open != String::npos && close != String::npos && close > open) {
        serviceType_ = name.substr(0, open);
        instanceShortName_ = name.substr(open + 1, close - open - 1);
    } else {
        serviceType_ = name;
        instanceShortName_.clear();
    }
}

TixService::TixService() {
    TixLog::InitLog();
    clientManager_ = Manager::GetInstance();
    netProcess_ = tixtools::utils::NetProcess::GetInstance();
}

std::int32_t TixService::Init() {
    return tixtools::common::InitOnce(initialized_, *clientManager_, "[TixService]",
                                      "[TixService] has been initialized, only need to initialize once.");
}

// Only ever sets same to true, so the caller must start it at false. Networks are compared by
// segment and not by address, so records with different IPs can still count as the same instance.
void TixService::CompareServiceInfo(bool& same, const w::ServiceRegisterInfo& a,
                                    const w::ServiceRegisterInfo& b) const {
    if (a.serviceId == b.serviceId && a.instanceId == b.instanceId && a.domainId == b.domainId &&
        netProcess_->TransToNetSegment(a.networkIP, a.subnetMask) ==
            netProcess_->TransToNetSegment(b.networkIP, b.subnetMask)) {
        same = true;
    }
}

// The order of the passes matters. Take one instance with an online publisher A, a consumer record
// B and an offline publisher C: the first pass moves the subscribers of B and C into A. Without A,
// the second folds B into C, so the publisher name survives the last pass, which keeps whichever
// record comes first. Online records aren't folded into each other; two of them for one instance
// both stay.
void TixService::MergeServiceInfo(ServiceList& list) const {
    // Key of "the same instance": ids, domain and network segment.
    std::unordered_map<std::string, std::string> segments;
    const auto segment = [&](const w::ServiceRegisterInfo& r) -> const std::string& {
        // The newline keeps address and mask from running together into an ambiguous key. The
        // cached segment can be returned by reference because unordered_map doesn't move its
        // elements when it grows.
        const std::string k = r.networkIP + '\n' + r.subnetMask;
        auto it = segments.find(k);
        if (it == segments.end()) {
            it = segments.emplace(k, netProcess_->TransToNetSegment(r.networkIP, r.subnetMask)).first;
        }
        return it->second;
    };
    const auto instanceKey = [&](const w::ServiceInfoWithPubSub& r) {
        const auto& s = r.serviceRegisterInfo;
        // The separators keep the ids apart: service 1 with instance 23 gives "1:23", service 12
        // with instance 3 gives "12:3"; without them both would be "123". The fields are those
        // CompareServiceInfo checks, so records it calls the same share a key.
        return std::to_string(s.serviceId) + ':' + std::to_string(s.instanceId) + ':' +
               std::to_string(s.domainId) + ':' + segment(s);
    };
    const auto idsKey = [](const w::ServiceInfoWithPubSub& r) {
        const auto& s = r.serviceRegisterInfo;
        return std::to_string(s.serviceId) + ':' + std::to_string(s.instanceId) + ':' +
               std::to_string(s.domainId);
    };
    const auto same = [&](const w::ServiceInfoWithPubSub& t, const w::ServiceInfoWithPubSub& c) {
        bool equal = false;
        CompareServiceInfo(equal, t.serviceRegisterInfo, c.serviceRegisterInfo);
        return equal;
    };

    TixLog::Verbose() << "Begin to merge service info. Size is " << list.size();
    FoldPass(
        list, [](const w::ServiceInfoWithPubSub& c) { return !OnlinePub(c); },
        [&](const w::ServiceInfoWithPubSub& t, const w::ServiceInfoWithPubSub& c) {
            return OnlinePub(t) && same(t, c);
        },
        instanceKey);
    TixLog::Verbose() << "After merge pub service info. Size is " << list.size();
    if (list.size() >= 2U) {
        FoldPass(
            list, NoPub,
            [&](const w::ServiceInfoWithPubSub& t, const w::ServiceInfoWithPubSub& c) {
                return OfflinePub(t) && same(t, c);
            },
            instanceKey);
    }
    TixLog::Verbose() << "After merge off pub service info. Size is " << list.size();
    if (list.size() >= 2U) {
        FoldPass(
            list,
            [](const w::ServiceInfoWithPubSub& c) {
                // These consumers are matched by ids and transport, without the network segment.
                // The non-empty test also protects the target predicate below, which calls front()
                // on the same transport list.
                const auto& s = c.serviceRegisterInfo;
                return NoPub(c) && s.driverType == w::DriverType::DDS && !s.transport.empty() &&
                       s.transport.front() != w::TransportQos::UDP;
            },
            [](const w::ServiceInfoWithPubSub& t, const w::ServiceInfoWithPubSub& c) {
                const auto& ts = t.serviceRegisterInfo;
                // The publisher may be online or offline, as long as it is DDS and lists the
                // consumer's first transport at any position. A consumer with transports {q, r}
                // folds into a publisher with {p, q}, but not into one with {r}.
                if (t.pub.empty() || ts.driverType != w::DriverType::DDS) {
                    return false;
                }
                const auto first = c.serviceRegisterInfo.transport.front();
                for (const auto q : ts.transport) {
                    if (q == first) {
                        return true;
                    }
                }
                return false;
            },
            idsKey);
    }
    TixLog::Verbose() << "After merge None network sub service info. Size is " << list.size();
    // Records without an online publisher fold into the earliest such record
    // of their instance.
    TixLog::Verbose() << "Begin to merge no pub service info. Size is " << list.size();
    {
        std::unordered_map<std::string, std::size_t> first;
        std::vector<bool> folded(list.size(), false);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (OnlinePub(list[i])) {
                continue;
            }
            // emplace keeps the first position per key and reports through second whether the key
            // was new. With offline records of one instance at 0, 3 and 5, both 3 and 5 fold into
            // 0. A position in the map can't belong to a folded record, since a record that enters
            // the map isn't folded.
            const auto at = first.emplace(instanceKey(list[i]), i);
            if (!at.second && same(list[i], list[at.first->second])) {
                Append(list[at.first->second], list[i]);
                folded[i] = true;
            }
        }
        EraseFolded(list, folded);
    }
    TixLog::Verbose() << "After merge no pub service info. Size is " << list.size();
}

// Has to run after MergeServiceInfo: a record without an online publisher is dropped together with
// its subscribers, so these must have been folded into an online record before.
void TixService::RemoveOfflineServices(ServiceList& list) const {
    ServiceList kept;
    kept.reserve(list.size());
    for (auto& r : list) {
        if (!r.isPubOnline) {
            r.pub.clear();
        }
        if (!r.pub.empty()) {
            kept.push_back(std::move(r));
        }
    }
    list = std::move(kept);
    TixLog::Verbose() << "[After remove offline services. Size is " << list.size() << "]";
}

void TixService::GetListResult(const ServiceList& list, std::vector<TixServiceInfo>& out) const {
    for (const auto& r : list) {
        const auto& s = r.serviceRegisterInfo;
        if (s.serviceId == kHiddenServiceId) {
            continue;
        }
        TixServiceInfo info;
        if (!s.instanceShortName.empty()) {
            info.SetServiceName(s.serviceName + "[" + s.instanceShortName + "]");
            info.SetInstanceShortName(s.instanceShortName);
        } else {
            info.SetServiceName(s.serviceName);
        }
        info.SetOfferServiceNode(r.pub);
        info.SetFindServiceNode(r.subs);
        info.SetServiceId(s.serviceId);
        info.SetInstanceId(std::to_string(s.instanceId));
        info.SetNetworkIP(s.networkIP);
        info.SetIAMResourceName(s.iamResourceName);
        // Only DDS records get a domain id; every other driver type is labelled SOME/IP and shows
        // its reliability in place of a transport list. The export tests for the exact label "DDS"
        // to decide whether to write the dds block.
        if (s.driverType == w::DriverType::DDS) {
            info.SetNetworkBinding("DDS");
            info.SetDomainId(std::to_string(s.domainId));
            info.SetTransportPlugin(inspect::JoinTransports(s.transport));
        } else {
            info.SetNetworkBinding("SOME/IP");
            info.SetTransportPlugin(inspect::Reliability(s.isReliable));
        }
        out.push_back(std::move(info));
    }
}

void TixService::FilterServiceList(const String& instanceShortName, const ServiceList& list,
                                   const CommonFilter& filter, std::vector<TixServiceInfo>& out) const {
    ServiceList kept;
    for (const auto& r : list) {
        // The short name must match exactly, so an empty instanceShortName selects only records
        // that have none.
        if (TixCommon::CheckServiceEntity(r, filter) &&
            r.serviceRegisterInfo.instanceShortName == instanceShortName) {
            kept.push_back(r);
        }
    }
    GetListResult(kept, out);
}

void TixService::FilterResult(const String& ns, const ServiceList& list,
                              std::vector<TixServiceInfo>& out) const {
    const ServiceList kept = inspect::InNamespace(
        list, ns, [](const auto& r) -> const String& { return r.serviceRegisterInfo.serviceName; },
        "In namespace, servicename ", "The service is not in the namespace ");
    GetListResult(kept, out);
}

std::int32_t TixService::Query(const String& name, std::vector<TixServiceInfo>& out,
                               const std::unique_ptr<CommonFilter>& filter) {
    // Asking for all isn't served here: the call returns 0, leaves out unchanged and contacts no
    // daemon. QueryAll covers that case.
    if (inspect::IsAll(name)) {
        return 0;
    }
    const inspect::TypeQuery query = inspect::AskedType("", name, filter);
    ServiceList list;
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->QueryServiceInfo(query.type); },
        LinesIn("TixService::Query()"),
        [&](w::proxy::methods::QueryServiceInfo::Output& answer) {
            if (answer.serviceInfoList.empty()) {
                TixLog::Info() << "ServiceInfoWithPubSub list size is zero.";
            } else {
                TixLog::Info() << "ServiceInfoWithPubSub list size is " << answer.serviceInfoList.size()
                               << ".";
            }
            list.insert(list.end(), std::make_move_iterator(answer.serviceInfoList.begin()),
                        std::make_move_iterator(answer.serviceInfoList.end()));
        });
    // Folding works on the joined list, since the publisher and the subscribers of an instance may
    // come from different daemons. The short name and local filter are applied last. out is filled
    // even when the result is -1, unlike in QueryAll.
    MergeServiceInfo(list);
    RemoveOfflineServices(list);
    FilterServiceList(query.shortName, list, query.local, out);
    return asked.Incomplete() ? -1 : 0;
}

bool TixService::RequestServiceData(const std::shared_ptr<Manager>& clientManager, ServiceList& list) {
    TixLog::Verbose() << "[QueryAllWithNamespace][Start to query ALL]";
    const auto asked = AskEveryDaemon(
        clientManager->GetCurrentProxyList(),
        [](const auto& proxy) { return proxy->QueryServiceInfo("ALL"); },
        {"[QueryAll][Disconnect to Wardend in TixService::QueryAll()]",
         "[QueryAll][Get result from Wardend failed in TixService::QueryAll()]"},
        [&](w::proxy::methods::QueryServiceInfo::Output& answer) {
            TixLog::Info() << "[QueryAll][ServiceInfoWithPubSub listsize=" << answer.serviceInfoList.size()
                           << "]";
            list.insert(list.end(), std::make_move_iterator(answer.serviceInfoList.begin()),
                        std::make_move_iterator(answer.serviceInfoList.end()));
        });
    // Merges whatever arrived, even if some answers are missing; the callers discard the list when
    // this returns false.
    MergeServiceInfo(list);
    return !asked.Incomplete();
}

std::int32_t TixService::QueryAll(std::vector<TixServiceInfo>& out) {
    TixLog::Verbose() << "[QueryAll][Start to query ALL]";
    ServiceList list;
    // On -1 out stays untouched, so incomplete data isn't passed on as a full list.
    if (!RequestServiceData(clientManager_, list)) {
        return -1;
    }
    RemoveOfflineServices(list);
    GetListResult(list, out);
    return 0;
}

std::int32_t TixService::QueryAllWithNamespace(const String& ns, std::vector<TixServiceInfo>& out) {
    const String prefix = inspect::NamespacePrefix(ns);
    TixLog::Verbose() << "[QueryAllWithNamespace][Namespace is " << prefix << "]";
    ServiceList list;
    if (!RequestServiceData(clientManager_, list)) {
        return -1;
    }
    RemoveOfflineServices(list);
    FilterResult(prefix, list, out);
    return 0;
}

void TixService::StringSplit(const String& text, std::vector<String>& out) {
    inspect::SplitSlash(text, out);
}

}  // namespace tixservice
}  // namespace tix
