/*
 * Builds the two skeletons on one message pool, gives their methods traffic policies and the
 * shared thread group, and offers them. Init() creates both objects first, then configures and
 * offers the application service, then the tools service, because the tools skeleton is
 * constructed with the application skeleton. Configuration comes before OfferService() in both
 * helpers, so a service is not offered with unconfigured methods. Stop() withdraws and drops
 * everything in the reverse order, and the destructor drops what is still held. A null member
 * means that there is nothing to take back, which both of them rely on.
 */
#include "app/wardend_activity.h"

#include <iostream>
#include <string>

#include "logging/wrdn_log.h"
#include "registry/event_info_manage.h"
#include "snapshot/sys_info_manage.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/type/traffic_ctrl_policy.h"
#include "tix/cm/utils/thread_pool.h"

namespace tix {
namespace wardend {

namespace {

// Init() also writes these two numbers as plain text in its log line, so a change here needs the
// same change there.
constexpr std::uint32_t kThreadCount = 3U;
constexpr std::uint32_t kQueueSize = 2048U;

// Makes a new policy object on each call, so two methods with equal numbers still do not share one
// policy.
std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> Policy(std::uint32_t unit, std::uint32_t limit) {
    return std::make_shared<tix::cm::type::BasicPolicy>(unit, limit);
}

using MethodAdapterBase = ara::com::internal::skeleton::method::MethodAdapterBase;

void Configure(MethodAdapterBase& method, std::uint32_t unit, std::uint32_t limit,
               const std::shared_ptr<ara::com::ThreadGroup>& group) {
    method.SetTrafficCtrl(Policy(unit, limit));
    method.SetThreadGroup(group);
}

// The same traffic control and thread group for each of `methods`, in order.
void ConfigureEach(std::initializer_list<MethodAdapterBase*> methods, std::uint32_t unit, std::uint32_t limit,
                   const std::shared_ptr<ara::com::ThreadGroup>& group) {
    // The pointers are borrowed from the skeleton's members and dereferenced unchecked, so none of
    // them may be null.
    for (MethodAdapterBase* method : methods) {
        Configure(*method, unit, limit, group);
    }
}

}  // namespace

// After Stop() the members are null, so the resets do nothing and the release is skipped. After a
// failed Init() this is where the skeletons and the thread group are let go.
WardendActivity::~WardendActivity() {
    // What Stop() did not take back (Init failed, or Stop never ran).
    wardendToolsSkeleton.reset();
    wardendAppSkeleton.reset();
    if (threadGroup != nullptr) {
        (void)ara::com::ThreadGroupFactory::GetInstance()->ReleaseThreadGroup(threadGroup);
    }
}

bool WardendActivity::Init() {
    WrdnLog::Info() << "Wardend starts to offer service.";
    threadGroup = ara::com::ThreadGroupFactory::GetInstance()->CreateThreadGroup(kThreadCount, kQueueSize);
    WrdnLog::Info() << "Wardend wardendToolsSkeleton and wardendAppSkeleton use ThreadGroup(3, 2048).";
    // Both skeletons receive this same pool, which is separate from the thread group that the
    // methods get later.
    auto pool = std::make_shared<tix::cm::utils::ThreadPool>(1U, kQueueSize, "wrdn_rdmsg");
    // Only a ComException becomes a false result; another exception type would leave Init(). If
    // the second constructor throws, the application skeleton stays in its member until the
    // destructor.
    try {
        wardendAppSkeleton = std::make_shared<WardendAppSkeleton>(
            tix::cm::type::InstanceIdentifier(EventInfoManage::GetInstance().GetInstanceId()),
            tix::cm::type::MethodCallProcessingMode::kEvent, pool);
        wardendToolsSkeleton = std::make_shared<WardendToolsSkeleton>(
            tix::cm::type::InstanceIdentifier(EventInfoManage::GetInstance().GetInstanceId()),
            tix::cm::type::MethodCallProcessingMode::kEvent, wardendAppSkeleton, pool);
    } catch (const tix::cm::type::ComException&) {
        WrdnLog::Error() << "Wardend wardendAppSkeleton creates failed.";
        return false;
    }
    std::string error;
    if (!InitAppService(&error)) {
        return RefuseStart("app", error);
    }
    if (!InitToolsService(&error)) {
        // Nothing stays offered by a daemon that does not start.
        wardendAppSkeleton->StopOfferService();
        return RefuseStart("tools", error);
    }
    WrdnLog::Info() << "Wardend has offered two service.";
    return true;
}

bool WardendActivity::RefuseStart(const char* service, const std::string& reason) {
    WrdnLog::Error() << "Wardend offers " << service << " service failed: " << reason;
    std::cerr << "[ERROR]: Wardend cannot offer the " << service << " service.\n" << reason << std::endl;
    return false;
}

// Can be const because it changes the skeleton pointed to and not the member pointers. When it
// gives false, *error is what OfferService() was handed to fill.
bool WardendActivity::InitAppService(std::string* error) const {
    SysInfoManage::GetInstance().InitTixConfig();
    WrdnLog::Verbose() << "Wardend start to offer app service.";
    Configure(*wardendAppSkeleton->RegisterAppInfoMethod, 100U, 1000U, threadGroup);
    // The event gets a policy but no thread group, so it does not go through Configure().
    wardendAppSkeleton->LatencySwitchEvent->SetTrafficCtrl(Policy(100U, 300U));
    if (!wardendAppSkeleton->OfferService(error)) {
        return false;
    }
    WrdnLog::Verbose() << "Wardend has offered app service.";
    return true;
}

// Configures nine methods here and five more in InitToolsServiceAppend(). QueryDataTypeMethod
// stands apart because its unit is 100 where the others have 1000; the limit is 500 for all.
bool WardendActivity::InitToolsService(std::string* error) const {
    WrdnLog::Verbose() << "Wardend start to offer tools service.";
    WardendToolsSkeleton& tools = *wardendToolsSkeleton;
    ConfigureEach({tools.QueryEventInfoMethod.get(), tools.QuerySubNodeEventInfoMethod.get(),
                   tools.QueryMethodInfoMethod.get(), tools.QueryEventShowMethod.get(),
                   tools.QueryMethodTypeMethod.get()},
                  1000U, 500U, threadGroup);
    Configure(*tools.QueryDataTypeMethod, 100U, 500U, threadGroup);
    ConfigureEach({tools.QueryAllDataTypeMethod.get(), tools.QueryDataTypeRefListMethod.get(),
                   tools.QueryNodeInfoMethod.get()},
                  1000U, 500U, threadGroup);
    // Has to stay ahead of OfferService(), or these five methods would be offered without policy
    // and thread group.
    InitToolsServiceAppend();
    if (!tools.OfferService(error)) {
        return false;
    }
    WrdnLog::Verbose() << "Wardend has offered tools service.";
    return true;
}

void WardendActivity::InitToolsServiceAppend() const {
    WardendToolsSkeleton& tools = *wardendToolsSkeleton;
    ConfigureEach({tools.QueryLatencyResultMethod.get(), tools.QueryLatencyStatusMethod.get(),
                   tools.SwitchLatencyModeMethod.get(), tools.QueryServiceInfoMethod.get(),
                   tools.QueryFieldInfoMethod.get()},
                  1000U, 500U, threadGroup);
}

// Each part is guarded by a null check and reset afterwards, so a second call, or a call after a
// failed Init(), skips what is already gone.
void WardendActivity::Stop() {
    WrdnLog::Info() << "Wardend stops offering service.";
    if (wardendToolsSkeleton != nullptr) {
        wardendToolsSkeleton->StopOfferService();
        wardendToolsSkeleton.reset();
    }
    if (wardendAppSkeleton != nullptr) {
        wardendAppSkeleton->StopOfferService();
        wardendAppSkeleton.reset();
    }
    // The group goes last, once this object has dropped both skeletons whose methods were given
    // it.
    if (threadGroup != nullptr) {
        (void)ara::com::ThreadGroupFactory::GetInstance()->ReleaseThreadGroup(threadGroup);
        // Without this reset the destructor would release the same group a second time.
        threadGroup.reset();
    }
    WrdnLog::Info() << "Wardend stops offering service finished.";
}

}  // namespace wardend
}  // namespace tix
