#ifndef TIX_CM_TYPE_HANDLE_TYPE_H
#define TIX_CM_TYPE_HANDLE_TYPE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tix {
namespace cm {
namespace type {

// One offered service instance found by discovery.
class HandleType {
  public:
    HandleType() = default;
    HandleType(std::string serviceId, std::string instanceId, std::string endpoint, pid_t pid,
               std::uint64_t generation = 0)
        : serviceId_(std::move(serviceId)),
          instanceId_(std::move(instanceId)),
          endpoint_(std::move(endpoint)),
          pid_(pid),
          generation_(generation) {}

    const std::string& GetInstanceId() const { return instanceId_; }
    const std::string& GetServiceId() const { return serviceId_; }
    // The runtime's name of the offer (unique while it exists).
    const std::string& GetEndpoint() const { return endpoint_; }
    pid_t GetPid() const { return pid_; }
    // Tells an offer apart from an earlier one of the same name.
    std::uint64_t GetGeneration() const { return generation_; }

    bool operator<(const HandleType& o) const {
        if (instanceId_ != o.instanceId_) {
            return instanceId_ < o.instanceId_;
        }
        return endpoint_ != o.endpoint_ ? endpoint_ < o.endpoint_ : generation_ < o.generation_;
    }
    bool operator==(const HandleType& o) const {
        return endpoint_ == o.endpoint_ && instanceId_ == o.instanceId_ && generation_ == o.generation_;
    }
    bool operator!=(const HandleType& o) const { return !(*this == o); }

  private:
    std::string serviceId_;
    std::string instanceId_;
    std::string endpoint_;
    pid_t pid_{0};
    std::uint64_t generation_{0};
};

// Handle of a running find-service; -1 is none.
using FindServiceHandle = std::int32_t;
constexpr FindServiceHandle kInvalidFindServiceHandle = -1;

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
