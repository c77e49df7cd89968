#include "service/wardend_tools_skeleton.h"

#include <unordered_set>
#include <utility>

#include "datatype/event_show_manage.h"
#include "latency/event_latency_manage.h"
#include "logging/wrdn_log.h"
#include "registry/e2e_info_manage.h"
#include "registry/event_info_manage.h"
#include "registry/field_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/node_info_manage.h"
#include "registry/service_info_manage.h"

namespace tix {
namespace wardend {

namespace {

template <typename T>
ara::core::Future<T> Ready(T value) {
    ara::core::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// Exactly "ALL" asks for every entity; "all" is an ordinary name.
bool IsAll(const ara::core::String& name) {
    return name == "ALL";
}

}  // namespace

WardendToolsSkeleton::WardendToolsSkeleton(tix::cm::type::InstanceIdentifier instance,
                                           tix::cm::type::MethodCallProcessingMode mode,
                                           std::shared_ptr<WardendAppSkeleton> appSkeleton,
                                           std::shared_ptr<tix::cm::utils::ThreadPool> pool)
    : skeleton::TIXWardendToolsServiceSkeleton(instance, mode),
      appSkeleton_(std::move(appSkeleton)),
      pool_(std::move(pool)) {}

WardendToolsSkeleton::~WardendToolsSkeleton() {
    // Withdrawn before any member goes: no call reaches a half-destroyed handler.
    StopOfferService();
    pool_.reset();
    appSkeleton_.reset();
}

void WardendToolsSkeleton::UpdateJsonStringList(const std::string& typeName, bool waitForLoad) const {
    if (EventShowManage::HasJsonString(typeName) || EventShowManage::IsKnownMissing(typeName)) {
        return;
    }
    if (waitForLoad) {
        EventShowManage::UpdateJsonStringList(typeName);
        return;
    }
    std::string copy = typeName;
    if (pool_ == nullptr || !pool_->Enqueue([copy]() { EventShowManage::UpdateJsonStringList(copy); },
                                            tix::cm::utils::TaskSoureceId{})) {
        WrdnLog::Warn() << "Wardend task pool refused loading data type " << typeName;
    }
}

void WardendToolsSkeleton::UpdateErrorType(const ErrorDomainInfo& errorDomain, bool waitForLoad) const {
    if (EventShowManage::HasJsonString(std::to_string(errorDomain.id))) {
        return;
    }
    if (waitForLoad) {
        EventShowManage::UpdateErrorType(errorDomain);
        return;
    }
    ErrorDomainInfo copy = errorDomain;
    if (pool_ == nullptr || !pool_->Enqueue([copy]() { EventShowManage::UpdateErrorType(copy); },
                                            tix::cm::utils::TaskSoureceId{})) {
        WrdnLog::Warn() << "Wardend task pool refused loading error domain " << errorDomain.id;
    }
}

void WardendToolsSkeleton::UpdateMethodJsonStringList(const MethodRegisterInfo& info,
                                                      bool waitForLoad) const {
    for (const auto& arg : info.requestArgs) {
        UpdateJsonStringList(arg, waitForLoad);
    }
    if (!info.inputDataTypeName.empty()) {
        UpdateJsonStringList(info.inputDataTypeName, waitForLoad);
    }
    for (const auto& arg : info.responseArgs) {
        UpdateJsonStringList(arg, waitForLoad);
    }
    for (const auto& domain : info.errorDomains) {
        UpdateErrorType(domain, waitForLoad);
    }
    if (!info.outputDataTypeName.empty()) {
        UpdateJsonStringList(info.outputDataTypeName, waitForLoad);
    }
}

ara::core::Future<WardendToolsSkeleton::QueryEventInfoOutput> WardendToolsSkeleton::QueryEventInfo(
    const ara::core::String& name) {
    QueryEventInfoOutput output;
    output.eventInfoList = EventInfoManage::GetInstance().QueryEventInfoCallback(name);
    const bool waitForLoad = !IsAll(name);
    // Many events share a data type: each type is looked at once.
    std::unordered_set<std::string> types;
    for (const auto& event : output.eventInfoList) {
        if (types.insert(event.eventRegisterInfo.dataType).second) {
            UpdateJsonStringList(event.eventRegisterInfo.dataType, waitForLoad);
        }
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query event info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryEventInfoEncodedOutput>
WardendToolsSkeleton::QueryEventInfoEncoded(const ara::core::String& name) {
    QueryEventInfoEncodedOutput output;
    std::vector<std::string> types;
    output.bytes = EventInfoManage::GetInstance().EncodeEventInfo(name, types);
    const bool waitForLoad = !IsAll(name);
    for (const auto& type : types) {
        UpdateJsonStringList(type, waitForLoad);
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query event info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryMethodInfoOutput> WardendToolsSkeleton::QueryMethodInfo(
    const ara::core::String& name) {
    QueryMethodInfoOutput output;
    output.methodInfoList = MethodInfoManage::GetInstance().QueryMethodInfoCallback(name);
    const bool waitForLoad = !IsAll(name);
    for (const auto& method : output.methodInfoList) {
        UpdateMethodJsonStringList(method.methodRegisterInfo, waitForLoad);
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query method info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryFieldInfoOutput> WardendToolsSkeleton::QueryFieldInfo(
    const ara::core::String& name) {
    QueryFieldInfoOutput output;
    output.fieldInfoList = FieldInfoManage::GetInstance().QueryFieldInfoCallback(name);
    const bool waitForLoad = !IsAll(name);
    std::unordered_set<std::string> types;
    for (const auto& field : output.fieldInfoList) {
        if (types.insert(field.fieldRegisterInfo.dataType).second) {
            UpdateJsonStringList(field.fieldRegisterInfo.dataType, waitForLoad);
        }
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query field info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryServiceInfoOutput> WardendToolsSkeleton::QueryServiceInfo(
    const ara::core::String& name) {
    QueryServiceInfoOutput output;
    output.serviceInfoList = ServiceInfoManage::GetInstance().QueryServiceInfoCallback(name);
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query service info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryNodeInfoOutput> WardendToolsSkeleton::QueryNodeInfo(
    const ara::core::String& name) {
    QueryNodeInfoOutput output;
    {
        std::lock_guard<std::mutex> lock(RegistrationMutex());
        output.nodeInfoList = NodeInfoManage::GetInstance().QueryNodeInfoCallback(name);
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query node info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QuerySubNodeEventInfoOutput>
WardendToolsSkeleton::QuerySubNodeEventInfo(const QuerySubEventInfoIndex& index) {
    QuerySubNodeEventInfoOutput output;
    if (index.queryType == QuerySubInfoType::EVENT_INFO) {
        output.eventInfo = EventInfoManage::GetInstance().QuerySubNodeInfoCallback(index);
    } else {
        output.eventInfo = E2EInfoManage::GetInstance()->QuerySubNodeInfoCallback(index);
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query sub event info finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryEventShowOutput> WardendToolsSkeleton::QueryEventShow(
    const QueryDataTypeIndex& index) {
    const auto event = EventInfoManage::GetInstance().GetEventInfoWithPubSub(index);
    if (event.has_value()) {
        UpdateJsonStringList(event->eventRegisterInfo.dataType, true);
    }
    const std::vector<std::string> texts = EventShowManage::QueryEventTypeCallback(index);
    QueryEventShowOutput output;
    if (texts.size() > 0U) {
        output.dataTypeJson = texts[0];
    }
    if (texts.size() > 1U) {
        output.pub = texts[1];
    }
    if (texts.size() > 2U) {
        output.pubState = texts[2];
    }
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query event show finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryMethodTypeOutput> WardendToolsSkeleton::QueryMethodType(
    const QueryDataTypeIndex& index) {
    const auto method = MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index);
    if (method.has_value()) {
        UpdateMethodJsonStringList(method->methodRegisterInfo, true);
    }
    QueryMethodTypeOutput output;
    output.methodDatatypeInfo = EventShowManage::QueryMethodTypeCallback(index);
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query event show finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryDataTypeOutput> WardendToolsSkeleton::QueryDataType(
    const ara::core::String& name) {
    QueryDataTypeOutput output;
    output.dataTypeJson = EventShowManage::QueryDataTypeCallback(name);
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query datatype finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryAllDataTypeOutput> WardendToolsSkeleton::QueryAllDataType() {
    QueryAllDataTypeOutput output;
    output.dataTypeMap = EventShowManage::QueryAllDataTypeCallback();
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query all datatype finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryDataTypeRefListOutput>
WardendToolsSkeleton::QueryDataTypeRefList() {
    QueryDataTypeRefListOutput output;
    output.dataTypeRefList = EventShowManage::QueryDataTypeRefListCallback();
    auto future = Ready(std::move(output));
    WrdnLog::Info() << "Wardend query datatype list finished";
    return future;
}

ara::core::Future<WardendToolsSkeleton::QueryLatencyResultOutput> WardendToolsSkeleton::QueryLatencyResult(
    const LatencyQueryInfo& index) {
    QueryLatencyResultOutput output;
    output.latencyResultMap = EventLatencyManage::GetInstance().QueryLatencyResult(index);
    return Ready(std::move(output));
}

ara::core::Future<WardendToolsSkeleton::QueryLatencyStatusOutput> WardendToolsSkeleton::QueryLatencyStatus(
    const LatencyIndex& index) {
    QueryLatencyStatusOutput output;
    output.latencyStatus = EventLatencyManage::GetInstance().QueryLatencyStatus(index);
    return Ready(std::move(output));
}

ara::core::Future<WardendToolsSkeleton::SwitchLatencyModeOutput> WardendToolsSkeleton::SwitchLatencyMode(
    const LatencySwitch& index) {
    SwitchLatencyModeOutput output;
    output.result = EventLatencyManage::GetInstance().SwitchLatencyMode(appSkeleton_, index);
    return Ready(std::move(output));
}

}  // namespace wardend
}  // namespace tix
