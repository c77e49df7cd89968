/*
 * Answers the queries of the tools from the singleton registries, as futures that are already
 * fulfilled. Queries for events, methods and fields first read the registry, then see to it that
 * the type definitions of what they found get loaded: in the calling thread for one named entity,
 * on the pool for "ALL". The show and method type queries must load before they ask
 * EventShowManage, since the text they return comes from there. The latency calls go straight to
 * the latency manager, which also receives the application service when the mode is switched.
 */
#include "service/wardend_tools_skeleton.h"

#include <functional>
#include <string>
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

// Takes the value by copy or move and moves it on into the promise, so large query lists are not
// copied again here.
template <typename T>
ara::core::Future<T> Ready(T value) {
    ara::core::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// Runs load now, or queues it on the pool; a refused one is logged with what.
void LoadNowOrQueued(tix::cm::utils::ThreadPool* pool, bool waitForLoad, const std::function<void()>& load,
                     const std::string& what) {
    // Running in the caller's thread means the load has ended before the query goes on. Queued
    // loads give no such promise: the answer may leave before they run.
    if (waitForLoad) {
        load();
        return;
    }
    // A refused load is not retried here. A later query for the same type tries again, as long as
    // the type is still neither loaded nor known to be missing.
    if (pool == nullptr || !pool->Enqueue(load, tix::cm::utils::TaskSoureceId{})) {
        WrdnLog::Warn() << "Wardend task pool refused loading " << what;
    }
}

// Exactly "ALL" asks for every entity; "all" is an ordinary name.
bool IsAll(const ara::core::String& name) {
    return name == "ALL";
}

// The answer, and the line that says the query is done.
template <typename T>
ara::core::Future<T> Finished(T value, const char* text) {
    auto future = Ready(std::move(value));
    WrdnLog::Info() << text;
    return future;
}

}  // namespace

// Both pointers are shared, so the application service and the pool outlive the calls that use
// them here.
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
    // Drops this object's share only; the application service lives on while another owner holds
    // it.
    appSkeleton_.reset();
}

// Known missing types are skipped as well as loaded ones; otherwise each query that lists such a
// type would start the same fruitless load again.
void WardendToolsSkeleton::UpdateJsonStringList(const std::string& typeName, bool waitForLoad) const {
    if (EventShowManage::HasJsonString(typeName) || EventShowManage::IsKnownMissing(typeName)) {
        return;
    }
    // typeName is captured by value because a queued load may run after the caller's string is
    // gone.
    LoadNowOrQueued(
        pool_.get(), waitForLoad, [typeName]() { EventShowManage::UpdateJsonStringList(typeName); },
        "data type " + typeName);
}

// Error domains are looked up in the same store as data types, under their id in decimal: id 42 is
// found as "42".
void WardendToolsSkeleton::UpdateErrorType(const ErrorDomainInfo& errorDomain, bool waitForLoad) const {
    if (EventShowManage::HasJsonString(std::to_string(errorDomain.id))) {
        return;
    }
    LoadNowOrQueued(
        pool_.get(), waitForLoad, [errorDomain]() { EventShowManage::UpdateErrorType(errorDomain); },
        "error domain " + std::to_string(errorDomain.id));
}

// The member pointer picks the registration inside the entry, so events and fields share this loop
// although their entry types differ.
template <typename Entry, typename Registration>
void WardendToolsSkeleton::UpdateEachJsonStringList(const std::vector<Entry>& entries,
                                                    Registration Entry::*registration,
                                                    bool waitForLoad) const {
    std::unordered_set<std::string> types;
    for (const auto& entry : entries) {
        const std::string& type = (entry.*registration).dataType;
        // insert reports true only for a name not seen before: the types A, B, A lead to two
        // lookups. The check against loaded types could not catch this for queued loads, as the
        // first load of A may not have run when the second A comes up.
        if (types.insert(type).second) {
            UpdateJsonStringList(type, waitForLoad);
        }
    }
}

// Covers what is needed to show a call: request and response arguments, the input and output
// types, and the error domains. An empty input or output name means there is nothing to load for
// it and is skipped.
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
    QueryEventInfoOutput output{EventInfoManage::GetInstance().QueryEventInfoCallback(name)};
    // IsAll is negated: a named event is loaded before the answer, while "ALL" queues its loads so
    // that a long list does not hold up the tool.
    UpdateEachJsonStringList(output.eventInfoList, &EventInfoWithPubSub::eventRegisterInfo, !IsAll(name));
    return Finished(std::move(output), "Wardend query event info finished");
}

ara::core::Future<WardendToolsSkeleton::QueryEventInfoEncodedOutput>
WardendToolsSkeleton::QueryEventInfoEncoded(const ara::core::String& name) {
    QueryEventInfoEncodedOutput output;
    std::vector<std::string> types;
    // The encoder also fills types with the data types to load, because the encoded bytes leave no
    // entry list to walk as QueryEventInfo does.
    output.bytes = EventInfoManage::GetInstance().EncodeEventInfo(name, types);
    const bool waitForLoad = !IsAll(name);
    for (const auto& type : types) {
        UpdateJsonStringList(type, waitForLoad);
    }
    return Finished(std::move(output), "Wardend query event info finished");
}

ara::core::Future<WardendToolsSkeleton::QueryMethodInfoOutput> WardendToolsSkeleton::QueryMethodInfo(
    const ara::core::String& name) {
    QueryMethodInfoOutput output;
    output.methodInfoList = MethodInfoManage::GetInstance().QueryMethodInfoCallback(name);
    // Worked out once for the whole list, so the methods of one answer are all loaded in the same
    // way.
    const bool waitForLoad = !IsAll(name);
    for (const auto& method : output.methodInfoList) {
        UpdateMethodJsonStringList(method.methodRegisterInfo, waitForLoad);
    }
    return Finished(std::move(output), "Wardend query method info finished");
}

ara::core::Future<WardendToolsSkeleton::QueryFieldInfoOutput> WardendToolsSkeleton::QueryFieldInfo(
    const ara::core::String& name) {
    QueryFieldInfoOutput output{FieldInfoManage::GetInstance().QueryFieldInfoCallback(name)};
    UpdateEachJsonStringList(output.fieldInfoList, &FieldInfoWithPubSub::fieldRegisterInfo, !IsAll(name));
    return Finished(std::move(output), "Wardend query field info finished");
}

ara::core::Future<WardendToolsSkeleton::QueryServiceInfoOutput> WardendToolsSkeleton::QueryServiceInfo(
    const ara::core::String& name) {
    return Finished(QueryServiceInfoOutput{ServiceInfoManage::GetInstance().QueryServiceInfoCallback(name)},
                    "Wardend query service info finished");
}

ara::core::Future<WardendToolsSkeleton::QueryNodeInfoOutput> WardendToolsSkeleton::QueryNodeInfo(
    const ara::core::String& name) {
    QueryNodeInfoOutput output;
    {
        // The same mutex guards event and method registration, so neither can add an entry while
        // the nodes are read. The block ends the lock before the answer is built and logged.
        std::lock_guard<std::mutex> lock(RegistrationMutex());
        output.nodeInfoList = NodeInfoManage::GetInstance().QueryNodeInfoCallback(name);
    }
    return Finished(std::move(output), "Wardend query node info finished");
}

ara::core::Future<WardendToolsSkeleton::QuerySubNodeEventInfoOutput>
WardendToolsSkeleton::QuerySubNodeEventInfo(const QuerySubEventInfoIndex& index) {
    QuerySubNodeEventInfoOutput output;
    // Only EVENT_INFO asks the event registry; any other query type is answered from the E2E
    // registry.
    if (index.queryType == QuerySubInfoType::EVENT_INFO) {
        output.eventInfo = EventInfoManage::GetInstance().QuerySubNodeInfoCallback(index);
    } else {
        output.eventInfo = E2EInfoManage::GetInstance()->QuerySubNodeInfoCallback(index);
    }
    return Finished(std::move(output), "Wardend query sub event info finished");
}

ara::core::Future<WardendToolsSkeleton::QueryEventShowOutput> WardendToolsSkeleton::QueryEventShow(
    const QueryDataTypeIndex& index) {
    // The event is looked up only to learn its data type. If it is not registered nothing is
    // loaded, but the query below still runs and decides the answer.
    const auto event = EventInfoManage::GetInstance().GetEventInfoWithPubSub(index);
    if (event.has_value()) {
        // Waits for the load in every case, since the next call reads the definition it brings in.
        UpdateJsonStringList(event->eventRegisterInfo.dataType, true);
    }
    const std::vector<std::string> texts = EventShowManage::QueryEventTypeCallback(index);
    QueryEventShowOutput output;
    // The texts are told apart by position, and the list may be short. With two texts,
    // dataTypeJson and pub are set and pubState keeps its default.
    if (texts.size() > 0U) {
        output.dataTypeJson = texts[0];
    }
    if (texts.size() > 1U) {
        output.pub = texts[1];
    }
    if (texts.size() > 2U) {
        output.pubState = texts[2];
    }
    return Finished(std::move(output), "Wardend query event show finished");
}

ara::core::Future<WardendToolsSkeleton::QueryMethodTypeOutput> WardendToolsSkeleton::QueryMethodType(
    const QueryDataTypeIndex& index) {
    const auto method = MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index);
    if (method.has_value()) {
        // Loaded with waiting, as for QueryEventShow, so that the types are there when the text is
        // put together below.
        UpdateMethodJsonStringList(method->methodRegisterInfo, true);
    }
    return Finished(QueryMethodTypeOutput{EventShowManage::QueryMethodTypeCallback(index)},
                    "Wardend query event show finished");
}

// Starts no load of its own here, unlike the entity queries; the answer is what EventShowManage
// returns for the name.
ara::core::Future<WardendToolsSkeleton::QueryDataTypeOutput> WardendToolsSkeleton::QueryDataType(
    const ara::core::String& name) {
    return Finished(QueryDataTypeOutput{EventShowManage::QueryDataTypeCallback(name)},
                    "Wardend query datatype finished");
}

ara::core::Future<WardendToolsSkeleton::QueryAllDataTypeOutput> WardendToolsSkeleton::QueryAllDataType() {
    return Finished(QueryAllDataTypeOutput{EventShowManage::QueryAllDataTypeCallback()},
                    "Wardend query all datatype finished");
}

ara::core::Future<WardendToolsSkeleton::QueryDataTypeRefListOutput>
WardendToolsSkeleton::QueryDataTypeRefList() {
    return Finished(QueryDataTypeRefListOutput{EventShowManage::QueryDataTypeRefListCallback()},
                    "Wardend query datatype list finished");
}

ara::core::Future<WardendToolsSkeleton::QueryLatencyResultOutput> WardendToolsSkeleton::QueryLatencyResult(
    const LatencyQueryInfo& index) {
    return Ready(QueryLatencyResultOutput{EventLatencyManage::GetInstance().QueryLatencyResult(index)});
}

ara::core::Future<WardendToolsSkeleton::QueryLatencyStatusOutput> WardendToolsSkeleton::QueryLatencyStatus(
    const LatencyIndex& index) {
    return Ready(QueryLatencyStatusOutput{EventLatencyManage::GetInstance().QueryLatencyStatus(index)});
}

// The manager gets the application service along with the request; this is the one use of
// appSkeleton_ in this class.
ara::core::Future<WardendToolsSkeleton::SwitchLatencyModeOutput> WardendToolsSkeleton::SwitchLatencyMode(
    const LatencySwitch& index) {
    return Ready(
        SwitchLatencyModeOutput{EventLatencyManage::GetInstance().SwitchLatencyMode(appSkeleton_, index)});
}

}  // namespace wardend
}  // namespace tix
