/*
 * Declares the back-end that measures how often fields notify. The handle TixFieldHz owns a shared
 * TixFieldHzImpl, which keeps its clients, receive times and intervals in maps keyed by String and
 * passes results to the caller's callback as SampleHzInfo. The callback and the field names enter
 * through Init alone, so Init has to come before Start.
 */
#ifndef TIX_TOOLS_FIELD_TIX_FIELD_HZ_H
#define TIX_TOOLS_FIELD_TIX_FIELD_HZ_H

// Notification rate of fields, per serving instance, reported once a second.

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

namespace tixfield {

class TixFieldImpl;
using String = ara::core::String;

struct HzOptions {
    std::string ddsNetwork_;
    std::string someipNetwork_;
    std::uint32_t windowSize_{50000U};
    std::string uuid_;
    std::string networkIP_;
    std::uint16_t domainId_{1000U};
    bool sendSubscribeEventGroup_{true};

    // Declaring the copy assignment suppresses the implicit move assignment, so assigning from a
    // temporary copies the strings.
    HzOptions& operator=(const HzOptions& other) = default;
};

struct FieldHzInfo {
    std::string name_;
    double minDelta_{0.0};
    double maxDelta_{0.0};
    double rate_{0.0};
    double stdDev_{0.0};
    std::uint32_t window_{0U};
    bool isSubscribed_{false};
    bool isSubCreated_{false};
    std::string uuid_;
};

// ALL_CLIENT_FAILED equals 1 | 2 = 3, the two single failures combined, and 0 is an ordinary
// result.
enum class SampleHzType : std::uint32_t {
    HZ_RESULT = 0,
    DDS_CLIENT_FAILED = 1,
    SOMEIP_CLIENT_FAILED = 2,
    ALL_CLIENT_FAILED = 3,
};

struct SampleHzInfo {
    std::vector<FieldHzInfo> hzInfos_;
    // Defaults to an ordinary result, so only a report of failed clients has to set it.
    SampleHzType type_{SampleHzType::HZ_RESULT};
};

using HzCallback = std::function<void(SampleHzInfo&&)>;

class TixFieldHzImpl {
  public:
    using ShapeShifter = tix::common::serialize::ShapeShifter;
    using Clock = std::chrono::steady_clock;
    using FieldOptions = tix::com::FieldClientOptions<ShapeShifter>;

    TixFieldHzImpl();
    // Defined out of line because fieldImpl_ is a unique_ptr to a type that is only
    // forward-declared here, and deleting it needs the full type.
    ~TixFieldHzImpl();
    TixFieldHzImpl(const TixFieldHzImpl&) = delete;
    TixFieldHzImpl& operator=(const TixFieldHzImpl&) = delete;

    std::int32_t Init(const std::vector<String>& fields, const HzOptions& options,
                      const HzCallback& callback);
    void Start();
    void Stop();

    bool CheckOptions(const HzOptions& options);
    bool CheckWindows(const std::uint32_t& window);
    void QueryFieldList();
    void CreateFieldClient();
    void CreateFieldClient(const std::pair<String, tix::wardend::FieldRegisterInfo>& entry);
    bool RegisterFieldConfig(const std::pair<String, tix::wardend::FieldRegisterInfo>& entry,
                             std::unique_ptr<FieldOptions>& options);
    void SetFieldClientOptions(const String& key, std::unique_ptr<FieldOptions>& options);
    void PrintErrorInfo(const std::pair<String, tix::wardend::FieldRegisterInfo>& entry);
    void ReceiveNotifyCallback(const String& key);
    void ProcessHzResult();
    bool IsAllQueried() const;
    bool CheckFieldCreateState() const;
    bool IsCreated(const std::string& key) const;
    void CallUserCallback(SampleHzInfo&& info) const;
    double GetMeanTimes(const std::deque<std::uint64_t>& intervals) const;
    double GetStdDevTimes(double mean, const std::deque<std::uint64_t>& intervals) const;

  private:
    // Sleeps up to 1 s, less when stopped meanwhile.
    void SleepCycle() const;

    bool initialized_{false};
    HzOptions hzOptions_;
    HzCallback userCallback_;
    std::set<String> fieldList_;
    std::unique_ptr<tix::com::NodeHandle> nodeHandle_;
    std::mutex hzMutex_;
    // Both time maps hold steady_clock points, so setting the system time does not distort the
    // differences between them.
    std::map<String, Clock::time_point> lastCalcTimes_;
    std::map<String, Clock::time_point> lastRecvTimes_;
    std::map<String, std::deque<std::uint64_t>> intervals_;
    // Declared after nodeHandle_, the mutex and the interval maps, so the clients are destroyed
    // before all of these. Keep that order when adding members.
    std::map<String, tix::com::FieldClient<ShapeShifter>> fieldClients_;
    std::map<String, tix::wardend::FieldRegisterInfo> prepareSubFieldList_;
    std::set<String> createdFields_;
    std::set<String> createFailedFields_;
    // Atomic so that one thread can end a loop running on another without taking hzMutex_.
    std::atomic<bool> isRunning_{false};
    std::unique_ptr<TixFieldImpl> fieldImpl_;
};

class TixFieldHz {
  public:
    TixFieldHz();
    std::int32_t Init(const std::vector<String>& fields, const HzOptions& options,
                      const HzCallback& callback);
    void Start();
    void Stop();

  private:
    // Copies of the handle share one measurement, so Stop on one copy stops it for the others.
    std::shared_ptr<TixFieldHzImpl> impl_;
};

}  // namespace tixfield
}  // namespace tix

#endif
