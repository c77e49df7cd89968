/*
 * Declares the service that applications report to, and the mutex it shares with the tools
 * service. A report enters through RegisterAppInfo and is passed to one private handler by its
 * type; a periodic or external caller of CleanInvalidClientHandle supplies the client names by
 * which old state is pruned.
 */
#ifndef WARDEND_SERVICE_WARDEND_APP_SKELETON_H
#define WARDEND_SERVICE_WARDEND_APP_SKELETON_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/registration_budget.h"
#include "tix/cm/utils/thread_pool.h"
#include "tix/wardend/skeleton/tixwardend_app_service_skeleton.h"

namespace tix {
namespace wardend {

// Serialises event and method registration with the tools' node query.
std::mutex& RegistrationMutex();

// The daemon's application service: one RegisterAppInfo per report of an
// application, dispatched to the registry that owns it.
class WardendAppSkeleton : public skeleton::TIXWardendAppServiceSkeleton {
  public:
    WardendAppSkeleton(tix::cm::type::InstanceIdentifier instance,
                       tix::cm::type::MethodCallProcessingMode mode,
                       std::shared_ptr<tix::cm::utils::ThreadPool>& pool);
    ~WardendAppSkeleton() override;

    ara::core::Future<RegisterAppInfoOutput> RegisterAppInfo(const AppRegisterInfo& info) override;
    void CleanInvalidClientHandle(const std::vector<std::string>& clientNames) override;

  private:
    // The handlers can be const because what they change lives in the singleton registries, not in
    // this object.
    ReturnCode RegisterEventInfo(const EventRegisterInfo& info, bool isPub,
                                 const std::string& instanceHandle) const;
    ReturnCode RegisterMethodInfo(const MethodRegisterInfo& info, bool isPub,
                                  const std::string& instanceHandle) const;
    ReturnCode RegisterFieldInfo(const FieldRegisterInfo& info, bool isPub,
                                 const std::string& instanceHandle) const;
    ReturnCode RegisterNodeInfo(const NodeCommonRegisterInfo& info, const std::string& instanceHandle) const;
    ReturnCode NotifyLatencyResult(const LatencyInfo& info) const;
    ReturnCode NotifyListenerResult(const std::map<ListenerType, ListenerParams>& listeners) const;

    // Used for snapshot tasks only. It may be null: the task is then dropped with a warning.
    std::shared_ptr<tix::cm::utils::ThreadPool> pool_;
    // Shared by the reports of all clients: RegisterAppInfo asks it before dispatching, and
    // CleanInvalidClientHandle cuts it down to the given names.
    RegistrationBudget budget_;
};

}  // namespace wardend
}  // namespace tix

#endif
