/*
 * Declares the contract through which the runtime reports an application's nodes, events, methods,
 * fields, latency callbacks and E2E settings to a registered client. Entities travel as maps with
 * at most one shared description per driver type, so a single call can report an entity on several
 * drivers. The two latency calls hand the client callbacks instead, with which it can reach back
 * into the runtime later.
 */
#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_INTERFACE_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_INTERFACE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tix/cm/type/driver_type.h"
#include "tix/cm/type/subscriber_listener.h"
#include "tix/cm/utils/latency.h"
#include "tix/tixcm/tixwardend/event_e2e_config_info.h"

namespace tix {
namespace cm {
namespace type {
class EventInfo;
class MethodInfo;
class FieldInfo;
}  // namespace type
}  // namespace cm

namespace tixcm {
namespace tixwardend {

using EventInfoMap = std::map<tix::cm::type::DriverType, std::shared_ptr<tix::cm::type::EventInfo>>;
using MethodInfoMap = std::map<tix::cm::type::DriverType, std::shared_ptr<tix::cm::type::MethodInfo>>;
using FieldInfoMap = std::map<tix::cm::type::DriverType, std::shared_ptr<tix::cm::type::FieldInfo>>;

// What the runtime tells the registration client about the application. The
// runtime calls InitializeAll once before anything else; the other calls
// follow the application's offers, subscriptions and withdrawals.
class TixWardendInterface : public std::enable_shared_from_this<TixWardendInterface> {
  public:
    virtual ~TixWardendInterface() = default;
    // RegisterDfxInterface::WithTixWardend runs this inside std::call_once, so an implementation
    // must not call WithTixWardend from here: it would wait for itself. The calls that follow are
    // made without a lock, so several threads can be inside the client at once.
    virtual void InitializeAll() = 0;
    virtual void RegisterNodePid(std::uint16_t serviceId) = 0;
    virtual void RegisterNodePid(const std::string& serviceName) = 0;
    virtual void RegisterEventInfoToWardend(const EventInfoMap& events, bool isPub) = 0;
    // Registration takes one driver map; withdrawal takes many, each under a 32-bit key, so one
    // call can withdraw several events.
    virtual void UnregisterEventInfoToWardend(const std::map<std::uint32_t, EventInfoMap>& events,
                                              bool isPub) = 0;
    virtual void RegisterMethodInfoToWardend(const MethodInfoMap& methods, bool isPub) = 0;
    virtual void UnregisterMethodInfoToWardend(const std::map<std::uint32_t, MethodInfoMap>& methods,
                                               bool isPub) = 0;
    virtual void RegisterFieldInfoToWardend(const FieldInfoMap& fields, bool isPub) = 0;
    virtual void UnregisterFieldInfoToWardend(const std::map<std::uint32_t, FieldInfoMap>& fields,
                                              bool isPub) = 0;
    // The client keeps the handler and calls it with 1 to switch the analysis on or 0 to switch it
    // off.
    virtual void RegisterLatencyMode(std::function<void(const tix::cm::utils::LatencyAnalysisMode&)> handler,
                                     const EventInfoMap& events, bool isPub) = 0;
    virtual void RegisterLatencyQuery(std::function<tix::cm::utils::LatencyResult()> handler,
                                      const std::shared_ptr<tix::cm::type::EventInfo>& event,
                                      tix::cm::type::DriverType driver) = 0;
    // The e2eConfig pointer of an entry is null unless it was set, so check it before use.
    virtual void RegisterE2EInfoToWardend(const std::vector<EventE2EConfigInfo>& configs) = 0;
    virtual tix::cm::type::QcxListenerParams GetWardendClientListener() = 0;

  protected:
    TixWardendInterface() = default;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
