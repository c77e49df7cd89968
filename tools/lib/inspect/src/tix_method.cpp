// Method list, info and type: every daemon is asked in turn, 300 ms each.
#include "tix/tools/inspect/tix_method.h"

#include <string>
#include <utility>

#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixmethod {

namespace w = tix::wardend;
using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;
using tixtools::common::Next;

// Type "Add" with short name "front" gives "Add[front]".
TixMethodInfo::String TixMethodInfo::GetMethodName() const {
    return inspect::JoinBracketed(methodType_, instanceShortName_);
}

// Both parts are assigned whatever they held before, which is why GetListResult sets
// instanceShortName_ after this call and not ahead of it.
void TixMethodInfo::SetMethodName(const String& name) {
    auto parts = inspect::SplitBracketed(name);
    methodType_ = std::move(parts.first);
    instanceShortName_ = std::move(parts.second);
}

// The log is set up first, so that it is ready when the manager is fetched. A constructor cannot
// return a code; failures to connect are left to Init.
TixMethod::TixMethod() {
    TixLog::InitLog();
    clientManager_ = Manager::GetInstance();
}

// The flag is handed to InitOnce, which uses it to answer a repeated call with the message below
// instead of a second set-up.
std::int32_t TixMethod::Init() {
    return tixtools::common::InitOnce(initialized_, *clientManager_, "[TixMethod]",
                                      "[TixMethod] has been initialized, only need to initialize once.");
}

// Sends one query to the daemons and appends their records to list. The callback returns nothing,
// so no answer ends the round early, unlike in QueryMethodShowInfo. The text in where only names
// the calling method in the log; quiet picks the short log line and moves the records instead of
// copying them.
bool TixMethod::AskDaemons(Manager& manager, const String& name, MethodList& list, const char* where,
                           bool quiet) {
    const auto asked = AskEveryDaemon(
        manager.GetCurrentProxyList(), [&](const auto& proxy) { return proxy->QueryMethodInfo(name); },
        LinesIn(std::string("TixMethod::") + where + "()"),
        [&](w::proxy::methods::QueryMethodInfo::Output& answer) {
            if (quiet) {
                TixLog::Info() << "[QueryAll][MethodInfoWithPubSub listsize=" << answer.methodInfoList.size()
                               << "]";
                // Moving is possible because the answer is handed over as non-const and is not
                // read again after this.
                list.insert(list.end(), std::make_move_iterator(answer.methodInfoList.begin()),
                            std::make_move_iterator(answer.methodInfoList.end()));
            } else {
                GetInfoResult(answer.methodInfoList, list);
            }
        });
    // Records that did arrive stay in list: if one of three daemons times out, list holds the
    // records of the other two and the result is false.
    return !asked.Incomplete();
}

// Runs once for each answer, so it must append and not assign; assigning would keep only the last
// daemon's records. An empty answer is normal and only logged.
void TixMethod::GetInfoResult(const std::vector<w::MethodInfoWithPubSub>& answer, MethodList& list) const {
    list.insert(list.end(), answer.begin(), answer.end());
    if (answer.empty()) {
        TixLog::Info() << "MethodInfoWithPubSub list size is zero.";
    } else {
        TixLog::Info() << "MethodInfoWithPubSub list size is " << answer.size() << ".";
    }
}

// Makes one row for each record, in the same order, and appends it to out. Only the first entry of
// driverMethodInfo decides the binding, so a method with several bindings still gives one row. A
// record with no entry or another driver type keeps its type, server, clients and arguments, but
// its binding fields stay empty.
void TixMethod::GetListResult(const MethodList& list, std::vector<TixMethodInfo>& out) const {
    for (const auto& record : list) {
        const auto& reg = record.methodRegisterInfo;
        TixMethodInfo info;
        info.clients_ = record.subs;
        info.methodType_ = reg.methodName;
        info.uuid_ = record.uuid;
        info.server_ = reg.appName;
        info.requestArgs_ = reg.requestArgs;
        info.responseArgs_ = reg.responseArgs;
        const auto first = reg.driverMethodInfo.begin();
        // The end test has to come first, since an empty container has no entry to read.
        if (first != reg.driverMethodInfo.end() && first->first == w::DriverType::DDS) {
            const auto& d = first->second.ddsMethodInfo;
            if (d.instanceShortName.empty()) {
                info.SetMethodName(reg.methodName);
            } else {
                info.SetMethodName(reg.methodName + "[" + d.instanceShortName + "]");
                // Set again after the split, so the field is exactly the registered short name
                // even if that name contains brackets itself.
                info.instanceShortName_ = d.instanceShortName;
            }
            info.networkBinding_ = "DDS";
            // The number becomes text for printing; domain 0 gives "0", which differs from the
            // empty text of a SOME/IP row.
            info.domainId_ = std::to_string(d.domainId);
            info.networkIP_ = d.networkIP;
            info.transportPlugin_ = inspect::JoinTransports(d.transportQos);
            info.iamResourceName_ = d.iamResource;
            info.discoveryMulticastAddrs_ = d.discoveryMulticast;
        } else if (first != reg.driverMethodInfo.end() && first->first == w::DriverType::SOMEIP) {
            const auto& s = first->second.someipMethodInfo;
            // The brackets are added even around an empty short name; the assignment that follows
            // then leaves instanceShortName_ empty.
            info.SetMethodName(reg.methodName + "[" + s.instanceShortName + "]");
            info.instanceShortName_ = s.instanceShortName;
            info.networkBinding_ = "SOME/IP";
            // SOME/IP has no list of transports here, so the same column carries the reliability.
            info.transportPlugin_ = inspect::Reliability(s.isReliable);
            info.iamResourceName_ = s.iamResource;
            info.networkIP_ = s.networkIP;
        } else {
            TixLog::Warn() << "Unknown driver type!";
        }
        out.push_back(std::move(info));
    }
}

// Applies what the daemons were not asked to do: they select by method type, while the instance
// and the remaining filter are checked here. Records without a DDS or SOME/IP entry first are
// dropped, whereas GetListResult alone would still give them a row.
void TixMethod::FilterMethodList(const String& instance, const MethodList& list, const CommonFilter& filter,
                                 std::vector<TixMethodInfo>& out) const {
    MethodList kept;
    for (const auto& record : list) {
        if (!TixCommon::CheckMethodEntity(record, filter)) {
            continue;
        }
        const auto& parts = record.methodRegisterInfo.driverMethodInfo;
        const auto first = parts.begin();
        if (first == parts.end() ||
            (first->first != w::DriverType::DDS && first->first != w::DriverType::SOMEIP)) {
            TixLog::Warn() << "Unknown driver type!";
            continue;
        }
        // Reads the same first entry as GetListResult, so the name compared here is the one that
        // will be printed.
        const String& shortName = first->first == w::DriverType::DDS
                                      ? first->second.ddsMethodInfo.instanceShortName
                                      : first->second.someipMethodInfo.instanceShortName;
        // The match is exact: "front" does not select "frontLeft", and an empty instance selects
        // only records whose short name is empty.
        if (shortName == instance) {
            kept.push_back(record);
        }
    }
    GetListResult(kept, out);
}

void TixMethod::FilterResult(const String& prefix, const MethodList& list,
                             std::vector<TixMethodInfo>& out) const {
    // The explicit return type makes the lambda hand out a reference to the name; without it each
    // name would be copied.
    const MethodList kept = inspect::InNamespace(
        list, prefix,
        [](const auto& record) -> const String& { return record.methodRegisterInfo.methodName; },
        "In namespace, methodname ", "The method is not in the namespace ");
    GetListResult(kept, out);
}

// Appends the methods that match name and filter. The daemons get only the type; AskedType also
// yields the short name and the filter for the local check.
std::int32_t TixMethod::Query(const String& name, std::vector<TixMethodInfo>& out,
                              std::unique_ptr<CommonFilter> filter) {
    // Such a name ends here with 0 and an untouched out; listing everything is left to QueryAll.
    if (inspect::IsAll(name)) {
        return 0;
    }
    const inspect::TypeQuery query = inspect::AskedType("", name, filter);
    MethodList list;
    const bool answered = AskDaemons(*clientManager_, query.type, list, "Query", false);
    // Merging comes before the offline check, so that check sees the combined record of a method
    // and not one daemon's share of it.
    TixCommon::MergeMethodInfo(list);
    TixCommon::RemoveOfflineMethods(list);
    FilterMethodList(query.shortName, list, query.local, out);
    // With -1, out still holds the matches from the daemons that answered.
    return answered ? 0 : -1;
}

std::int32_t TixMethod::Query(const String& name, TixMethodInfo& out, std::unique_ptr<CommonFilter> filter) {
    if (inspect::IsAll(name)) {
        return 0;
    }
    std::vector<TixMethodInfo> found;
    // The type of found selects the vector overload; the filter must be moved because that
    // overload takes ownership.
    const std::int32_t result = Query(name, found, std::move(filter));
    // Zero or several matches leave out as it was, and the result does not show the difference.
    if (found.size() == 1U) {
        out = std::move(found.front());
    }
    return result;
}

// Shared by QueryAll and Export. It uses the manager passed in and not the member, and
// dereferences it without a test, so the pointer must not be null.
bool TixMethod::RequestMethodData(const std::shared_ptr<Manager>& clientManager, MethodList& list) {
    TixLog::Verbose() << "Start to query ALL.";
    const bool answered = AskDaemons(*clientManager, "ALL", list, "QueryAll", true);
    TixCommon::MergeMethodInfo(list);
    return answered;
}

std::int32_t TixMethod::QueryAll(std::vector<TixMethodInfo>& out) {
    MethodList list;
    const bool answered = RequestMethodData(clientManager_, list);
    // Done here because RequestMethodData returns offline methods too.
    TixCommon::RemoveOfflineMethods(list);
    GetListResult(list, out);
    return answered ? 0 : -1;
}

std::int32_t TixMethod::QueryAllWithNamespace(const String& ns, std::vector<TixMethodInfo>& out) {
    const String prefix = inspect::NamespacePrefix(ns);
    TixLog::Verbose() << "Namespace is " << prefix;
    TixLog::Verbose() << "Start to query ALL.";
    MethodList list;
    // The namespace is not sent to the daemons: all methods are fetched, and FilterResult cuts the
    // list down after merging.
    const bool answered = AskDaemons(*clientManager_, "ALL", list, "QueryAllWithNamespace", false);
    TixCommon::MergeMethodInfo(list);
    TixCommon::RemoveOfflineMethods(list);
    FilterResult(prefix, list, out);
    return answered ? 0 : -1;
}

// Works in two stages: find the method's argument types, then mark the optional ones. The second
// stage needs the full type catalogue, so QueryAllDataType must run before GetMethodTopStructInfo.
std::int32_t TixMethod::QueryMethodShowInfo(const String& name, std::vector<MethodShowReturnValue>& request,
                                            std::vector<MethodShowReturnValue>& reply,
                                            std::unique_ptr<CommonFilter> filter) {
    String instance;
    const w::QueryDataTypeIndex index = inspect::ShowIndex(name, instance, filter);
    String requestTop;
    String replyTop;
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(),
        [&](const auto& proxy) { return proxy->QueryMethodType(index); },
        LinesIn("TixMethod::QueryMethodShowInfo()"),
        [&](w::proxy::methods::QueryMethodType::Output& answer) {
            // The daemon's record keeps the two top-level structure types in its
            // two trailing texts.
            requestTop = answer.methodDatatypeInfo.reservedText1;
            replyTop = answer.methodDatatypeInfo.reservedText2;
            return GetShowResult(answer.methodDatatypeInfo, request, reply) ? Next::kStop : Next::kAskNext;
        });
    if (QueryAllDataType() != 0) {
        // request and reply may already hold rows at this point, with isOptional_ still false.
        return -1;
    }
    GetMethodTopStructInfo(requestTop, request);
    GetMethodTopStructInfo(replyTop, reply);
    // A timeout counts even if a later daemon had the method: the rows are filled and the result
    // is -1. If all answered and none knew the method, the result is 0 and no rows are added.
    return asked.AnyTimedOut() ? -1 : 0;
}

// A false result sends the caller on to the next daemon; true ends the round, so rows come from
// one daemon only.
bool TixMethod::GetShowResult(const w::MethodDatatypeInfo& answer,
                              std::vector<MethodShowReturnValue>& request,
                              std::vector<MethodShowReturnValue>& reply) const {
    if (!answer.isFound) {
        TixLog::Verbose() << "[TixMethod][The target method is not existed in current wardend]";
        return false;
    }
    auto& catalogue = TixDatatypeManager::TixDatatypeManager::GetInstance();
    const auto fill = [&](const std::vector<String>& types, std::vector<MethodShowReturnValue>& into,
                          const char* warning) {
        for (const auto& json : types) {
            // An empty text is only logged and still gets a row. Skipping it would shift later
            // rows, and GetMethodTopStructInfo matches them by position.
            if (json.empty()) {
                TixLog::Warn() << warning;
            }
            auto info = catalogue.GetDataTypeInfo(json);
            into.push_back({std::move(info.first), std::move(info.second), false});
        }
    };
    fill(answer.requestDatatypes, request, "Get request datatype jsonstring which is empty from Wardend.");
    fill(answer.replyDatatypes, reply, "Get reply datatype jsonstring which is empty from Wardend.");
    return true;
}

// Row k of the top-level structure describes argument k. With three arguments and two rows marked
// "false" and "true", the flags become false, true, false. Without a type name, or if the lookup
// fails, the flags stay as they are.
void TixMethod::GetMethodTopStructInfo(const String& topType,
                                       std::vector<MethodShowReturnValue>& list) const {
    if (topType.empty()) {
        return;
    }
    std::vector<DataTypeReturnValue> rows;
    if (!TixDatatypeManager::TixDatatypeManager::GetInstance().GetShowDataTypeResult(topType, rows)) {
        return;
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
        // The size test guards arguments beyond the last structure row; only the exact text "true"
        // counts as optional.
        list[k].isOptional_ = k < rows.size() && rows[k].isOptional == "true";
    }
}

std::int32_t TixMethod::QueryAllDataType() {
    const auto asked = tixtools::common::LoadAllDataTypes(
        clientManager_->GetCurrentProxyList(), LinesIn("TixMethod::QueryAllTypeFromWardend()", ""),
        "Data type list is empty in TixMethod::QueryAllTypeFromWardend().");
    // Only a timeout makes this fail; an empty type list does not change the result.
    return asked.AnyTimedOut() ? -1 : 0;
}

std::int32_t TixMethod::QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out) {
    (void)TixCommon::QueryDataTypeInfo(name, out);
    // The outcome of the lookup is dropped on purpose by the cast above, so 0 does not tell
    // whether the name was found.
    return 0;
}

}  // namespace tixmethod
}  // namespace tix
