/*
 * Measures how often events arrive, or reports each arrival, depending on which Init was called.
 * Init has to succeed before TixEventHzStart, which runs on the caller's thread: it queries the
 * daemons, subscribes what is new and, in rate mode, computes and delivers results about once a
 * second until it is stopped. Meanwhile the subscriptions call ReceivedMessageCallback, which
 * stores the intervals under hzMutex_ for TixEventGetHz to read. Queried, subscribed and failed
 * events are kept in sets under one key, the event name followed by the uuid in brackets.
 */
#include "tix/tools/event/tix_event_hz.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "tix/com/node_handle.h"
#include "tix/com/thread_group.h"
#include "tix/common_filter.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixevent {

namespace w = tix::wardend;

namespace {

constexpr std::size_t kMaxEvents = 5000U;
// Samples that may wait for the receive step: 1024, as deep as the
// subscription's thread group, not 20. On this runtime a queue of 20 loses
// samples at 10 kHz as soon as the receive thread is held up for 2 ms, and
// the rate then reads low.
constexpr std::uint32_t kHzQueueSize = 1024U;
constexpr std::chrono::milliseconds kCycle{1000};
// The cycle is slept in steps of this length, so a stop is noticed after about 10 ms and not after
// a full second.
constexpr std::chrono::milliseconds kStopPoll{10};
constexpr double kNanos = 1000000000.0;

// Undoes the key that QueryEvent builds: "speed[u1]" holds the name "speed" and the uuid "u1".
void SplitKey(const std::string& key, String& pureName, String& uuid) {
    TixCommon::GetNameAndUuid(key, pureName, uuid);
}

}  // namespace

double HzStatistics::Mean(const std::deque<std::uint64_t>& intervals) {
    if (intervals.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const auto x : intervals) {
        sum += static_cast<double>(x);
    }
    return sum / static_cast<double>(intervals.size());
}

// Takes the mean in nanoseconds, as Mean returns it, but gives the deviation in seconds. It
// divides by the full count, not by one less. Intervals of 9 ms and 11 ms with a mean of
// 10,000,000 differ by 0.001 s each, so the squares sum to 0.000002, their mean is 0.000001 and
// the result is 0.001 s.
double HzStatistics::StdDev(double mean, const std::deque<std::uint64_t>& intervals) {
    if (intervals.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    const double m = mean / kNanos;
    for (const auto x : intervals) {
        const double d = static_cast<double>(x) / kNanos - m;
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(intervals.size()));
}

// The intervals must not be empty, because the iterators from minmax_element are dereferenced
// unchecked; TixEventGetHz tests this before the call. The input is in nanoseconds, the deltas in
// seconds and the rate in hertz: 9 ms and 11 ms give a rate of 100, deltas of 0.009 and 0.011 and
// a window of 2.
void HzStatistics::Compute(const std::deque<std::uint64_t>& intervals, double& rate, double& minDelta,
                           double& maxDelta, double& stdDev, std::uint32_t& window) {
    const double mean = Mean(intervals);
    // The floor of one nanosecond prevents a division by zero when all intervals are 0, and so
    // limits the rate to 1,000,000,000.
    rate = (1.0 / std::max(mean, 1.0)) * kNanos;
    stdDev = StdDev(mean, intervals);
    const auto extremes = std::minmax_element(intervals.begin(), intervals.end());
    minDelta = static_cast<double>(*extremes.first) / kNanos;
    maxDelta = static_cast<double>(*extremes.second) / kNanos;
    window = static_cast<std::uint32_t>(intervals.size());
}

TixEventHz::TixEventHz()
    : clientManager_(tixtools::common::ToolsCommonClientManager::GetInstance()),
      netProcess_(tixtools::utils::NetProcess::GetInstance()) {
    TixLog::InitLog();
}

// The subscriptions' callbacks hold a bare pointer to this object, so they are shut down here
// before its members go. For each entry the subscriber is shut down before its thread group is
// released.
TixEventHz::~TixEventHz() {
    isRunning_.store(false);
    for (auto& entry : eventSubscribers_) {
        if (entry.second.first != nullptr) {
            entry.second.first->Shutdown();
        }
        if (entry.second.second != nullptr) {
            entry.second.second->Release();
        }
    }
    eventSubscribers_.clear();
    // Comes last, since the subscribers were created from this handle.
    if (nodeHandle_ != nullptr) {
        nodeHandle_->Shutdown();
    }
}

// Shared first half of both Init forms. It leaves initMode_ at 0, so after a refused list Init may
// be called again, while after a success every further call is refused. A failed node
// initialization is only logged and does not stop the setup.
bool TixEventHz::InitCommon(const std::vector<String>& events, const HzOptions& options) {
    if (initMode_ != 0U) {
        TixLog::Warn() << "TixEventHz is already inited!";
        return false;
    }
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        TixLog::Warn() << "Roslike NodeHandle failed";
    }
    hzOptions_ = options;
    nodeHandle_ = std::make_shared<tix::com::NodeHandle>("");
    // 5000 events are still accepted and 5001 are refused.
    if (events.empty() || events.size() > kMaxEvents) {
        TixLog::Error() << "[The number of the input events should not be 0 or more than 5000]";
        return false;
    }
    eventList_ = events;
    return true;
}

// Rate mode: the window is the largest number of intervals kept for one event. The mode is set
// last, after the callback is in place, because TixEventHzStart and the receive step go by it.
bool TixEventHz::Init(const std::vector<String>& events, std::uint32_t window, const HzOptions& options,
                      RateCallback callback) {
    if (!InitCommon(events, options)) {
        return false;
    }
    windowSize_ = window;
    hzCallback_ = std::move(callback);
    initMode_ = 2U;
    return true;
}

// Arrival mode: the callback gets the event name for each sample, and no intervals are stored or
// computed.
bool TixEventHz::Init(const std::vector<String>& events, const HzOptions& options, ArrivalCallback callback) {
    if (!InitCommon(events, options)) {
        return false;
    }
    recvCallback_ = std::move(callback);
    initMode_ = 1U;
    return true;
}

// Turns true as soon as TixEventHzStart sets the flag, which is before the first query, so it does
// not show that a subscription exists.
bool TixEventHz::TixEventHzReady() const {
    return isRunning_.load();
}

// Only clears the flag and returns at once. The thread inside TixEventHzStart sees it, delivers
// what is left and does the unsubscribing itself.
void TixEventHz::TixEventHzStop() {
    isRunning_.store(false);
}

// Sleeps towards a fixed point on the steady clock, so the steps do not add up their own delays
// and a change of the wall clock has no effect. The last step is shortened: with 4 ms left it
// sleeps 4 ms, not 10.
void HzStatistics::SleepCycle(const std::atomic<bool>& running) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + kCycle;
    while (running.load()) {
        const auto now = Clock::now();
        if (now >= until) {
            return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopPoll, until - now));
    }
}

void TixEventHz::SleepCycle() const {
    HzStatistics::SleepCycle(isRunning_);
}

// Blocks the caller until the measurement ends, and returns at once if no Init succeeded. The
// first query and subscription come before the loop, so samples can gather during the first cycle.
// Later cycles repeat both steps, which picks up events that appear after the start and retries
// those that failed.
void TixEventHz::TixEventHzStart() {
    if (initMode_ == 0U) {
        return;
    }
    isRunning_.store(true);
    QueryEvent();
    Subscribe();
    if (AllSubFailed()) {
        TixLog::Warn() << "All event create sub failed!";
        CallRate({}, TixeventHzType::ALL_SUB_FAILED);
    } else {
        while (isRunning_.load()) {
            SleepCycle();
            if (!isRunning_.load()) {
                // Stopped within the cycle: what it received so far is still
                // computed and delivered, without a further query.
                if (initMode_ == 2U) {
                    TixEventGetHz();
                    TixEventPrintHz();
                }
                break;
            }
            QueryEvent();
            Subscribe();
            if (AllSubFailed()) {
                TixLog::Warn() << "All event create sub failed!";
                CallRate({}, TixeventHzType::ALL_SUB_FAILED);
                break;
            }
            if (initMode_ == 2U) {
                TixEventGetHz();
                TixEventPrintHz();
            }
        }
    }
    // Reached on each way out of the loop, after the last results were delivered. Keys without a
    // subscription are passed over by UnSubscribe.
    for (const auto& key : queriedEvents_) {
        UnSubscribe(key);
    }
    isRunning_.store(false);
}

// Keys are added and never taken out, so an event that disappears from the daemons' records stays
// subscribed and reported. With the uuid in the key, one name under two uuids is measured as two
// events.
void TixEventHz::QueryEvent() {
    clientManager_->FindWardendService();
    const CommonFilter filter(hzOptions_.uuid_, hzOptions_.networkIP_, hzOptions_.domainId_);
    const auto records =
        TixCommon::GetPreSubscribeEvent(filter, clientManager_->GetCurrentProxyList(), eventList_);
    for (const auto& record : records) {
        const std::string key = record.GetEventName() + "[" + record.uuid + "]";
        queriedEvents_.insert(key);
        TixLog::Verbose() << "[TixEventHz specified event][eventName=" << key
                          << ", eventInfoSize=" << queriedEvents_.size() << "]";
    }
}

// Adds the names without a record to unknown, each once even if the event list repeats it. Names
// the caller left in the vector stay there and count as well, so kOk needs it to be empty at the
// end.
std::int32_t TixEventHz::FindEvents(std::vector<String>& unknown) {
    clientManager_->FindWardendService();
    const auto proxies = clientManager_->GetCurrentProxyList();
    const CommonFilter filter(hzOptions_.uuid_, hzOptions_.networkIP_, hzOptions_.domainId_);
    bool unanswered = false;
    const auto records = TixCommon::GetPreSubscribeEvent(filter, proxies, eventList_, unanswered);
    std::set<String> found;
    for (const auto& record : records) {
        found.insert(record.GetEventName());
    }
    for (const auto& name : eventList_) {
        if (found.count(name) == 0U && std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
            unknown.push_back(name);
        }
    }
    if (unknown.empty()) {
        return hzresult::kOk;
    }
    // A missing name is certain only if there was a daemon to ask and none stayed silent.
    // Otherwise the event may be known to a daemon that did not answer.
    return proxies.empty() || unanswered ? hzresult::kUnanswered : hzresult::kUnknown;
}

// Skips only what is already subscribed, so a key that failed in one cycle is tried again in the
// next.
void TixEventHz::Subscribe() {
    for (const auto& key : queriedEvents_) {
        if (subscribedEvents_.count(key) == 0U) {
            SubscribeEvent(key);
        }
    }
}

bool TixEventHz::IsSubscribed(const String& key) const {
    return subscribedEvents_.count(key) != 0U;
}

bool TixEventHz::IsSubCreateFailed(const String& key) const {
    return subCreateFailedEvents_.count(key) != 0U;
}

bool TixEventHz::IsUsingRawData(const std::vector<w::TransportQos>& transports) const {
    return std::find(transports.begin(), transports.end(), w::TransportQos::DSHM_MBUF) != transports.end();
}

double TixEventHz::GetMeanTimes(const std::deque<std::uint64_t>& intervals) const {
    return HzStatistics::Mean(intervals);
}

double TixEventHz::GetStdDevTimes(double mean, const std::deque<std::uint64_t>& intervals) const {
    return HzStatistics::StdDev(mean, intervals);
}

// The uuid is dropped for the comparison, so one instance of the event under any uuid is enough.
bool TixEventHz::IsQueried(const std::string& name) const {
    for (const auto& key : queriedEvents_) {
        String pureName;
        String uuid;
        SplitKey(key, pureName, uuid);
        if (pureName == name) {
            return true;
        }
    }
    return false;
}

bool TixEventHz::IsAllQueried() const {
    return std::all_of(eventList_.begin(), eventList_.end(),
                       [this](const String& n) { return IsQueried(n); });
}

bool TixEventHz::AllSubFailed() const {
    // Only keys that failed and are not subscribed count: a key subscribed on
    // a later try is live.
    std::size_t failed = 0U;
    for (const auto& key : subCreateFailedEvents_) {
        if (subscribedEvents_.count(key) == 0U) {
            ++failed;
        }
    }
    // Names not found yet keep the measurement alive. With A and B asked for, A failed and B
    // without a record, failed and queried are both 1, but IsAllQueried is false and the loop goes
    // on waiting for B. Before anything is queried the answer is false too.
    return !queriedEvents_.empty() && failed == queriedEvents_.size() && IsAllQueried();
}

void TixEventHz::CallRate(const std::vector<std::pair<std::string, EventHzInfo>>& results,
                          TixeventHzType type) const {
    if (hzCallback_) {
        hzCallback_(results, type);
    }
}

std::string TixEventHz::NetSegment(const std::string& ip, const std::string& mask) const {
    // Without a net process the plain address stands in. The stored indexes and the records
    // compared with them both come through here, so they have the same form.
    return netProcess_ != nullptr ? netProcess_->TransToNetSegment(ip, mask) : ip;
}

// Queries again with the key's own uuid, because exactly one record must remain to be subscribed.
// None, several or one that fails the check is logged but not put among the failed keys, so
// AllSubFailed does not count it and the next cycle tries again.
void TixEventHz::SubscribeEvent(const std::string& key) {
    String pureName;
    String uuid;
    SplitKey(key, pureName, uuid);
    const CommonFilter filter(uuid, hzOptions_.networkIP_, hzOptions_.domainId_);
    TixCommon::EventList records;
    (void)TixCommon::Query(filter, pureName, records);
    if (records.size() != 1U || !CheckMethodEntity(records.front())) {
        TixLog::Warn() << "Unknown event or mergerd size is incorrect.";
        return;
    }
    if (IsRepeatedEvent(key, records.front())) {
        // A second key for an instance already measured counts as failed, so its result shows it
        // as not created and the samples are not counted twice.
        subCreateFailedEvents_.insert(key);
        TixLog::Warn() << "Event is Subscribed already!";
        return;
    }
    DoSubscribe(key, records.front());
}

// Checks the one record left against the user's options. The uuid and the domain matter only if
// they were given, and a record without bindings passes. The domain is compared for the first
// binding in the map, if that is DDS.
bool TixEventHz::CheckMethodEntity(const w::EventInfoWithPubSub& record) const {
    if (!hzOptions_.uuid_.empty() && record.uuid != hzOptions_.uuid_) {
        return false;
    }
    const auto& infos = record.eventRegisterInfo.driverEventInfo;
    if (infos.empty()) {
        return true;
    }
    if (infos.begin()->first == w::DriverType::DDS && hzOptions_.domainId_ != TixCommon::kNoDomainId &&
        infos.begin()->second.ddsEventInfo.domainId != hzOptions_.domainId_) {
        return false;
    }
    return true;
}

// If the record has a DDS part, that part alone decides, and SOME/IP is compared only without one.
// DoSubscribe stores its indexes by the same preference, and the two have to stay in step.
bool TixEventHz::IsRepeatedEvent(const std::string& key, const w::EventInfoWithPubSub& record) const {
    // Whether an index already measured is the same instance (same(e)); the
    // first such logs line and the key.
    const auto seen = [&key](const auto& indexes, const auto& same, const char* line) {
        for (const auto& entry : indexes) {
            if (same(entry.second)) {
                TixLog::Verbose() << line << key << "]";
                return true;
            }
        }
        return false;
    };
    const auto& infos = record.eventRegisterInfo.driverEventInfo;
    const auto dds = infos.find(w::DriverType::DDS);
    if (dds != infos.end()) {
        const auto& d = dds->second.ddsEventInfo;
        const std::string segment = NetSegment(d.networkIP, d.subnetMask);
        return seen(
            ddsEventIndexes_,
            [&](const auto& e) {
                return e.serviceId_ == d.serviceId && e.instanceId_ == d.instanceId &&
                       e.networkSegment_ == segment && e.topicName_ == d.topicName &&
                       e.domainId_ == d.domainId;
            },
            "[The same DDS event][eventName=");
    }
    const auto someip = infos.find(w::DriverType::SOMEIP);
    if (someip == infos.end()) {
        return false;
    }
    const auto& s = someip->second.someipEventInfo;
    const std::string segment = NetSegment(s.networkIP, s.subnetMask);
    return seen(
        someipEventIndexes_,
        [&](const auto& e) {
            return e.serviceId_ == s.serviceId && e.instanceId_ == s.instanceId && e.eventId_ == s.eventId &&
                   e.networkSegment_ == segment;
        },
        "[The same SOMEIP event][eventName=");
}

// The configuration is registered under the key that CreateSubscription then subscribes with, so
// it has to come first. The mutex is a static member shared beyond this object and is held until
// the subscription is created and recorded.
void TixEventHz::DoSubscribe(const std::string& key, const w::EventInfoWithPubSub& record) {
    std::lock_guard<std::mutex> lock(TixCommon::modifyConfigMutex_);
    const auto& registration = record.eventRegisterInfo;
    const auto dds = registration.driverEventInfo.find(w::DriverType::DDS);
    const auto someip = registration.driverEventInfo.find(w::DriverType::SOMEIP);
    const bool hasDds = dds != registration.driverEventInfo.end();
    const bool hasSomeip = someip != registration.driverEventInfo.end();

    Helper::RegisterOptions options;
    options.eventName = key;
    options.instancePrefix = "/tixevent/hz/";
    options.ddsNet = hzOptions_.ddsNetwork_;
    options.someipNet = hzOptions_.someipNetwork_;
    options.registerType = 3U;
    if (hasDds) {
        Helper::AddConfig(true, options, registration);
    }
    if (hasSomeip) {
        // Once SOME/IP has failed for one event, no further SOME/IP configuration is added. The
        // key is marked as failed but the function goes on, so an event that also has DDS can
        // still be subscribed, and success takes the mark away again below.
        if (isSomeipSubFailed_) {
            TixLog::Warn() << "No SOME/IP network. DoSubscribe SOMEIP event " << key << " ignored!";
            subCreateFailedEvents_.insert(key);
        } else {
            Helper::AddConfig(false, options, registration);
        }
    }

    bool raw = false;
    bool receiveMemory = false;
    if (hasDds) {
        const auto& d = dds->second.ddsEventInfo;
        raw = IsUsingRawData(d.transportQos);
        // Holds when a private payload offset is set, or when direct processing is combined with
        // DSHM transport.
        receiveMemory = d.privatePayloadOffset != TixCommon::kNoPrivatePayload ||
                        (d.directProcess && TixCommon::IsUsingDSHM(d.transportQos));
    }
    // Both kinds of buffer need the adapter, and ordinary events never load it. When it is not
    // available the key is not marked as failed, so the next cycle tries again.
    if ((raw || receiveMemory) &&
        (!TixDpAdapterHandler::Initialization() || TixDpAdapterHandler::GetInstance() == nullptr)) {
        TixLog::Error() << "Dp adapter initialized failed in event: " << key;
        return;
    }
    SubscriberEntry entry = CreateSubscription(key, raw, receiveMemory);
    // The SOME/IP state is asked only when the record has such a part. On failure the local entry
    // still owns subscriber and group, so both are shut down here and destroyed on return.
    if (!*entry.first || (hasSomeip && entry.first->GetSomeipAppInitState() != 0)) {
        TixLog::Warn() << "Create sub failed! " << key;
        entry.first->Shutdown();
        CheckSub(key, hasDds, hasSomeip);
        entry.second->Release();
        return;
    }
    // One index per key, DDS before SOME/IP, as IsRepeatedEvent looks them up.
    if (hasDds) {
        const auto& d = dds->second.ddsEventInfo;
        ddsEventIndexes_.emplace(
            key, DDSEventIndexInfo{d.serviceId, d.instanceId, NetSegment(d.networkIP, d.subnetMask),
                                   d.topicName, d.domainId});
    } else if (hasSomeip) {
        const auto& s = someip->second.someipEventInfo;
        someipEventIndexes_.emplace(
            key, SOMEIPEventIndexInfo{s.serviceId, s.instanceId, NetSegment(s.networkIP, s.subnetMask),
                                      s.eventId});
    }
    // The map takes over subscriber and thread group, which keeps the subscription alive after
    // this function returns.
    eventSubscribers_.emplace(key, std::move(entry));
    subscribedEvents_.insert(key);
    // A key that failed before and is live now no longer counts as failed.
    subCreateFailedEvents_.erase(key);
    TixLog::Verbose() << "subscribing to [" << key << "]";
}

// The callback ignores the sample, since its arrival is all that counts. The key is captured by
// value because the callback outlives this call. The two flags change nothing but the log line.
TixEventHz::SubscriberEntry TixEventHz::CreateSubscription(const std::string& key, bool raw,
                                                           bool receiveMemory) {
    auto group = std::make_unique<tix::com::utils::ThreadGroup>(1U, 1024U, 0U);
    (void)group->Init();
    auto subscriber =
        std::make_unique<tix::com::Subscriber>(nodeHandle_->Subscribe<tix::cm::type::RecvBuffer>(
            key, kHzQueueSize,
            [this, key](const tix::cm::type::RecvBuffer&) { ReceivedMessageCallback(key); }, group));
    if (receiveMemory) {
        TixLog::Info() << "[SubscribeEvent][RecvMemory event=" << key << "]";
    } else if (raw) {
        TixLog::Info() << "[SubscribeEvent][RawData event=" << key << "]";
    } else {
        TixLog::Info() << "[SubscribeEvent][Normal event=" << key << "]";
    }
    return {std::move(subscriber), std::move(group)};
}

// Reports the first failure of each binding once. A call marks at most one binding: if events with
// both keep failing, the first call marks DDS, the second marks SOME/IP, and then the flag is
// cleared and the loop ends. The empty result list tells the callback that only the type matters.
void TixEventHz::CheckSub(const std::string& key, bool hasDds, bool hasSomeip) {
    subCreateFailedEvents_.insert(key);
    if (hasDds && !isDdsSubFailed_) {
        TixLog::Warn() << "New DDS sub failed for event: " << key;
        isDdsSubFailed_ = true;
        CallRate({}, TixeventHzType::DDS_SUB_FAILED);
    } else if (hasSomeip && !isSomeipSubFailed_) {
        TixLog::Warn() << "New SOMEIP sub failed for event: " << key;
        isSomeipSubFailed_ = true;
        CallRate({}, TixeventHzType::SOMEIP_SUB_FAILED);
    }
    if (isDdsSubFailed_ && isSomeipSubFailed_) {
        TixLog::Warn() << "DDS and SOMEIP record all failed! Stop." << key;
        isRunning_.store(false);
    }
}

// The entry stays in the map, so the destructor makes the same two calls on it again, and both
// must bear being repeated.
void TixEventHz::UnSubscribe(const std::string& key) {
    auto it = eventSubscribers_.find(key);
    if (it == eventSubscribers_.end()) {
        return;
    }
    if (it->second.first != nullptr) {
        it->second.first->Shutdown();
    }
    if (it->second.second != nullptr) {
        it->second.second->Release();
    }
}

// Runs on the subscription's side, not in the loop of TixEventHzStart. Arrival mode passes on the
// name without the uuid and takes no lock, so the user's callback may be entered for several
// events at once. Rate mode keeps its maps under hzMutex_.
void TixEventHz::ReceivedMessageCallback(const std::string& key) {
    if (initMode_ == 1U) {
        if (!recvCallback_) {
            return;
        }
        String pureName;
        String uuid;
        SplitKey(key, pureName, uuid);
        recvCallback_(pureName);
        TixLog::Debug() << "[ReceivedMessageCallback][eventName=" << key << ", pureName=" << pureName
                        << ", uuid=" << uuid << "]";
        return;
    }
    std::lock_guard<std::mutex> lock(hzMutex_);
    const auto now = Clock::now();
    std::uint32_t& count = recvCounts_[key];
    Clock::time_point& last = lastRecvTimes_[key];
    // The first two samples only set the time, so the gap between them is not measured. The count
    // goes from 0 to 1 and then to 2, and the third sample gives the first interval: five samples
    // leave three intervals.
    if (count <= 1U) {
        ++count;
        last = now;
        return;
    }
    // Whole nanoseconds: intervals cut to microseconds read the rate high
    // (by 1% at 20 kHz).
    const auto interval =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
    last = now;
    auto& window = intervals_[key];
    window.push_back(interval);
    // With a window size of 3 the fourth interval pushes out the oldest. With a size of 0 each
    // interval is dropped again at once and no rate is ever computed.
    if (window.size() > windowSize_) {
        window.pop_front();
    }
}

// Rebuilds the results from nothing in each cycle: one entry for each queried key, then one for
// each name still without a record.
void TixEventHz::TixEventGetHz() {
    hzResults_.clear();
    for (const auto& key : queriedEvents_) {
        String pureName;
        String uuid;
        SplitKey(key, pureName, uuid);
        EventHzInfo info;
        info.uuid_ = uuid;
        info.isSubscribed_ = subscribedEvents_.count(key) != 0U;
        info.isSubCreated_ = subCreateFailedEvents_.count(key) == 0U;
        {
            std::lock_guard<std::mutex> lock(hzMutex_);
            const auto window = intervals_.find(key);
            const auto recv = lastRecvTimes_.find(key);
            if (window != intervals_.end() && !window->second.empty() && recv != lastRecvTimes_.end()) {
                auto& calc = lastCalcTimes_[key];
                // Computes only if a sample arrived since the last calculation. An event that has
                // gone quiet therefore shows the initial values of EventHzInfo, not its old rate
                // repeated. On the first pass the stored time is the clock's epoch, which differs
                // from a real arrival time.
                if (calc != recv->second) {
                    HzStatistics::Compute(window->second, info.rate_, info.minDelta_, info.maxDelta_,
                                          info.stdDev_, info.window_);
                    calc = recv->second;
                }
            }
        }
        hzResults_.emplace(pureName, std::move(info));
    }
    std::set<std::string> reported;
    for (const auto& name : eventList_) {
        // The set keeps a name that was asked for twice from being added twice. Creation is shown
        // as not failed, because without a record no subscription was attempted.
        if (!IsQueried(name) && reported.insert(name).second) {
            EventHzInfo info;
            info.isSubscribed_ = false;
            info.isSubCreated_ = true;
            info.uuid_ = "unknown";
            hzResults_.emplace(name, std::move(info));
        }
    }
}

void TixEventHz::TixEventPrintHz() {
    if (!hzCallback_) {
        TixLog::Verbose() << "Hz callback is nullptr.";
        return;
    }
    // The callback gets a copy and runs without hzMutex_, so a slow one does not hold up the
    // receive step, though it does delay the next cycle.
    std::vector<std::pair<std::string, EventHzInfo>> results(hzResults_.begin(), hzResults_.end());
    hzCallback_(results, TixeventHzType::HZ_RESULT);
}

}  // namespace tixevent
}  // namespace tix
