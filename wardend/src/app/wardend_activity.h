#ifndef WARDEND_APP_WARDEND_ACTIVITY_H
#define WARDEND_APP_WARDEND_ACTIVITY_H

#include <memory>

#include "ara/com/thread_group.h"
#include "service/wardend_app_skeleton.h"
#include "service/wardend_tools_skeleton.h"

namespace tix {
namespace wardend {

// Brings the daemon's two services up (application service first) and down
// (tools service first), on one shared thread group.
class WardendActivity {
  public:
    WardendActivity() = default;
    ~WardendActivity();
    WardendActivity(const WardendActivity&) = delete;
    WardendActivity& operator=(const WardendActivity&) = delete;

    bool Init();
    void Stop();

    const std::shared_ptr<WardendAppSkeleton>& GetAppSkeleton() const { return wardendAppSkeleton; }
    const std::shared_ptr<WardendToolsSkeleton>& GetToolsSkeleton() const { return wardendToolsSkeleton; }
    const std::shared_ptr<ara::com::ThreadGroup>& GetThreadGroup() const { return threadGroup; }

  private:
    void InitAppService() const;
    void InitToolsService() const;
    void InitToolsServiceAppend() const;

    std::shared_ptr<WardendToolsSkeleton> wardendToolsSkeleton;
    std::shared_ptr<WardendAppSkeleton> wardendAppSkeleton;
    std::shared_ptr<ara::com::ThreadGroup> threadGroup;
};

}  // namespace wardend
}  // namespace tix

#endif
