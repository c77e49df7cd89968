// Latency switch, status and results: the event is identified from the
// daemons' records, then every daemon is asked in turn, 300 ms each.
#include "tix/tools/event/tix_event_latency.h"

#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixevent {

namespace w = tix::wardend;
using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;

namespace {

// What a question that gave no value ends with: no answer when a daemon did
// not answer, else a failure.
std::int32_t NoValue(const tixtools::common::Asked& asked) {
    return asked.Incomplete() ? latencyresult::kUnanswered : latencyresult::kFailed;
}

}  // namespace

TixEventLatency::TixEventLatency() {
    netProcess_ = tixtools::utils::NetProcess::GetInstance();
    clientManager_ = tixtools::common::ToolsCommonClientManager::GetInstance();
}

// A second call returns kFailed, although the object stays ready for use. If no daemon is found
// the flag stays false, so Init can be called again later.
std::int32_t TixEventLatency::Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialized_) {
        TixLog::Info() << "[TixEventLatency] has been initialized, only need to initialize once.";
        return latencyresult::kFailed;
    }
    TixLog::InitLog();
    if (!tixtools::common::FindDaemons(*clientManager_, "[TixEventLatency]", "Find service fail.")) {
        return latencyresult::kFailed;
    }
    initialized_ = true;
    return latencyresult::kOk;
}

// The name may carry an instance part, which is split off before the daemons are asked. Their
// records are merged before the filter runs, so that one event known to several daemons can count
// as one in QueryIndex.
TixEventLatency::EventList TixEventLatency::QueryEventInfo(const String& name, bool* unanswered) {
    String shortName;
    const String eventName = TixCommon::GetSubEventName(name, shortName);
    EventList list = TixCommon::GatherEventInfo(clientManager_->GetCurrentProxyList(), eventName, unanswered);
    TixLog::Verbose() << "Start to merge.";
    TixCommon::MergeEventInfo(list);
    return FilterByInstanceName(list, shortName);
}

// One matching binding is enough to keep a record with both, and a record with neither is dropped.
TixEventLatency::EventList TixEventLatency::FilterByInstanceName(const EventList& list,
                                                                 const String& shortName) const {
    EventList kept;
    for (const auto& r : list) {
        const auto& parts = r.eventRegisterInfo.driverEventInfo;
        const auto dds = parts.find(w::DriverType::DDS);
        const auto someip = parts.find(w::DriverType::SOMEIP);
        const bool ddsMatch = dds != parts.end() && dds->second.ddsEventInfo.instanceShortName == shortName;
        const bool someipMatch =
            someip != parts.end() && someip->second.someipEventInfo.instanceShortName == shortName;
        if (ddsMatch || someipMatch) {
            kept.push_back(r);
        }
    }
    return kept;
}

// Keeps a record only if it meets each criterion that is set; an empty uuid or address and the
// domain 1000 set none. With domain 5 and nothing else, a DDS record of domain 5 stays, one of
// domain 6 goes, and a record with SOME/IP alone stays because it has no domain to compare. If an
// address is given and the record has both bindings, both must match it.
TixEventLatency::EventList TixEventLatency::FilterEventEntity(const EventList& list,
                                                              const CommonFilter& filter) const {
    EventList kept;
    for (const auto& r : list) {
        if (!filter.uuid_.empty() && filter.uuid_ != r.uuid) {
            continue;
        }
        const auto& parts = r.eventRegisterInfo.driverEventInfo;
        const auto dds = parts.find(w::DriverType::DDS);
        if (dds != parts.end()) {
            const auto& d = dds->second.ddsEventInfo;
            if ((filter.domainId_ != 1000 && filter.domainId_ != d.domainId) ||
                (!filter.networkIP_.empty() && filter.networkIP_ != d.networkIP)) {
                continue;
            }
        }
        const auto someip = parts.find(w::DriverType::SOMEIP);
        if (someip != parts.end() && !filter.networkIP_.empty() &&
            filter.networkIP_ != someip->second.someipEventInfo.networkIP) {
            continue;
        }
        kept.push_back(r);
    }
    TixLog::Verbose() << "Filter latency info finished. listResult Size is " << kept.size();
    return kept;
}

// Turns the caller's optional filter into a plain value, and logs the values that the search will
// really use.
CommonFilter TixEventLatency::LoggedFilter(const std::unique_ptr<CommonFilter>& filter, const char* what,
                                           const String& name, const char* tail) {
    const CommonFilter local = inspect::LocalFilter(filter);
    TixLog::Info() << "[" << what << " event : " << name << " latency " << tail
                   << "][domainId=" << local.domainId_ << ", networkIP=" << local.networkIP_
                   << ", uuid=" << local.uuid_ << "]";
    return local;
}

// Builds the request for a switch or a result query, which make sense only while the publisher is
// online. The failure code is set before the checks and is of use only when nothing is returned.
// An offline publisher gives kFailed, since QueryIndex reports a missing answer only when it found
// no record.
template <typename Request>
std::optional<Request> TixEventLatency::OnlineRequest(const String& name, const CommonFilter& filter,
                                                      const char* what, const char* tail,
                                                      std::int32_t& failure) {
    const Indexed found = QueryIndex(name, filter);
    failure = found.unanswered ? latencyresult::kUnanswered : latencyresult::kFailed;
    if (!found.found) {
        return std::nullopt;
    }
    if (!found.online) {
        TixLog::Warn() << what << " event : " << name << tail << ", pub is not online";
        return std::nullopt;
    }
    Request request;
    request.latencyIndex = found.index;
    return request;
}

// Identifies the event for the daemons. Exactly one record must be left after filtering, because
// the index can describe only one event; if several match, the caller has to narrow the filter.
TixEventLatency::Indexed TixEventLatency::QueryIndex(const String& name, const CommonFilter& filter) {
    Indexed found;
    w::LatencyIndex& index = found.index;
    // Stays as it is for an event with SOME/IP alone, since only a DDS part replaces it.
    index.topicName = "topicName";
    bool unanswered = false;
    const auto kept = FilterEventEntity(QueryEventInfo(name, &unanswered), filter);
    if (kept.size() != 1U) {
        TixLog::Warn() << "Unknown event or mergerd size incorrect in TixEventLatency::QueryIndex().";
        // A silent daemon explains an empty list, but not one with several matches: a further
        // answer could not make those fewer, so they end as a plain failure.
        found.unanswered = unanswered && kept.empty();
        return found;
    }
    // What both bindings give: the binding, the ids and the network segment.
    const auto place = [&](w::DriverType type, const auto& binding) {
        index.driverTypes.push_back(type);
        index.serviceId = binding.serviceId;
        index.instanceId = binding.instanceId;
        index.networkSegment = netProcess_->TransToNetSegment(binding.networkIP, binding.subnetMask);
    };
    const auto& r = kept.front();
    for (const auto& part : r.eventRegisterInfo.driverEventInfo) {
        if (part.first == w::DriverType::DDS) {
            const auto& d = part.second.ddsEventInfo;
            place(w::DriverType::DDS, d);
            index.topicName = d.topicName;
            index.domainId = d.domainId;
        } else if (part.first == w::DriverType::SOMEIP) {
            place(w::DriverType::SOMEIP, part.second.someipEventInfo);
            index.eventId = part.second.someipEventInfo.eventId;
        }
    }
    found.found = true;
    found.online = r.isPubOnline;
    return found;
}

// Asks all daemons and succeeds if one of them reports success; a refusal from another does not
// undo it. If none does, NoValue tells a missing answer from a refusal. It needs an online
// publisher, for switching off as well as on.
std::int32_t TixEventLatency::SwitchLatencyMode(const String& name, w::LatencyMode mode,
                                                const CommonFilter& filter) {
    std::int32_t failure = latencyresult::kFailed;
    auto sw = OnlineRequest<w::LatencySwitch>(name, filter, "Switch", " mode", failure);
    if (!sw) {
        return failure;
    }
    sw->latencyMode = mode;
    std::int32_t result = latencyresult::kFailed;
    auto lines = LinesIn("TixEventLatency::SwitchLatencyMode()");
    lines.error = "Get no result from Wardend in TixEventLatency::SwitchLatencyMode()";
    lines.errorLog = &TixLog::Debug;
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->SwitchLatencyMode(*sw); }, lines,
        [&](w::proxy::methods::SwitchLatencyMode::Output& answer) {
            if (answer.result == w::ReturnCode::SUCCESS) {
                result = latencyresult::kOk;
            }
        });
    return result == latencyresult::kOk ? result : NoValue(asked);
}

std::int32_t TixEventLatency::EnableLatencyMode(const String& name, std::unique_ptr<CommonFilter> filter) {
    const CommonFilter local = LoggedFilter(filter, "Enable", name, "mode");
    return SwitchLatencyMode(name, w::LatencyMode::LATENCY_ON, local);
}

std::int32_t TixEventLatency::DisableLatencyMode(const String& name, std::unique_ptr<CommonFilter> filter) {
    const CommonFilter local = LoggedFilter(filter, "Disable", name, "mode");
    return SwitchLatencyMode(name, w::LatencyMode::LATENCY_OFF, local);
}

// Goes through QueryIndex and not OnlineRequest, so the subscribers' modes can be read even while
// the publisher is offline.
std::int32_t TixEventLatency::QueryLatencyStatus(const String& name, EventLatencyStatus& out,
                                                 std::unique_ptr<CommonFilter> filter) {
    const CommonFilter local = LoggedFilter(filter, "Query", name, "status");
    const Indexed found = QueryIndex(name, local);
    if (!found.found) {
        return found.unanswered ? latencyresult::kUnanswered : latencyresult::kFailed;
    }
    auto lines = LinesIn("TixEventLatency::QueryLatencyStatus()");
    lines.timeoutLog = &TixLog::Info;
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&idx = found.index](const auto& proxy) { return proxy->QueryLatencyStatus(idx); }, lines,
        [&, online = found.online](w::proxy::methods::QueryLatencyStatus::Output& answer) {
            const auto& status = answer.latencyStatus;
            // The publisher is taken only if it is online and the answer names one, so a daemon
            // that does not know it cannot blank out what another gave. If two answers name one,
            // the later stands.
            if (online && !status.pubStatus.empty() && !status.pubStatus.begin()->first.empty()) {
                out.pubName_ = status.pubStatus.begin()->first;
                out.pubMode_ = status.pubStatus.begin()->second;
            }
            // Added to what the caller passed in, which is not cleared here.
            out.subModes_.insert(status.subStatus.begin(), status.subStatus.end());
        });
    // One answer is enough for success, even if it held no modes, so the caller must be ready for
    // an empty status.
    return asked.answered != 0U ? latencyresult::kOk : NoValue(asked);
}

// Collects the results of all daemons in one map. The caller's map is not cleared, and an existing
// key keeps its value: if two daemons report the same name, the answer handled first stays.
std::int32_t TixEventLatency::QueryLatencyResult(const String& name, const std::uint16_t& window,
                                                 std::map<String, w::LatencyResult>& out,
                                                 std::unique_ptr<CommonFilter> filter) {
    const CommonFilter local = LoggedFilter(filter, "Query", name, "result");
    std::int32_t failure = latencyresult::kFailed;
    auto query = OnlineRequest<w::LatencyQueryInfo>(name, local, "Query", " latency result", failure);
    if (!query) {
        return failure;
    }
    query->windowSize = window;
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->QueryLatencyResult(*query); },
        LinesIn("TixEventLatency::QueryLatencyResult()"),
        [&](w::proxy::methods::QueryLatencyResult::Output& answer) {
            out.insert(answer.latencyResultMap.begin(), answer.latencyResultMap.end());
        });
    // kOk means that a daemon answered, not that there are results; the map can still be empty.
    return asked.answered != 0U ? latencyresult::kOk : NoValue(asked);
}

}  // namespace tixevent
}  // namespace tix
