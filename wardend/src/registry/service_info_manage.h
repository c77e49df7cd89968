/*
 * Folds the service part of event, method and field registrations into one map of services, shared
 * through a single instance. A query takes the mutex at the public entry point; the private
 * helpers then fill and read serviceMap_ on the assumption that it is already held.
 */
#ifndef WARDEND_REGISTRY_SERVICE_INFO_MANAGE_H
#define WARDEND_REGISTRY_SERVICE_INFO_MANAGE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "registry/net_process_ref.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// Identity of one service instance as a map key. The same service and instance ids on another
// network segment or in another domain make a separate entry.
struct TixWardendServiceIndex {
    std::uint16_t serviceId{0};
    std::uint16_t instanceId{0};
    ara::core::String networkSegment;
    std::uint16_t domainId{0};
};

// Lexicographic order with serviceId first, so (1, 2) sorts before (1, 3) and (2, 0). A field
// added to the key must be added on both sides here, or the map would treat keys that differ only
// in it as equal.
inline bool operator<(const TixWardendServiceIndex& a, const TixWardendServiceIndex& b) {
    return std::tie(a.serviceId, a.instanceId, a.networkSegment, a.domainId) <
           std::tie(b.serviceId, b.instanceId, b.networkSegment, b.domainId);
}

struct ServiceAllInfo : public ServiceInfoWithPubSub {};

// Service instances, derived on every query from the event, method and
// field registries.
class ServiceInfoManage {
  public:
    static ServiceInfoManage& GetInstance();

    std::vector<ServiceInfoWithPubSub> QueryServiceInfoCallback(const ara::core::String& serviceName);

    ServiceInfoManage(const ServiceInfoManage&) = delete;
    ServiceInfoManage& operator=(const ServiceInfoManage&) = delete;

  private:
    ServiceInfoManage();

    // Called with mutex_ held.
    std::vector<ServiceInfoWithPubSub> QueryAllServiceInfo();
    std::vector<ServiceInfoWithPubSub> QueryOneServiceInfo(const ara::core::String& serviceName);
    void GetServiceInfo();
    bool RegEvent(const EventInfoWithPubSub& info, const ara::core::String& appName, bool isPub);
    bool RegMethod(const MethodInfoWithPubSub& info, const ara::core::String& appName, bool isPub);
    bool RegField(const FieldInfoWithPubSub& info, const ara::core::String& appName, bool isPub);
    bool Merge(const ServiceRegisterInfo& record, bool isPub);
    // Merges one record into the view; runs only inside a query, under mutex_.
    bool RegisterServiceInfoCallback(const ServiceRegisterInfo& info, bool isPub, const std::string& handle);
    bool RegisterServiceExisted(ServiceAllInfo& entry, const ServiceRegisterInfo& info, bool isPub,
                                const std::string& handle);
    bool RegisterServiceUnexisted(const TixWardendServiceIndex& key, const ServiceRegisterInfo& info,
                                  bool isPub, const std::string& handle);

    // Not recursive: a private helper that locked it again while a query holds it would deadlock.
    std::mutex mutex_;
    std::map<TixWardendServiceIndex, ServiceAllInfo> serviceMap_;
    std::shared_ptr<NetProcessType> netProcess_;
};

}  // namespace wardend
}  // namespace tix

#endif
