#ifndef WARDEND_APP_WARDEND_ACTIVITY_H
#define WARDEND_APP_WARDEND_ACTIVITY_H

#include <memory>
#include <string>

#include "ara/com/thread_group.h"
#include "service/wardend_app_skeleton.h"
#include "service/wardend_tools_skeleton.h"

namespace tix {
namespace wardend {

// Brings the daemon's two services up (application service first) and down
// (tools service first), on one shared thread group. Init fails, with nothing
// left offered, when either service cannot be offered.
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
    // Each false, with the reason in *error, when its service could not be offered.
    bool InitAppService(std::string* error) const;
    bool InitToolsService(std::string* error) const;
    void InitToolsServiceAppend() const;
    // The failed offer logged and told on standard error; gives false.
    static bool RefuseStart(const char* service, const std::string& reason);

    std::shared_ptr<WardendToolsSkeleton> wardendToolsSkeleton;
    std::shared_ptr<WardendAppSkeleton> wardendAppSkeleton;
    std::shared_ptr<ara::com::ThreadGroup> threadGroup;
};

}  // namespace wardend
}  // namespace tix

#endif
