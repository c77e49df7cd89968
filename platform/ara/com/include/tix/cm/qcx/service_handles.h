#ifndef TIX_CM_QCX_SERVICE_HANDLES_H
#define TIX_CM_QCX_SERVICE_HANDLES_H

#include <memory>

namespace tix {
namespace cm {
namespace qcx {

// Process-wide state of the runtime's service callbacks. Holding the shared
// pointer keeps it alive while the holder still talks to services.
class ServiceCallbackHandle {
  public:
    static std::shared_ptr<ServiceCallbackHandle> GetInstance();
};

}  // namespace qcx
}  // namespace cm
}  // namespace tix

namespace pelm {
namespace qcx {
namespace internal {

// Process-wide list of the runtime's services; held like ServiceCallbackHandle.
class ServiceListHandle {
  public:
    static std::shared_ptr<ServiceListHandle> GetInstance();
};

}  // namespace internal
}  // namespace qcx
}  // namespace pelm

#endif
