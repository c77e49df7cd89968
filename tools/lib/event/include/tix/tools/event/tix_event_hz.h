#ifndef TIX_TOOLS_EVENT_TIX_EVENT_HZ_H
#define TIX_TOOLS_EVENT_TIX_EVENT_HZ_H

// Receive rate of events, per publishing instance, reported once a second;
// or, in the arrival mode, a call per received sample.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/tools/tools_fwd.h"
#include "tix/wardend/records.h"

namespace tix {
namespace com {
class NodeHandle;
class Subscriber;
namespace utils {
class ThreadGroup;
}  // namespace utils
}  // namespace com

namespace tixevent {

using String = ara::core::String;

struct HzOptions {
    std::string ddsNetwork_;
    std::string someipNetwork_;
    std::string uuid_;
    std::string networkIP_;
    std::uint16_t domainId_{1000U};
};

struct EventHzInfo {
    double minDelta_{0.0};
    double maxDelta_{0.0};
    double rate_{0.0};
    double stdDev_{0.0};
    std::uint32_t window_{0U};
    bool isSubscribed_{false};
    bool isSubCreated_{false};
    std::string uuid_;
};

// Results of TixEventHz::FindEvents.
namespace hzresult {
constexpr std::int32_t kOk = 0;
// No daemon knows a name (with the filter of the options).
constexpr std::int32_t kUnknown = -1;
// A name was not found while no daemon was found or one did not answer.
constexpr std::int32_t kUnanswered = -2;
}  // namespace hzresult

enum class TixeventHzType : std::uint8_t {
    HZ_RESULT = 0,
    NO_SOMEIP_NETWORK = 1,
    SOMEIP_SUB_FAILED = 2,
    DDS_SUB_FAILED = 3,
    ALL_SUB_FAILED = 4,
};

// The statistics of one window of receive intervals (nanoseconds).
struct HzStatistics {
    // Fills rate, extremes, standard deviation and window from the intervals;
    // a mean of 0 ns counts as 1 ns (the clock's resolution), never as a
    // division by zero.
    static void Compute(const std::deque<std::uint64_t>& intervals, double& rate, double& minDelta,
                        double& maxDelta, double& stdDev, std::uint32_t& window);
    static double Mean(const std::deque<std::uint64_t>& intervals);
    static double StdDev(double mean, const std::deque<std::uint64_t>& intervals);
    // Waits out one 1 s statistics cycle, returning early (within 10 ms) once
    // `running` turns false.
    static void SleepCycle(const std::atomic<bool>& running);
};

class TixEventHz {
  public:
    using RateCallback =
        std::function<void(const std::vector<std::pair<std::string, EventHzInfo>>&, TixeventHzType)>;
    using ArrivalCallback = std::function<void(const std::string&)>;
    using Clock = std::chrono::steady_clock;

    struct DDSEventIndexInfo {
        std::uint16_t serviceId_{0U};
        std::uint16_t instanceId_{0U};
        std::string networkSegment_;
        std::string topicName_;
        std::uint16_t domainId_{0U};
    };
    struct SOMEIPEventIndexInfo {
        std::uint16_t serviceId_{0U};
        std::uint16_t instanceId_{0U};
        std::string networkSegment_;
        std::uint16_t eventId_{0U};
    };

    TixEventHz();
    ~TixEventHz();
    TixEventHz(const TixEventHz&) = delete;
    TixEventHz& operator=(const TixEventHz&) = delete;

    bool Init(const std::vector<String>& events, std::uint32_t window, const HzOptions& options,
              RateCallback callback);
    bool Init(const std::vector<String>& events, const HzOptions& options, ArrivalCallback callback);
    // Asks the daemons once for the names of Init; the names none of them
    // knows go to unknown (hzresult::kUnknown, or kUnanswered when that
    // may be for want of an answer).
    std::int32_t FindEvents(std::vector<String>& unknown);
    void TixEventHzStart();
    void TixEventHzStop();
    bool TixEventHzReady() const;
    void Subscribe();
    bool IsSubscribed(const String& key) const;
    bool IsSubCreateFailed(const String& key) const;
    bool IsUsingRawData(const std::vector<tix::wardend::TransportQos>& transports) const;
    double GetMeanTimes(const std::deque<std::uint64_t>& intervals) const;
    double GetStdDevTimes(double mean, const std::deque<std::uint64_t>& intervals) const;

    // The receive step of one sample of a key (runtime threads).
    void ReceivedMessageCallback(const std::string& key);
    // One result cycle and its delivery (caller's thread).
    void TixEventGetHz();
    void TixEventPrintHz();

  private:
    using SubscriberEntry =
        std::pair<std::unique_ptr<tix::com::Subscriber>, std::unique_ptr<tix::com::utils::ThreadGroup>>;

    bool InitCommon(const std::vector<String>& events, const HzOptions& options);
    void QueryEvent();
    void SubscribeEvent(const std::string& key);
    bool CheckMethodEntity(const tix::wardend::EventInfoWithPubSub& record) const;
    bool IsRepeatedEvent(const std::string& key, const tix::wardend::EventInfoWithPubSub& record) const;
    void DoSubscribe(const std::string& key, const tix::wardend::EventInfoWithPubSub& record);
    SubscriberEntry CreateSubscription(const std::string& key, bool raw, bool receiveMemory);
    void CheckSub(const std::string& key, bool hasDds, bool hasSomeip);
    void UnSubscribe(const std::string& key);
    bool IsQueried(const std::string& name) const;
    bool IsAllQueried() const;
    bool AllSubFailed() const;
    void CallRate(const std::vector<std::pair<std::string, EventHzInfo>>& results, TixeventHzType type) const;
    // Sleeps up to 1 s, less when stopped meanwhile.
    void SleepCycle() const;
    std::string NetSegment(const std::string& ip, const std::string& mask) const;

    HzOptions hzOptions_;
    std::vector<String> eventList_;
    std::set<std::string> queriedEvents_;
    std::set<std::string> subscribedEvents_;
    std::set<std::string> subCreateFailedEvents_;
    std::map<std::string, SubscriberEntry> eventSubscribers_;
    std::map<std::string, DDSEventIndexInfo> ddsEventIndexes_;
    std::map<std::string, SOMEIPEventIndexInfo> someipEventIndexes_;
    std::uint32_t windowSize_{0U};
    std::multimap<std::string, EventHzInfo> hzResults_;
    std::atomic<bool> isRunning_{false};
    bool isDdsSubFailed_{false};
    bool isSomeipSubFailed_{false};
    std::uint8_t initMode_{0U};
    mutable std::mutex hzMutex_;
    std::map<std::string, std::uint32_t> recvCounts_;
    std::map<std::string, Clock::time_point> lastRecvTimes_;
    std::map<std::string, Clock::time_point> lastCalcTimes_;
    // Receive intervals in nanoseconds, oldest first.
    std::map<std::string, std::deque<std::uint64_t>> intervals_;
    std::shared_ptr<tix::com::NodeHandle> nodeHandle_;
    RateCallback hzCallback_;
    ArrivalCallback recvCallback_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixevent
}  // namespace tix

#endif
