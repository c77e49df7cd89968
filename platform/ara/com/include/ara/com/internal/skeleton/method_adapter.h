#ifndef ARA_COM_INTERNAL_SKELETON_METHOD_ADAPTER_H
#define ARA_COM_INTERNAL_SKELETON_METHOD_ADAPTER_H

#include <cstdint>
#include <memory>

#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "ara/com/thread_group.h"
#include "ara/core/result.h"
#include "tix/cm/type/client_info.h"
#include "tix/cm/type/traffic_ctrl_policy.h"

namespace ara {
namespace com {
namespace internal {
namespace skeleton {
namespace method {

class MethodAdapterBase {
  public:
    MethodAdapterBase(std::shared_ptr<Skeleton> skeleton, std::uint32_t methodId);
    virtual ~MethodAdapterBase() = default;
    // Calls over the policy's budget are refused with an error.
    void SetTrafficCtrl(std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> policy);
    // Every call of the method runs on the group's threads.
    void SetThreadGroup(std::shared_ptr<ara::com::ThreadGroup> group);
    std::uint32_t GetMethodId() const { return methodId_; }
    const std::shared_ptr<tix::cm::type::TrafficCtrlPolicy>& GetTrafficCtrl() const { return policy_; }
    const std::shared_ptr<ara::com::ThreadGroup>& GetThreadGroup() const { return group_; }

  protected:
    std::shared_ptr<Skeleton> skeleton_;
    std::uint32_t methodId_;
    std::shared_ptr<tix::cm::type::TrafficCtrlPolicy> policy_;
    std::shared_ptr<ara::com::ThreadGroup> group_;
};

class MethodAdapter : public MethodAdapterBase {
  public:
    MethodAdapter(std::shared_ptr<Skeleton> skeleton, std::uint32_t methodId,
                  const tix::cm::type::ServiceIdentifierType& service,
                  const tix::cm::type::InstanceIdentifier& instance,
                  tix::cm::type::MethodCallProcessingMode mode);
    ara::core::Result<void> Initialize();
    bool IsInitialized() const { return initialized_; }
    // The caller of the call this thread is serving (empty outside a call).
    tix::cm::type::ClientInfo GetClientInfo() const;

  private:
    bool initialized_{false};
};

}  // namespace method
}  // namespace skeleton
}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
