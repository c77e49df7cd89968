/*
 * Takes the reports of applications and hands them to the singleton managers that keep each kind.
 * RegisterAppInfo is the way in: a report passes the bounds check, then the budget, then a switch
 * on its type, and a success ties the caller's handle to the application name. Event, method and
 * field reports share one helper that adds or withdraws by the isOnline flag, while listener
 * reports become a snapshot task on the pool. Registrations live in the managers, so this object
 * holds just the pool and the budget, and CleanInvalidClientHandle prunes the budget and the
 * liveness records by one list.
 */
#include "service/wardend_app_skeleton.h"

#include "latency/event_latency_manage.h"
#include "logging/wrdn_log.h"
#include "registry/e2e_info_manage.h"
#include "registry/event_info_manage.h"
#include "registry/field_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/node_info_manage.h"
#include "registry/node_state_check.h"
#include "service/registration_bounds.h"
#include "snapshot/sys_info_manage.h"
#include "tix/base/memory_trim.h"

namespace tix {
namespace wardend {

namespace {

ReturnCode ToCode(bool ok) {
    return ok ? ReturnCode::SUCCESS : ReturnCode::FAILURE;
}

// The future is already fulfilled when it is returned. Its value lives in the state shared with
// the promise, so it outlasts the local promise.
ara::core::Future<WardendAppSkeleton::RegisterAppInfoOutput> Answer(ReturnCode result) {
    ara::core::Promise<WardendAppSkeleton::RegisterAppInfoOutput> promise;
    promise.set_value(WardendAppSkeleton::RegisterAppInfoOutput{result});
    return promise.get_future();
}

}  // namespace

// Outside the anonymous namespace because the tools service locks the same mutex around its node
// query. The static is built once, on first use, and is not recursive: code that holds it must not
// register an event or method, which would lock it again.
std::mutex& RegistrationMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// Registers (locked: under the registration lock) or withdraws one
// registration with its registry, and says which it did.
template <typename Registry, typename Info>
ReturnCode Registered(Registry& registry, bool (Registry::*add)(const Info&, bool, const std::string&),
                      bool (Registry::*drop)(const Info&, bool, const std::string&), const Info& info,
                      bool isPub, const std::string& instanceHandle, bool locked, const char* kind) {
    bool ok = false;
    // A withdrawal returns from this branch without the registration lock, even when locked is
    // true; the flag matters for additions only. The log line says finished whatever ok holds, so
    // the outcome is in the returned code alone.
    if (!info.isOnline) {
        ok = (registry.*drop)(info, isPub, instanceHandle);
        WrdnLog::Info() << "Wardend unregister " << kind << " info finished";
        return ToCode(ok);
    }
    // The guard ends with this branch, so the log line below is written outside the lock.
    if (locked) {
        std::lock_guard<std::mutex> lock(RegistrationMutex());
        ok = (registry.*add)(info, isPub, instanceHandle);
    } else {
        ok = (registry.*add)(info, isPub, instanceHandle);
    }
    WrdnLog::Info() << "Wardend register " << kind << " info finished";
    return ToCode(ok);
}

}  // namespace

// pool_ is a copy of the shared_ptr, so the pool stays alive for this object whatever the caller
// later does with its own pointer.
WardendAppSkeleton::WardendAppSkeleton(tix::cm::type::InstanceIdentifier instance,
                                       tix::cm::type::MethodCallProcessingMode mode,
                                       std::shared_ptr<tix::cm::utils::ThreadPool>& pool)
    : skeleton::TIXWardendAppServiceSkeleton(instance, mode), pool_(pool) {}

WardendAppSkeleton::~WardendAppSkeleton() {
    // Withdrawn before any member goes: no call reaches a half-destroyed handler.
    StopOfferService();
    // Gives up this object's share only; the pool goes when its last owner lets go. Snapshot tasks
    // already queued carry their own copy of the parameters and do not touch this object.
    pool_.reset();
    SysInfoManage::GetInstance().ReleaseFile();
}

ara::core::Future<WardendAppSkeleton::RegisterAppInfoOutput> WardendAppSkeleton::RegisterAppInfo(
    const AppRegisterInfo& info) {
    // The handle is taken from the method's client info, not from the report, so registrations are
    // filed under the caller as the communication layer names it.
    const std::string handle = RegisterAppInfoMethod->GetClientInfo().GetClientName();
    std::shared_ptr<NodeStateCheck> liveness = NodeStateCheck::GetInstance();
    ara::core::String appName;
    ReturnCode result = ReturnCode::SUCCESS;
    // An empty string means no fault. The check stands before the budget, so a report refused here
    // is not put to Admit.
    const std::string fault = RegistrationFault(info);
    if (!fault.empty()) {
        WrdnLog::Warn("registration-refused", 10U)
            << "Registration from " << handle << " refused: it carries " << fault;
        return Answer(ReturnCode::FAILURE);
    }
    // A refusal here leaves the registries and the liveness records untouched, because both are
    // reached only further down.
    if (!budget_.Admit(info, handle)) {
        WrdnLog::Warn("registration-budget", 10U)
            << "Registration from " << handle << " refused: the registrations of the live applications would "
            << "exceed " << budget_.Limit() << " bytes";
        return Answer(ReturnCode::FAILURE);
    }
    // Each registering case also copies out appName, which the liveness step below needs. An
    // unknown type ends as FAILURE and so skips that step.
    switch (info.infoType) {
        case AppRegisterInfoType::EVENT:
            WrdnLog::Info() << "Start to register event info";
            result = RegisterEventInfo(info.eventRegisterInfo, info.isPub, handle);
            appName = info.eventRegisterInfo.appName;
            break;
        case AppRegisterInfoType::METHOD:
            WrdnLog::Info() << "Start to register method info";
            result = RegisterMethodInfo(info.methodRegisterInfo, info.isPub, handle);
            appName = info.methodRegisterInfo.appName;
            break;
        case AppRegisterInfoType::FIELD:
            WrdnLog::Info() << "Start to register field info";
            result = RegisterFieldInfo(info.fieldRegisterInfo, info.isPub, handle);
            appName = info.fieldRegisterInfo.appName;
            break;
        case AppRegisterInfoType::NODE:
            WrdnLog::Info() << "Start to register node info";
            result = RegisterNodeInfo(info.nodeRegisterInfo, handle);
            appName = info.nodeRegisterInfo.appName;
            break;
        case AppRegisterInfoType::LATENCY_RESULT:
            WrdnLog::Info() << "Start to notify latency result";
            result = NotifyLatencyResult(info.latencyInfo);
            appName = info.latencyInfo.appName;
            break;
        case AppRegisterInfoType::LISTENER_RESULT:
            WrdnLog::Info() << "Start to notify listener result";
            (void)NotifyListenerResult(info.listenerParams);
            // The snapshot runs later on the pool, so the caller learns that the report was taken,
            // not whether a snapshot was written.
            result = ReturnCode::SUCCESS;
            break;
        default:
            WrdnLog::Error() << "Unknown app register info";
            result = ReturnCode::FAILURE;
            break;
    }
    // The handle is tied to the name only once the report has been accepted. A successful
    // withdrawal passes here too, since the test looks at the result and not at isOnline.
    if (result == ReturnCode::SUCCESS) {
        liveness->RegisterClientHandle(appName, handle);
    }
    // Tests the report and not the result, so memory is trimmed even if the withdrawal failed.
    // Event, method and field withdrawals do not trim.
    if (info.infoType == AppRegisterInfoType::NODE && !info.nodeRegisterInfo.nodePidInfo.isOnline) {
        // A node withdrawn: what its registrations held goes back to the system.
        tix::base::TrimFreedMemory();
    }
    return Answer(result);
}

// Both steps get the same list, so the liveness records and the budget are pruned by the same
// names. The trim comes last so that what both have freed can be given back.
void WardendAppSkeleton::CleanInvalidClientHandle(const std::vector<std::string>& clientNames) {
    WrdnLog::Verbose() << "CleanInvalidClientHandle begin.";
    std::shared_ptr<NodeStateCheck> liveness = NodeStateCheck::GetInstance();
    liveness->CleanInvalidClientHandle(clientNames);
    budget_.KeepOnly(clientNames);
    tix::base::TrimFreedMemory();
}

ReturnCode WardendAppSkeleton::RegisterEventInfo(const EventRegisterInfo& info, bool isPub,
                                                 const std::string& instanceHandle) const {
    return Registered(EventInfoManage::GetInstance(), &EventInfoManage::RegisterEventInfoCallback,
                      &EventInfoManage::UnregisterEventInfoCallback, info, isPub, instanceHandle, true,
                      "event");
}

ReturnCode WardendAppSkeleton::RegisterMethodInfo(const MethodRegisterInfo& info, bool isPub,
                                                  const std::string& instanceHandle) const {
    return Registered(MethodInfoManage::GetInstance(), &MethodInfoManage::RegisterMethodInfoCallback,
                      &MethodInfoManage::UnregisterMethodInfoCallback, info, isPub, instanceHandle, true,
                      "method");
}

// Fields register without the registration lock.
ReturnCode WardendAppSkeleton::RegisterFieldInfo(const FieldRegisterInfo& info, bool isPub,
                                                 const std::string& instanceHandle) const {
    return Registered(FieldInfoManage::GetInstance(), &FieldInfoManage::RegisterFieldInfoCallback,
                      &FieldInfoManage::UnregisterFieldInfoCallback, info, isPub, instanceHandle, false,
                      "field");
}

// Serves two kinds of report: NODE_INFO goes to the node registry, and any other registerInfoType
// goes to the E2E registry, which answers SUCCESS without a result to check.
ReturnCode WardendAppSkeleton::RegisterNodeInfo(const NodeCommonRegisterInfo& info,
                                                const std::string& instanceHandle) const {
    if (info.registerInfoType != RegisterInfoType::NODE_INFO) {
        E2EInfoManage::GetInstance()->RegisterE2EInfoCallback(info, instanceHandle);
        return ReturnCode::SUCCESS;
    }
    IncomingNodeInfo node;
    node.nodeName = info.appName;
    node.pid = info.pid;
    node.isRegister = info.nodePidInfo.isOnline;
    node.handle = instanceHandle;
    node.partitionName = info.partitionName;
    node.identity = info.identity;
    node.selinuxLabel = info.selinuxLabel;
    // One callback handles both directions; isRegister, copied from isOnline, tells it which.
    const bool ok = NodeInfoManage::GetInstance().RegisterNodePidInfoCallback(node);
    if (info.nodePidInfo.isOnline) {
        WrdnLog::Info() << "Wardend register node info finished";
    } else {
        // A node going offline takes its E2E entries for this name and handle with it, even if the
        // node registry reported failure.
        E2EInfoManage::GetInstance()->UnregisterE2EInfo(info.appName, instanceHandle);
        WrdnLog::Info() << "Wardend unregister node info finished";
    }
    return ToCode(ok);
}

// An acknowledgement and a measured result go to different entry points of the latency manager.
// Any other mode is a FAILURE, so RegisterAppInfo then ties no handle.
ReturnCode WardendAppSkeleton::NotifyLatencyResult(const LatencyInfo& info) const {
    switch (info.requestMode) {
        case RequestMode::ACK:
            EventLatencyManage::GetInstance().RecvLatencyNotify(info);
            WrdnLog::Info() << "Wardend notify latency mode finished";
            return ReturnCode::SUCCESS;
        case RequestMode::RESULT:
            EventLatencyManage::GetInstance().StoreLatencyResult(info);
            return ReturnCode::SUCCESS;
        default:
            return ReturnCode::FAILURE;
    }
}

ReturnCode WardendAppSkeleton::NotifyListenerResult(
    const std::map<ListenerType, ListenerParams>& listeners) const {
    // The task may run after this call has returned, when the referenced map could be gone, so the
    // lambda carries its own copy.
    std::map<ListenerType, ListenerParams> copy = listeners;
    auto task = [copy]() { (void)SysInfoManage::GetInstance().RegisterSysInfoCallback(copy); };
    // The null test must come first, as it guards the call to Enqueue. A refused task is dropped,
    // not run here, and the caller still gets SUCCESS.
    if (pool_ == nullptr || !pool_->Enqueue(task, tix::cm::utils::TaskSoureceId{})) {
        WrdnLog::Warn() << "Wardend task pool refused the snapshot task";
    }
    WrdnLog::Info() << "Wardend get sys snapshot finished";
    return ReturnCode::SUCCESS;
}

}  // namespace wardend
}  // namespace tix
