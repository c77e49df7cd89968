#ifndef TIX_COM_SRC_INTERNAL_H
#define TIX_COM_SRC_INTERNAL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/bus/bus.h"
#include "tix/com/config/config_store.h"
#include "tix/com/mbuf.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"

namespace tix {
namespace com {
namespace detail {

std::shared_ptr<ara::vandu::common::log::Log> Logger();

// Everything a node handle can shut down.
class EntityCore {
  public:
    virtual ~EntityCore() = default;
    virtual void Shutdown() = 0;
};

// Every live entity of the process, for tix::com::Shutdown.
void TrackEntity(const std::shared_ptr<EntityCore>& entity);
void ShutdownAllEntities();

// ---- mapping onto the local transport ----
// Each entity is one offer: its service text names the entity, its instance
// text is unique per offering object, so several publishers of one topic
// coexist and a subscriber joins all of them.
std::string DdsEventService(std::int16_t domainId, const std::string& topic);
std::string SomeipEventService(std::uint16_t serviceId, std::uint16_t instanceId, std::uint16_t eventId);
std::string DdsMethodService(std::int16_t domainId, const std::string& requestTopic);
std::string SomeipMethodService(std::uint16_t serviceId, std::uint16_t instanceId, std::uint16_t methodId);
std::string UniqueInstance();

constexpr std::uint32_t kSampleEvent = 1U;  // plain samples
constexpr std::uint32_t kChainEvent = 2U;   // private bytes plus data-plane buffers
constexpr std::uint32_t kFlushEvent = 3U;   // flush markers
constexpr std::uint32_t kCallMethod = 1U;   // method calls
constexpr std::uint32_t kFlushAck = 3U;     // subscribers confirm a flush marker

// One event entity as configured: DDS or SOME/IP.
struct EventTarget {
    std::shared_ptr<config::DDSEventConfig> dds;
    std::shared_ptr<config::SOMEIPEventConfig> someip;
    std::shared_ptr<config::SOMEIPServiceConfig> service;  // may be empty
    std::string serviceText;
    bool Valid() const { return dds != nullptr || someip != nullptr; }
    bool IsSomeip() const { return dds == nullptr && someip != nullptr; }
};
EventTarget ResolveEvent(const std::string& name);
EventTarget SomeipEventTarget(const std::shared_ptr<config::SOMEIPEventConfig>& event,
                              const std::shared_ptr<config::SOMEIPServiceConfig>& service);

struct MethodTarget {
    std::shared_ptr<config::DDSMethodConfig> dds;
    std::shared_ptr<config::SOMEIPMethodConfig> someip;
    std::shared_ptr<config::SOMEIPServiceConfig> service;
    std::string serviceText;
    bool Valid() const { return dds != nullptr || someip != nullptr; }
    bool IsSomeip() const { return dds == nullptr && someip != nullptr; }
};
MethodTarget ResolveMethod(const std::string& name);
MethodTarget SomeipMethodTarget(const std::shared_ptr<config::SOMEIPMethodConfig>& method,
                                const std::shared_ptr<config::SOMEIPServiceConfig>& service);

// Service configuration of a SOME/IP entity: the one on the entity's
// network, else the only one of the service instance.
std::shared_ptr<config::SOMEIPServiceConfig> FindService(std::uint16_t serviceId, std::uint16_t instanceId,
                                                         const std::string& network);

// ---- chain samples ----
// u32 private length, private bytes, u32 buffer count, then per buffer
// u32 private length, private bytes, u32 data length, data bytes
// (little-endian). False when it would exceed the message limit.
bool EncodeChain(const std::uint8_t* priv, std::size_t privSize, const dp::Mbuf* head, bus::Bytes& out);

// A decoded chain sample; the buffers live as long as the object.
struct ReceivedChain {
    std::vector<std::uint8_t> privateBytes;
    std::vector<std::unique_ptr<dp::Mbuf>> buffers;
    dp::Mbuf* Head() const { return buffers.empty() ? nullptr : buffers.front().get(); }
};
// Null on a malformed sample.
std::shared_ptr<ReceivedChain> DecodeChain(const bus::Bytes& body);

// ---- method replies ----
// u8 kind (0 value, 4 error), u8 e2e, u64 error domain, i32 error code, payload.
constexpr std::size_t kReplyHeader = 14U;
bus::Bytes EncodeReply(std::uint8_t kind, std::uint8_t e2e, std::uint64_t domain, std::int32_t code,
                       const std::uint8_t* payload, std::size_t size);

// ---- registration hooks ----
using tixcm::tixwardend::EventInfoMap;
using tixcm::tixwardend::FieldInfoMap;
using tixcm::tixwardend::MethodInfoMap;

// Entity descriptions for the hooks, filled from the configuration.
EventInfoMap DescribeEventFor(const EventTarget& target, bool isPub);
MethodInfoMap DescribeMethodFor(const MethodTarget& target, bool isPub);
FieldInfoMap DescribeFieldFor(const config::SOMEIPFieldConfig& field, bool isPub);

// Reports to the registered client on the runtime's callback thread, in call
// order. Each Register returns the key that the matching Unregister takes.
std::uint32_t ReportEvent(const EventInfoMap& events, bool isPub, std::uint16_t serviceId);
void WithdrawEvent(std::uint32_t key, const EventInfoMap& events, bool isPub);
std::uint32_t ReportMethod(const MethodInfoMap& methods, bool isPub, std::uint16_t serviceId);
void WithdrawMethod(std::uint32_t key, const MethodInfoMap& methods, bool isPub);
std::uint32_t ReportField(const FieldInfoMap& fields, bool isPub, std::uint16_t serviceId);
void WithdrawField(std::uint32_t key, const FieldInfoMap& fields, bool isPub);
void ReportE2E(const EventTarget& target);
// Hands the latency handlers of an event entity to the client: its mode
// handler (publishers and subscribers) and its query handler (subscribers).
using LatencyModeHandler = std::function<void(const tix::cm::utils::LatencyAnalysisMode&)>;
using LatencyQueryHandler = std::function<tix::cm::utils::LatencyResult()>;
void ReportLatencyHandlers(const EventInfoMap& events, bool isPub, LatencyModeHandler mode,
                           LatencyQueryHandler query);
// Asks the client for the sample time-out listener of a new subscription.
void AskForListener(std::function<void(const tix::cm::type::QcxListenerParams&)> take);
// InitializeAll and RegisterNodePid(node name) at Init.
void ReportNode(const std::string& nodeName);

std::int32_t SomeipInitState(bool isSomeip);

}  // namespace detail
}  // namespace com
}  // namespace tix

#endif
