/*
 * Declares the client that links the daemon's latency switches to the runtime's latency handlers.
 * Handlers are kept in maps by key, separately for DDS and SOME/IP and, for mode handlers, for
 * publishers and subscribers. A switch arrives with an index, is matched against these keys and
 * may yield an acknowledgement. Enabled keys are held in sets beside the query handlers, and the
 * query methods carry measured results to the daemon. Three mutexes divide the shared state
 * between the calling threads.
 */
#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_LATENCY_CLIENT_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_LATENCY_CLIENT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/qcx/sample_cache.h"
#include "tix/cm/utils/event_controller.h"
#include "tix/cm/utils/latency.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/wardend/records.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

// Map and set key of a DDS event. All five fields take part in the order, so one topic in domains
// 2 and 3 gives two separate entries.
struct DDSLatencyIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    std::string networkSegment;
    std::string topicName;
    std::uint16_t domainId{0U};

    // Declaring this constructor removes the default one, so a key cannot be made without all its
    // values. The strings are taken by value and moved, which saves a copy for temporaries.
    DDSLatencyIndex(std::uint16_t s, std::uint16_t i, std::string seg, std::string topic, std::uint16_t d)
        : serviceId(s),
          instanceId(i),
          networkSegment(std::move(seg)),
          topicName(std::move(topic)),
          domainId(d) {}
    // Compares field by field, and a later field counts only when the earlier ones are equal:
    // service 1 instance 9 sorts before service 2 instance 1. A new field must be added to both
    // ties in the same position, or keys differing only in it would be treated as one.
    bool operator<(const DDSLatencyIndex& o) const {
        return std::tie(serviceId, instanceId, networkSegment, topicName, domainId) <
               std::tie(o.serviceId, o.instanceId, o.networkSegment, o.topicName, o.domainId);
    }
};

// Map and set key of a SOME/IP event; the event id takes the place that topic and domain have in
// the DDS key.
struct SomeipLatencyIndex {
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    std::string networkSegment;
    std::uint16_t eventId{0U};

    SomeipLatencyIndex(std::uint16_t s, std::uint16_t i, std::string seg, std::uint16_t e)
        : serviceId(s), instanceId(i), networkSegment(std::move(seg)), eventId(e) {}
    // Same lexicographic rule as the DDS key: two keys are equivalent only if all four fields
    // match.
    bool operator<(const SomeipLatencyIndex& o) const {
        return std::tie(serviceId, instanceId, networkSegment, eventId) <
               std::tie(o.serviceId, o.instanceId, o.networkSegment, o.eventId);
    }
};

using LatencyModeHandler = std::function<void(const tix::cm::utils::LatencyAnalysisMode&)>;
using LatencyQueryHandler = std::function<tix::cm::utils::LatencyResult()>;

// Applies the daemon's latency switches to the runtime's latency handlers of
// this application's events, acknowledges them, and reports the measured
// figures of enabled subscribers once a second. Lock order: handlerMutex_
// before queryMutex_.
class TixWardendLatencyClient : public std::enable_shared_from_this<TixWardendLatencyClient> {
  public:
    // Create the object with std::make_shared: shared_from_this needs an existing shared owner, so
    // it cannot be used inside this constructor either.
    TixWardendLatencyClient();
    ~TixWardendLatencyClient();

    void RegisterLatencyMode(LatencyModeHandler handler, const EventInfoMap& descriptions, bool isPub);
    // Takes a single event and its driver, whereas RegisterLatencyMode takes the whole description
    // map and the publisher flag.
    void RegisterLatencyQuery(LatencyQueryHandler handler,
                              const std::shared_ptr<tix::cm::type::EventInfo>& event,
                              tix::cm::type::DriverType driver);
    void UnregisterLatencyHandler(const EventInfoMap& descriptions);
    void UnRegisterDDSLatencyHandler(const std::shared_ptr<tix::cm::type::EventInfo>& event);
    void UnRegisterSOMEIPLatencyHandler(const std::shared_ptr<tix::cm::type::EventInfo>& event);

    bool LatencySubscribe(std::uint32_t entityId,
                          const std::shared_ptr<tix::cm::driver::dds::DDSEventInfo>& info);
    void TriggerEventReceive(std::uint32_t entityId);
    void ChangeEventLatencyMode(tix::wardend::LatencyMode mode, const tix::wardend::LatencyIndex& index);
    // The optional lets the method report that there is nothing to acknowledge, so check it before
    // calling SendLatencyModeAck, which needs a value.
    std::optional<tix::wardend::LatencyModeAckInfo> DDSLatencyModeReceive(
        tix::wardend::LatencyMode mode, const tix::wardend::LatencyIndex& index);
    std::optional<tix::wardend::LatencyModeAckInfo> SOMEIPLatencyModeReceive(
        tix::wardend::LatencyMode mode, const tix::wardend::LatencyIndex& index);
    void SendLatencyModeAck(const tix::wardend::LatencyIndex& index, tix::wardend::LatencyMode mode,
                            const tix::wardend::LatencyModeAckInfo& ack);
    void InitializeQueryTask();
    void QueryLatencyResult();
    void SendLatencyResult(const LatencyQueryHandler& handler, tix::wardend::LatencyInfo& record);
    void NotifyLatencyResult(const tix::wardend::LatencyInfo& record) const;
    void SendLatencyInfo(const tix::wardend::LatencyInfo& record) const;
    static std::uint64_t RecordNotifyTime();
    // Removes the query task (client destruction).
    void StopQueryTask();

    // Test views.
    std::size_t EnabledCount();
    std::size_t ModeHandlerCount();

  private:
    // Returns the key if one can be formed and hands back the instance as text through the second
    // argument; an empty result must not be used for a lookup.
    std::optional<DDSLatencyIndex> DDSKeyOf(const tix::cm::type::EventInfo& event, std::string& instanceText);
    std::optional<SomeipLatencyIndex> SomeipKeyOf(const tix::cm::type::EventInfo& event,
                                                  std::string& instanceText);
    std::string SegmentOf(const std::string& address);

    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    std::shared_ptr<tix::cm::utils::EventController> eventController_;
    std::shared_ptr<std::uint64_t> queryTaskId_;
    std::map<tix::wardend::LatencyMode, tix::cm::utils::LatencyAnalysisMode> analysisModeMap_;
    std::map<DDSLatencyIndex, LatencyModeHandler> ddsPubModeHandlers_;
    std::map<SomeipLatencyIndex, LatencyModeHandler> someipPubModeHandlers_;
    std::map<DDSLatencyIndex, LatencyModeHandler> ddsSubModeHandlers_;
    std::map<SomeipLatencyIndex, LatencyModeHandler> someipSubModeHandlers_;
    // Holds keys without handlers. Being enabled and having a query handler are separate facts, so
    // a key found here still has to be looked up in the handler map.
    std::set<DDSLatencyIndex> ddsQueryEnabled_;
    std::set<SomeipLatencyIndex> someipQueryEnabled_;
    std::map<DDSLatencyIndex, LatencyQueryHandler> ddsQueryHandlers_;
    std::map<SomeipLatencyIndex, LatencyQueryHandler> someipQueryHandlers_;
    std::string appName_;
    // None of the mutexes is mutable, so const methods such as NotifyLatencyResult and
    // SendLatencyInfo cannot lock them.
    std::mutex handlerMutex_;
    std::mutex queryMutex_;
    std::mutex cacheMutex_;  // guards switchSampleCache_ (read on the receive thread)
    std::shared_ptr<tix::cm::qcx::TypedSampleCache<tix::wardend::LatencySwitch>> switchSampleCache_;
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;
    // A once_flag cannot be reset: after its callable has returned normally, call_once with this
    // flag does nothing for the rest of the object's life.
    std::once_flag queryOnce_;
};

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

#endif
