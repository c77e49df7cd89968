// Questions to every running daemon, one after another, 300 ms each.
#include <chrono>
#include <string>
#include <unordered_map>

#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {

namespace w = tix::wardend;
using tixevent::TixEventInfo;

namespace {

using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;

// The answer is not used afterwards: its records are moved (the first
// answer's list as a whole).
void AppendAll(TixCommon::EventList& to, TixCommon::EventList& from) {
    // Swapping takes over the whole list without touching its records, and leaves `from` empty.
    if (to.empty()) {
        to.swap(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Every daemon's records of all events, appended to `collected`.
tixtools::common::Asked AskAll(const TixCommon::ProxyList& proxies, TixCommon::EventList& collected) {
    return AskEveryDaemon(
        proxies, [](const auto& proxy) { return proxy->QueryEventInfo("ALL"); },
        {"Disconnect To Wardend.", "Get result from Wardend failed."},
        [&](w::proxy::methods::QueryEventInfo::Output& answer) {
            // Logged before AppendAll, which can swap the list away and leave its size at 0.
            TixLog::Verbose() << "[QueryAll][EventInfoWithPubSub list size is " << answer.eventInfoList.size()
                              << "]";
            AppendAll(collected, answer.eventInfoList);
        });
}

}  // namespace

// Asks the client manager's current proxies. The code is -1 when the round was incomplete, but the
// records that did arrive are returned beside it, so a caller can still use a partial list.
std::pair<std::int32_t, TixCommon::EventList> TixCommon::GetInfoResult(const String& eventName) {
    std::pair<std::int32_t, EventList> result{0, {}};
    tixtools::common::DaemonLines lines{"Disconnect to Wardend in TixCommon::GetInfoResult()",
                                        "Get result from Wardend failed in TixCommon::GetInfoResult()"};
    lines.tagInstance = true;
    const auto asked = AskEveryDaemon(
        tixtools::common::ToolsCommonClientManager::GetInstance()->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->QueryEventInfo(eventName); }, lines,
        [&](w::proxy::methods::QueryEventInfo::Output& out, const auto& proxy) {
            const std::string id = proxy->GetHandle().GetInstanceId();
            if (out.eventInfoList.empty()) {
                TixLog::Verbose() << "EventInfoWithPubSub list size is zero[instanceId=" << id << "]";
            } else {
                TixLog::Verbose() << "EventInfoWithPubSub list size is " << out.eventInfoList.size()
                                  << "[instanceId=" << id << "]";
                // Must follow the size log above, as it takes the records out of the answer.
                AppendAll(result.second, out.eventInfoList);
            }
        });
    result.first = asked.Incomplete() ? -1 : 0;
    return result;
}

// Returns the records as the daemons gave them, neither merged nor filtered. `unanswered` may be
// null when the caller does not care whether the round was complete.
TixCommon::EventList TixCommon::GatherEventInfo(const ProxyList& proxies, const String& eventName,
                                                bool* unanswered) {
    EventList list;
    const auto asked = AskEveryDaemon(
        proxies, [&](const auto& proxy) { return proxy->QueryEventInfo(eventName); },
        {"Disconnect To Wardend.", "Get result from Wardend failed."},
        [&](w::proxy::methods::QueryEventInfo::Output& answer) {
            if (answer.eventInfoList.empty()) {
                TixLog::Verbose() << "EventInfoWithPubSub list size is zero.";
            } else {
                TixLog::Verbose() << "EventInfoWithPubSub list size is " << answer.eventInfoList.size();
            }
            AppendAll(list, answer.eventInfoList);
        });
    if (unanswered != nullptr) {
        *unanswered = asked.Incomplete();
    }
    return list;
}

// `out` is replaced, merged and filtered even when the result is -1, so it may hold the answers of
// some daemons only.
std::int32_t TixCommon::Query(const CommonFilter& filter, const String& eventName, EventList& out) {
    String suffix;
    // The daemons are asked for the pure name alone. The suffix is kept back for FilterEventInfo,
    // which applies it to the merged records.
    const String pureName = inspect::QueryType("", eventName, filter, suffix);
    auto result = GetInfoResult(pureName);
    out = std::move(result.second);
    // Merging comes before filtering, so the filter works on the records of all answering daemons
    // together.
    MergeEventInfo(out);
    FilterEventInfo(suffix, out, filter);
    return result.first;
}

// Differs from Query in that the caller supplies the proxies and the "ALL" question fetches every
// event at once. The list is built from whatever arrived, also when -1 is returned.
std::int32_t TixCommon::QueryAll(const std::shared_ptr<tixevent::EventFilter>& filter,
                                 const ProxyList& proxies, std::vector<TixEventInfo>& out) {
    TixLog::Verbose() << "Start to query ALL.";
    EventList collected;
    const auto asked = AskAll(proxies, collected);
    ListEventInfo(filter, std::move(collected), out);
    return asked.Incomplete() ? -1 : 0;
}

// Hands out the raw records so that one round of questions can serve several selections, see
// SelectEventInfo and SelectPreSubscribeEvent.
TixCommon::EventList TixCommon::GatherAllEventInfo(const ProxyList& proxies, bool& whole) {
    EventList collected;
    const auto asked = AskAll(proxies, collected);
    // Compares plain counts, so an empty proxy list gives 0 == 0 and counts as whole. A caller
    // that sees this as a failure has to test for it itself.
    whole = asked.answered == proxies.size();
    return collected;
}

// `collected` is taken by value because it is merged in place and then used up. A caller that no
// longer needs its list can move it in.
void TixCommon::ListEventInfo(const std::shared_ptr<tixevent::EventFilter>& filter, EventList collected,
                              std::vector<TixEventInfo>& out) {
    MergeEventInfo(collected);
    GetListResultWithFilter(filter, std::move(collected), out);
}

// Gives from an already gathered list what Query gets by asking the daemons, with the same split,
// merge and filter steps. `out` is emptied first and `all` stays unchanged.
void TixCommon::SelectEventInfo(const EventList& all, const CommonFilter& filter, const String& eventName,
                                EventList& out) {
    String suffix;
    const String pureName = inspect::QueryType("", eventName, filter, suffix);
    out.clear();
    for (const auto& record : all) {
        // An empty pure name selects nothing, not even records whose short name is empty.
        if (!pureName.empty() && record.eventRegisterInfo.shortName == pureName) {
            out.push_back(record);
        }
    }
    MergeEventInfo(out);
    FilterEventInfo(suffix, out, filter);
}

std::vector<TixEventInfo> TixCommon::SelectPreSubscribeEvent(const EventList& all, const CommonFilter& filter,
                                                             const std::vector<String>& names) {
    // The records of each name, as the daemon picks them for a question
    // about that name: by the registration's short name.
    std::unordered_map<String, std::vector<std::size_t>> byName;
    // Keeps positions instead of copies, in the order of `all`: short names A, B, A give A -> {0,
    // 2} and B -> {1}. One pass here saves a scan of the whole list for each name.
    for (std::size_t i = 0; i < all.size(); ++i) {
        byName[all[i].eventRegisterInfo.shortName].push_back(i);
    }
    std::vector<TixEventInfo> result;
    for (const auto& name : names) {
        TixLog::Verbose() << "event sub: " << name;
        String suffix;
        // The pure name finds the records, while the name as the caller wrote it goes to
        // GetResultEventInfo below.
        const String pureName = GetSubEventName(name, suffix);
        EventList collected;
        const auto found = byName.find(pureName);
        if (!pureName.empty() && found != byName.end()) {
            for (const std::size_t i : found->second) {
                // Copied, not moved: two requested names can share a pure name and differ only in
                // the suffix, and both need the same records.
                collected.push_back(all[i]);
            }
        }
        MergeEventInfo(collected);
        FilterEventInfo(suffix, collected, filter);
        // Also called when no record matched, with an empty `collected`. Results gather in
        // `result` in the order of `names`.
        GetResultEventInfo(collected, name, result);
    }
    return result;
}

std::vector<TixEventInfo> TixCommon::GetPreSubscribeEvent(const CommonFilter& filter,
                                                          const ProxyList& proxies,
                                                          const std::vector<String>& names) {
    bool unanswered = false;
    return GetPreSubscribeEvent(filter, proxies, names, unanswered);
}

// `unanswered` is set on both paths. With several names it is true when some proxy did not answer
// the single question or when there is no proxy; with one name it follows that name's round.
std::vector<TixEventInfo> TixCommon::GetPreSubscribeEvent(const CommonFilter& filter,
                                                          const ProxyList& proxies,
                                                          const std::vector<String>& names,
                                                          bool& unanswered) {
    if (names.size() > 1U) {
        // One question for all the names: the daemon serves a method a
        // limited number of times a second.
        bool whole = false;
        const EventList all = GatherAllEventInfo(proxies, whole);
        // The empty list needs its own test, because GatherAllEventInfo reports 0 answers from 0
        // proxies as whole.
        unanswered = !whole || proxies.empty();
        return SelectPreSubscribeEvent(all, filter, names);
    }
    std::vector<TixEventInfo> result;
    bool incomplete = false;
    // Runs at most once, as longer lists returned above. With no names nobody is asked, the result
    // is empty and `unanswered` becomes false.
    for (const auto& name : names) {
        EventList collected;
        String suffix;
        TixLog::Verbose() << "event sub: " << name;
        const String pureName = GetSubEventName(name, suffix);
        const auto asked = AskEveryDaemon(
            proxies, [&](const auto& proxy) { return proxy->QueryEventInfo(pureName); },
            LinesIn("TixRecorder::SubscribeEvent()"),
            [&](w::proxy::methods::QueryEventInfo::Output& answer) {
                AppendAll(collected, answer.eventInfoList);
            });
        incomplete = incomplete || asked.Incomplete();
        MergeEventInfo(collected);
        FilterEventInfo(suffix, collected, filter);
        GetResultEventInfo(collected, name, result);
    }
    unanswered = incomplete;
    return result;
}

// The two outcomes are separate: the return value is false only when the round was stopped, while
// `unanswered`, if given, tells whether it was incomplete.
bool TixCommon::QueryAllDataType(const ProxyList& proxies, bool* unanswered) {
    const auto asked =
        tixtools::common::LoadAllDataTypes(proxies, LinesIn("TixCommon::QueryAllTypeFromWardend()", ""),
                                           "Data type list is empty.", tixtools::common::OnTimeout::kStop);
    if (unanswered != nullptr) {
        *unanswered = asked.Incomplete();
    }
    return !asked.stopped;
}

// Asks the data type manager of this process and sends no question to a daemon.
std::int32_t TixCommon::QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out) {
    if (!TixDatatypeManager::TixDatatypeManager::GetInstance().GetShowDataTypeResult(name, out)) {
        TixLog::Warn() << "Datatype " << name << " jsonstring is empty.";
        return -1;
    }
    // An empty list is worth a warning but still counts as success, so callers that need an entry
    // must check `out` as well as the code.
    if (out.empty()) {
        TixLog::Warn() << "Get " << name << " datatype info vector which is empty.";
    }
    return 0;
}

}  // namespace tix
