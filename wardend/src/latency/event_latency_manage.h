#ifndef WARDEND_LATENCY_EVENT_LATENCY_MANAGE_H
#define WARDEND_LATENCY_EVENT_LATENCY_MANAGE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

class WardendAppSkeleton;

// Acknowledged latency modes of one event.
struct AckStoreInfo {
    String pubName;
    LatencyMode pubMode{LatencyMode::LATENCY_OFF};
    std::map<String, LatencyMode> subModes;
};

// One reported result and when it arrived (monotonic ms).
struct LatencyStoreInfo {
    LatencyResult latencyResult;
    std::uint64_t receiveTime{0U};
};

// Latency measurement as the daemon sees it: switches go out to the
// applications, their acknowledgements and results are kept per event key.
class EventLatencyManage {
  public:
    static constexpr std::size_t kMaxResults = 3601U;

    static EventLatencyManage& GetInstance();

    ReturnCode SwitchLatencyMode(const std::shared_ptr<WardendAppSkeleton>& appSkeleton,
                                 const LatencySwitch& latencySwitch);
    void AddIndexModeInfo(const LatencySwitch& latencySwitch);
    void RegisterLatencyHandler(const std::shared_ptr<WardendAppSkeleton>& appSkeleton,
                                const LatencySwitch& latencySwitch) const;

    void RecvLatencyNotify(const LatencyInfo& info);
    void StoreLatencyResult(const LatencyInfo& info);

    std::map<String, LatencyResult> QueryLatencyResult(const LatencyQueryInfo& query);
    LatencyStatus QueryLatencyStatus(const LatencyIndex& latencyIndex);

    std::uint64_t RecordQueryTime() const;

    // Test hooks: a clock in ms instead of CLOCK_MONOTONIC; forget everything.
    void SetClockForTest(std::function<std::uint64_t()> clock);
    void ResetForTest();

    EventLatencyManage(const EventLatencyManage&) = delete;
    EventLatencyManage& operator=(const EventLatencyManage&) = delete;

  private:
    EventLatencyManage() = default;

    void AddLatencyModeMap(AckStoreInfo& entry, const LatencyInfo& info) const;
    void RecordDDSLatencyInfo(const LatencyInfo& info);
    void RecordSOMEIPLatencyInfo(const LatencyInfo& info);
    std::map<String, LatencyResult> AddApplicationLatencyInfo(
        const std::map<String, std::deque<LatencyStoreInfo>>& apps, std::uint64_t now,
        std::uint16_t windowSize) const;
    void AddDDSStatusResult(LatencyStatus& status, const TixWardendDDSEventIndex& key);
    void AddSOMEIPStatusResult(LatencyStatus& status, TixWardendSOMEIPIndex key);
    // The status of one event: its acknowledgements where there are, else
    // the default of its registration (none without one).
    template <typename AckIt>
    void AddStatusResult(LatencyStatus& status, AckIt ack, AckIt none,
                         const std::vector<EventInfoWithPubSub>& events);
    void FilterNotExistNode(const EventInfoWithPubSub& event, AckStoreInfo& ack) const;
    void AddLatencyStatus(LatencyStatus& status, const AckStoreInfo& ack) const;
    void AddDefaultStatus(LatencyStatus& status, const EventInfoWithPubSub& event) const;

    std::mutex resultMutex;
    std::map<TixWardendDDSEventIndex, std::map<String, std::deque<LatencyStoreInfo>>> ddsLatencyResults;
    std::map<TixWardendSOMEIPIndex, std::map<String, std::deque<LatencyStoreInfo>>> someipLatencyResults;
    std::mutex modeMutex;
    std::map<TixWardendDDSEventIndex, AckStoreInfo> ddsAckInfos;
    std::map<TixWardendSOMEIPIndex, AckStoreInfo> someipAckInfos;
    std::function<std::uint64_t()> clockForTest_;
};

}  // namespace wardend
}  // namespace tix

#endif
