// Field list, info and show: every daemon is asked in turn, 300 ms each.
#include "tix/tools/field/tix_field_impl.h"

#include <string>

#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixfield {

namespace w = tix::wardend;
using tixtools::common::AskEveryDaemon;
using tixtools::common::LinesIn;

using inspect::AskedType;
using inspect::IsAll;
using inspect::JoinTransports;
using inspect::Reliability;
using inspect::TypeQuery;

TixFieldImpl::TixFieldImpl() {
    TixLog::InitLog();
    clientManager_ = tixtools::common::ToolsCommonClientManager::GetInstance();
    netProcess_ = tixtools::utils::NetProcess::GetInstance();
}

// Searches for the daemons once: a second call returns kInitialized without searching again, while
// a failed search leaves initialized_ false, so the call can be repeated.
std::int32_t TixFieldImpl::Init() {
    if (initialized_) {
        return kInitialized;
    }
    if (!tixtools::common::FindDaemons(*clientManager_, "[TixFieldImpl]",
                                       "[TixFieldImpl] Find service fail.")) {
        return kNotConnected;
    }
    initialized_ = true;
    return kSuccess;
}

// Sends the same query to every known proxy and gathers the answers in list. The return code and
// the list are independent: records from daemons that answered stay in list even when another
// daemon makes the result kDaemonFailed.
std::int32_t TixFieldImpl::AskDaemons(const String& name, FieldList& list, const char* where) {
    const auto asked = AskEveryDaemon(
        clientManager_->GetCurrentProxyList(), [&](const auto& proxy) { return proxy->QueryFieldInfo(name); },
        LinesIn(std::string("TixFieldImpl::") + where),
        [&](w::proxy::methods::QueryFieldInfo::Output& answer, const auto& proxy) {
            TixLog::Info() << "[TixFieldImpl]Proxy=" << proxy->GetHandle().GetInstanceId()
                           << ", queryField output size=" << answer.fieldInfoList.size() << ".";
            // Appends, because this callback runs once per answering daemon and must keep what
            // earlier ones delivered. The records are moved out, so the answer's own list is not
            // usable afterwards.
            list.insert(list.end(), std::make_move_iterator(answer.fieldInfoList.begin()),
                        std::make_move_iterator(answer.fieldInfoList.end()));
        });
    // One silent daemon out of two gives 1 + 0 != 0 and so kDaemonFailed. NoneAnswered() covers
    // the case where both counts are zero and still nobody replied.
    return asked.timedOut + asked.failed != 0U || asked.NoneAnswered() ? kDaemonFailed : kSuccess;
}

// Runs the query even when Init() has not succeeded. In that case kNotConnected is returned in
// preference to the daemons' own result, but list is filled all the same.
std::int32_t TixFieldImpl::QueryField(FieldList& list, const String& name) {
    std::int32_t result = initialized_ ? kSuccess : kNotConnected;
    const std::int32_t asked = AskDaemons(name, list, "QueryField()");
    if (result == kSuccess) {
        result = asked;
    }
    // Both steps change list in place and run whatever the result is, so callers get merged
    // records of online servers even alongside an error code.
    TixCommon::MergeEntityInfo(list);
    TixCommon::RemoveOfflineEntities(list);
    return result;
}

// Keeps the records that pass the filter and whose instance short name equals the requested one.
// The comparison is exact: an empty name selects the instance without a short name, not every
// instance. A record with no binding, or whose first binding is neither DDS nor SOME/IP, is kept
// without a name check.
void TixFieldImpl::FilterFieldList(const String& instanceShortName, FieldList& list,
                                   const CommonFilter& filter) {
    FieldList kept;
    kept.reserve(list.size());
    for (auto& record : list) {
        if (!TixCommon::CheckFieldEntity(record, filter)) {
            continue;
        }
        const auto& parts = record.fieldRegisterInfo.driverFieldInfo;
        if (!parts.empty()) {
            // Only the first binding decides; the short names of further bindings of the same
            // record are not looked at.
            const auto& first = *parts.begin();
            if (first.first == w::DriverType::DDS &&
                first.second.ddsFieldInfo.instanceShortName != instanceShortName) {
                continue;
            }
            if (first.first == w::DriverType::SOMEIP &&
                first.second.someipFieldInfo.instanceShortName != instanceShortName) {
                continue;
            }
        }
        kept.push_back(std::move(record));
    }
    list = std::move(kept);
}

bool TixFieldImpl::QueryAllDataType(bool* unanswered) {
    return TixCommon::QueryAllDataType(clientManager_->GetCurrentProxyList(), unanswered);
}

// Exactly one match counts as success even if a daemon failed or Init() was not done. Otherwise
// out is left alone: two matches with a clean query give kNotOne, no match with a silent daemon
// gives kDaemonFailed.
std::int32_t TixFieldImpl::Query(const String& name, TixFieldInfo& out,
                                 const std::unique_ptr<CommonFilter>& filter) {
    std::vector<TixFieldInfo> results;
    const std::int32_t result = Query(name, results, filter);
    if (results.size() == 1U) {
        out = results.front();
        return kSuccess;
    }
    return result == kSuccess ? kNotOne : result;
}

// Appends the matches to out and returns the query's own code, so no match at all is still
// kSuccess if the daemons answered. On kDaemonFailed or kNotConnected, out may nevertheless have
// gained entries.
std::int32_t TixFieldImpl::Query(const String& name, std::vector<TixFieldInfo>& out,
                                 const std::unique_ptr<CommonFilter>& filter) {
    if (IsAll(name)) {
        return kAllNotAllowed;
    }
    // The daemons are asked by type alone; short name and filter are applied here to what they
    // return.
    const TypeQuery query = AskedType("[TixFieldImpl]", name, filter);
    FieldList list;
    const std::int32_t result = QueryField(list, query.type);
    FilterFieldList(query.shortName, list, query.local);
    GetListResult(list, out);
    return result;
}

std::int32_t TixFieldImpl::QueryAll(std::vector<TixFieldInfo>& out) {
    TixLog::Verbose() << "[TixFieldImpl]Start to query ALL.";
    FieldList list;
    const std::int32_t result = QueryField(list, "ALL");
    GetListResult(list, out);
    return result;
}

// Fetches all fields and selects by name prefix afterwards, so the daemons do the same work as for
// QueryAll().
std::int32_t TixFieldImpl::QueryAllWithNamespace(const String& ns, std::vector<TixFieldInfo>& out) {
    const String prefix = inspect::NamespacePrefix(ns);
    TixLog::Verbose() << "[TixFieldImpl]Start to query ALL, Namespace=" << prefix;
    FieldList list;
    const std::int32_t result = QueryField(list, "ALL");
    GetListResult(prefix, list, out);
    return result;
}

void TixFieldImpl::GetListResult(const FieldList& list, std::vector<TixFieldInfo>& out) const {
    for (const auto& record : list) {
        const auto& reg = record.fieldRegisterInfo;
        // Must be a new object for each record. Copies of TixFieldInfo share their state, so one
        // object reused across the loop would make all entries of out show the last record.
        TixFieldInfo info;
        info.SetClientList(record.subs);
        info.SetFieldType(reg.fieldName);
        info.SetUuid(record.uuid);
        info.SetServerName(reg.appName);
        // The type of the binding selects the GetRegisterInfoResult overload. If no known binding
        // is found, the record is still added below, with just the members set above.
        if (!inspect::VisitFirstBinding(reg.driverFieldInfo, &w::FieldInfo::ddsFieldInfo,
                                        &w::FieldInfo::someipFieldInfo,
                                        [&](const auto& part) { GetRegisterInfoResult(part, info); })) {
            TixLog::Warn() << "Unknown driver type!";
        }
        out.push_back(info);
    }
}

void TixFieldImpl::GetListResult(const String& ns, const FieldList& list,
                                 std::vector<TixFieldInfo>& out) const {
    // The explicit return type makes the lambda hand back a reference; a deduced one would copy
    // the name for every record.
    const FieldList inside = inspect::InNamespace(
        list, ns, [](const auto& record) -> const String& { return record.fieldRegisterInfo.fieldName; },
        "In namespace, fieldType=", "The field is not in the namespace, fieldType=");
    GetListResult(inside, out);
}

// DDS has one transport list for the whole field, so notify, setter and getter report the same
// joined text, such as "UDP/SHM". Parts the field lacks keep their initial values.
void TixFieldImpl::GetRegisterInfoResult(const w::DDSFieldInfo& dds, TixFieldInfo& info) const {
    info.SetInstanceShortName(dds.instanceShortName);
    info.SetNetworkIP(dds.networkIP);
    info.SetServiceId(dds.serviceId);
    info.SetInstanceId(std::to_string(dds.instanceId));
    info.SetDomainId(std::to_string(dds.domainId));
    info.SetNetworkBinding("DDS");
    const String transports = JoinTransports(dds.transportQos);
    if (dds.hasNotify) {
        info.SetNotifyState(true);
        info.SetNotifyTransportPlugin(transports);
        // DDS carries a single notify resource, which therefore fills both the offering and the
        // consuming side.
        info.SetNotifyIAMResourceInfo({dds.notifyInfo.iamResource, dds.notifyInfo.iamResource});
    }
    if (dds.hasSetter) {
        info.SetSetterState(true);
        info.SetSetterTransportPlugin(transports);
        info.SetSetterIAMResourceInfo(dds.setterInfo.iamResource);
    }
    if (dds.hasGetter) {
        info.SetGetterState(true);
        info.SetGetterTransportPlugin(transports);
        info.SetGetterIAMResourceInfo(dds.getterInfo.iamResource);
    }
}

// Unlike DDS, each part has its own reliability and thus its own transport text, and no domain id
// is set.
void TixFieldImpl::GetRegisterInfoResult(const w::SomeipFieldInfo& someip, TixFieldInfo& info) const {
    info.SetInstanceShortName(someip.instanceShortName);
    info.SetNetworkIP(someip.networkIP);
    info.SetServiceId(someip.serviceId);
    info.SetInstanceId(std::to_string(someip.instanceId));
    info.SetNetworkBinding("SOME/IP");
    if (someip.hasNotify) {
        info.SetNotifyState(true);
        info.SetNotifyTransportPlugin(Reliability(someip.notifyInfo.isReliable));
        // The offering side's resource, then the consuming side's.
        info.SetNotifyIAMResourceInfo({someip.notifyInfo.serverIamResource, someip.notifyInfo.iamResource});
    }
    if (someip.hasSetter) {
        info.SetSetterState(true);
        info.SetSetterTransportPlugin(Reliability(someip.setterInfo.isReliable));
        info.SetSetterIAMResourceInfo(someip.setterInfo.iamResource);
    }
    if (someip.hasGetter) {
        info.SetGetterState(true);
        info.SetGetterTransportPlugin(Reliability(someip.getterInfo.isReliable));
        info.SetGetterIAMResourceInfo(someip.getterInfo.iamResource);
    }
}

// Needs exactly one matching field, and is stricter than the single-result Query(): one match
// together with a failed daemon is reported as the failure.
std::int32_t TixFieldImpl::QueryFieldShowInfo(const String& name, ShowReturnValue& out,
                                              const std::unique_ptr<CommonFilter>& filter) {
    std::int32_t result = initialized_ ? kSuccess : kNotConnected;
    const TypeQuery query = AskedType("[TixFieldImpl]", name, filter);
    FieldList list;
    const std::int32_t asked = AskDaemons(query.type, list, "QueryFieldShowInfo");
    if (asked != kSuccess) {
        // A daemon failure replaces kNotConnected here, whereas QueryField() keeps kNotConnected.
        result = asked;
    }
    // Offline servers are kept: the type is shown all the same.
    TixCommon::MergeEntityInfo(list);
    FilterFieldList(query.shortName, list, query.local);
    // Checked before the result, so two matches give kNotOne even if a daemon was silent. An empty
    // list is judged after it: no match with a silent daemon gives kDaemonFailed.
    if (list.size() > 1U) {
        return kNotOne;
    }
    if (result != kSuccess) {
        return result;
    }
    if (list.empty()) {
        return kNotOne;
    }
    (void)QueryAllDataType();
    // The list holds exactly one record here, so front() is valid. The result of loading the type
    // definitions is ignored, since a definition that is still absent ends in kNoDataType.
    return GetShowResult(list.front().fieldRegisterInfo.dataType, out);
}

// Reads the catalogue only and asks no daemon, so the definitions have to be loaded beforehand.
// Without a definition, out is not changed.
std::int32_t TixFieldImpl::GetShowResult(const String& dataType, ShowReturnValue& out) const {
    auto& catalogue = TixDatatypeManager::TixDatatypeManager::GetInstance();
    const String json = catalogue.GetJsonString(dataType);
    if (json.empty()) {
        TixLog::Verbose() << "[TixFieldImpl][jsonString is empty][dataTypeName=" << dataType << "]";
        return kNoDataType;
    }
    const auto info = catalogue.GetDataTypeInfo(json);
    out.dataTypeName_ = info.first;
    out.dataTypeKind_ = info.second;
    return kSuccess;
}

std::int32_t TixFieldImpl::QueryDataTypeInfo(const String& typeName, std::vector<DataTypeReturnValue>& out) {
    return TixCommon::QueryDataTypeInfo(typeName, out) == 0 ? kSuccess : kNoDataType;
}

}  // namespace tixfield
}  // namespace tix
