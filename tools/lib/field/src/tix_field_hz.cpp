/*
 * Measures how often field notifications arrive and reports the interval statistics through a user
 * callback. After a successful Init, Start loops on the calling thread: it looks up registrations,
 * creates clients for those that have none, reports and sleeps. Meanwhile the notification
 * handlers record arrival intervals, sharing them with the reporting step under hzMutex_. State is
 * keyed by the requested name plus the uuid, so one field found under two uuids is measured twice.
 * Stop merely clears the run flag, and Start shuts the node handle down on its way out.
 */
#include "tix/tools/field/tix_field_hz.h"

#include <algorithm>
#include <thread>

#include "tix/com/node_handle.h"
#include "tix/common_filter.h"
#include "tix/tools/event/tix_event_hz.h"
#include "tix/tools/field/tix_field_impl.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixfield {

namespace w = tix::wardend;
using tixevent::HzStatistics;

namespace {

// Both limits are inclusive, and the log texts in CheckWindows and Init repeat them as literals,
// so change them together.
constexpr std::size_t kMaxFields = 5000U;
constexpr std::uint32_t kMaxWindow = 1000000U;
constexpr std::uint32_t kQueueSize = 10U;

// The lowest binding of a registration: DDS before SOME/IP.
bool LowestIsDds(const w::FieldRegisterInfo& r) {
    // The empty test has to come first, since begin() of an empty map must not be dereferenced.
    return !r.driverFieldInfo.empty() && r.driverFieldInfo.begin()->first == w::DriverType::DDS;
}

}  // namespace

TixFieldHzImpl::TixFieldHzImpl() : fieldImpl_(std::make_unique<TixFieldImpl>()) {
    TixLog::InitLog();
}

// Order matters: the handlers capture this, so the node handle is shut down before any member goes
// away. Clients are then destroyed before the handle that created them. The handle is null if Init
// never succeeded.
TixFieldHzImpl::~TixFieldHzImpl() {
    isRunning_.store(false);
    if (nodeHandle_ != nullptr) {
        nodeHandle_->Shutdown();
    }
    fieldImpl_.reset();
    fieldClients_.clear();
    nodeHandle_.reset();
}

// Accepts 1 and 1000000 and rejects 0 and 1000001. A window of at least 1 lets
// ReceiveNotifyCallback keep the interval it has just added.
bool TixFieldHzImpl::CheckWindows(const std::uint32_t& window) {
    if (window < 1U || window > kMaxWindow) {
        TixLog::Warn() << "[TixFieldHzImpl]: Window size must be an integer [1 1000000].";
        return false;
    }
    return true;
}

// Stops at the first check that fails, so later options are not looked at in that call.
bool TixFieldHzImpl::CheckOptions(const HzOptions& options) {
    return TixCommon::CheckSOMEIPNet(options.someipNetwork_) && TixCommon::CheckIP(options.ddsNetwork_) &&
           TixCommon::CheckUuid(options.uuid_) && TixCommon::CheckDomainID(options.domainId_) &&
           TixCommon::CheckIP(options.networkIP_) && CheckWindows(options.windowSize_);
}

// Returns 0 on success, 1 for rejected input or a failed start of the field query, and 2 if
// already initialized. A call that returned 1 leaves initialized_ false, so Init may be called
// again.
std::int32_t TixFieldHzImpl::Init(const std::vector<String>& fields, const HzOptions& options,
                                  const HzCallback& callback) {
    if (initialized_) {
        return 2;
    }
    // A failure here is only logged; initialization carries on.
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixtools") == -1) {
        TixLog::Warn() << "[TixFieldHzImpl][Roslike init failed]";
    }
    if (!CheckOptions(options)) {
        TixLog::Error() << "[TixFieldHzImpl][Check hzOptions Failed]";
        return 1;
    }
    hzOptions_ = options;
    // Counts the names as passed, before the set below removes duplicates: 5001 copies of one name
    // are refused although only one would remain.
    if (fields.empty() || fields.size() > kMaxFields) {
        TixLog::Error() << "[TixFieldHzImpl][The number of the input field should not be 0 or more than "
                           "5000][fieldList.size="
                        << fields.size() << "]";
        return 1;
    }
    fieldList_ = std::set<String>(fields.begin(), fields.end());
    userCallback_ = callback;
    if (fieldImpl_->Init() != 0) {
        TixLog::Error() << "[TixFieldHzImpl][Init Failed]";
        return 1;
    }
    nodeHandle_ = std::make_unique<tix::com::NodeHandle>("");
    // Set last, so that Start, which checks this flag, can rely on nodeHandle_ being there.
    initialized_ = true;
    return 0;
}

// Does not wait: the cycle in progress runs to its end, and Start then leaves its loop.
void TixFieldHzImpl::Stop() {
    isRunning_.store(false);
}

void TixFieldHzImpl::SleepCycle() const {
    HzStatistics::SleepCycle(isRunning_);
}

// Blocks the caller until Stop is called or every client has failed. Lookup comes before creation
// and creation before the check, because the check compares the sets those two steps fill.
void TixFieldHzImpl::Start() {
    if (!initialized_) {
        TixLog::Error() << "[TixFieldHzImpl][Init Failed][Can't Start Hz]";
        return;
    }
    isRunning_.store(true);
    while (isRunning_.load()) {
        QueryFieldList();
        CreateFieldClient();
        if (CheckFieldCreateState()) {
            TixLog::Warn() << "[TixFieldHzImpl][All fieldClient create failed]";
            SampleHzInfo info;
            info.type_ = SampleHzType::ALL_CLIENT_FAILED;
            CallUserCallback(std::move(info));
            break;
        }
        ProcessHzResult();
        SleepCycle();
    }
    // Returns once no notification handler runs any more.
    nodeHandle_->Shutdown();
    isRunning_.store(false);
}

// Entries are added or refreshed but never removed, so a field that disappears keeps its key and
// stays in the reports. A failed query is tolerated, as the next cycle asks again.
void TixFieldHzImpl::QueryFieldList() {
    const CommonFilter filter(hzOptions_.uuid_, hzOptions_.networkIP_, hzOptions_.domainId_);
    // Several fields: one question for all of them, picked by name here; a
    // question per field each cycle would spend the daemon's per-method
    // traffic budget, and refused answers would find nothing.
    const bool together = fieldList_.size() > 1U;
    TixFieldImpl::FieldList all;
    if (together) {
        (void)fieldImpl_->QueryField(all, "ALL");
    }
    for (const auto& name : fieldList_) {
        String shortName;
        const String fieldName = TixCommon::GetSubEventName(name, shortName);
        TixFieldImpl::FieldList records;
        if (together) {
            for (const auto& record : all) {
                if (!fieldName.empty() && record.fieldRegisterInfo.fieldName == fieldName) {
                    records.push_back(record);
                }
            }
        } else {
            (void)fieldImpl_->QueryField(records, fieldName);
        }
        fieldImpl_->FilterFieldList(shortName, records, filter);
        for (const auto& record : records) {
            // Built from the name as the user gave it, not from fieldName, so the reporting step
            // can match it against fieldList_. Name "speed" with uuid "42" gives "speed[42]".
            const String key = name + "[" + record.uuid + "]";
            prepareSubFieldList_[key] = record.fieldRegisterInfo;
            TixLog::Verbose() << "[TixFieldHzImpl] specified field=" << key
                              << ", prepareSubFieldList_=" << prepareSubFieldList_.size() << "]";
        }
    }
}

// Skips only created fields, so one that failed is tried again in each cycle.
void TixFieldHzImpl::CreateFieldClient() {
    for (const auto& entry : prepareSubFieldList_) {
        if (createdFields_.count(entry.first) == 0U) {
            CreateFieldClient(entry);
        }
    }
}

void TixFieldHzImpl::CreateFieldClient(const std::pair<String, w::FieldRegisterInfo>& entry) {
    auto options = std::make_unique<FieldOptions>();
    // Held across both the configuration and the client creation, so no other holder of this mutex
    // can change the configuration between the two.
    std::lock_guard<std::mutex> lock(TixCommon::modifyConfigMutex_);
    if (!RegisterFieldConfig(entry, options)) {
        // A SOME/IP field without a notifier counts as failed too, but without a call to the user.
        createFailedFields_.insert(entry.first);
        return;
    }
    auto client = nodeHandle_->CreateFieldClient<ShapeShifter>(entry.first, options);
    if (!client) {
        // insert reports true only for a key not yet in the set, so repeated failures do not call
        // the user again each cycle.
        if (createFailedFields_.insert(entry.first).second) {
            PrintErrorInfo(entry);
        }
        return;
    }
    fieldClients_.emplace(entry.first, std::move(client));
    // Keeps a key from being both failed and created, which CheckFieldCreateState needs for its
    // comparison of sizes.
    createFailedFields_.erase(entry.first);
    createdFields_.insert(entry.first);
    TixLog::Verbose() << "[TixFieldHzImpl][create fieldClient for " << entry.first << "]";
}

// Returns false only for a SOME/IP registration without a notifier. With DDS as the lowest
// binding, or with no known binding, it just sets the options and adds no configuration.
bool TixFieldHzImpl::RegisterFieldConfig(const std::pair<String, w::FieldRegisterInfo>& entry,
                                         std::unique_ptr<FieldOptions>& options) {
    const auto& registration = entry.second;
    if (registration.driverFieldInfo.empty() || LowestIsDds(registration)) {
        SetFieldClientOptions(entry.first, options);
        return true;
    }
    const auto someip = registration.driverFieldInfo.find(w::DriverType::SOMEIP);
    if (someip == registration.driverFieldInfo.end()) {
        SetFieldClientOptions(entry.first, options);
        return true;
    }
    if (!someip->second.someipFieldInfo.hasNotify) {
        TixLog::Debug() << "[TixFieldHzImpl][Field don't have notify this time][fieldName=" << entry.first
                        << "]";
        return false;
    }
    Helper::RegisterOptions registerOptions;
    // The full key, the same string CreateFieldClient later receives as the field's name.
    registerOptions.eventName = entry.first;
    registerOptions.instancePrefix = "/tixfield/hz/";
    registerOptions.ddsNet = hzOptions_.ddsNetwork_;
    registerOptions.someipNet = hzOptions_.someipNetwork_;
    registerOptions.registerType = 0U;
    Helper::AddSOMEIPConfig(registerOptions, registration);
    SetFieldClientOptions(entry.first, options);
    return true;
}

void TixFieldHzImpl::SetFieldClientOptions(const String& key, std::unique_ptr<FieldOptions>& options) {
    options->SetSubscribeQueueSize(kQueueSize);
    options->SetSendSubscribeEventGroup(hzOptions_.sendSubscribeEventGroup_);
    // The key is captured by value because the handler outlives this call. The sample's content is
    // ignored; only its arrival counts.
    options->SetNotifierHandler(
        [this, key](const ShapeShifter&, const tix::com::SampleInfo&) { ReceiveNotifyCallback(key); });
}

// Reports the full key as name_, whereas ProcessHzResult splits it into name and uuid. The caller
// holds modifyConfigMutex_, so the user callback must not take that mutex.
void TixFieldHzImpl::PrintErrorInfo(const std::pair<String, w::FieldRegisterInfo>& entry) {
    const auto& registration = entry.second;
    if (registration.driverFieldInfo.empty()) {
        return;
    }
    SampleHzInfo info;
    FieldHzInfo failed;
    failed.name_ = entry.first;
    info.hzInfos_.push_back(failed);
    if (LowestIsDds(registration)) {
        TixLog::Warn() << "[TixFieldHzImpl][DDS fieldClient create failed][field=" << entry.first << "]";
        info.type_ = SampleHzType::DDS_CLIENT_FAILED;
    } else {
        TixLog::Warn() << "[TixFieldHzImpl][SOMEIP fieldClient create failed][field=" << entry.first << "]";
        info.type_ = SampleHzType::SOMEIP_CLIENT_FAILED;
    }
    CallUserCallback(std::move(info));
}

void TixFieldHzImpl::ReceiveNotifyCallback(const String& key) {
    std::lock_guard<std::mutex> lock(hzMutex_);
    const auto now = Clock::now();
    auto last = lastRecvTimes_.find(key);
    // The first notification only sets the starting point, so n arrivals give n-1 intervals.
    // Arrivals at 0, 100 and 250 ms store 100000000 and 150000000 ns.
    if (last == lastRecvTimes_.end()) {
        lastRecvTimes_.emplace(key, now);
        return;
    }
    // Whole nanoseconds, as the statistics take them.
    const auto interval = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - last->second).count());
    last->second = now;
    auto& window = intervals_[key];
    window.push_back(interval);
    // Each call adds one interval, so dropping one from the front is enough to keep the window
    // within its limit.
    if (window.size() > hzOptions_.windowSize_) {
        window.pop_front();
    }
}

void TixFieldHzImpl::ProcessHzResult() {
    // Starts with all requested names; those with a registration are struck off, and the rest are
    // reported with uuid "unknown".
    std::set<String> pending = fieldList_;
    SampleHzInfo results;
    for (const auto& entry : prepareSubFieldList_) {
        String pureName;
        String uuid;
        TixCommon::GetNameAndUuid(entry.first, pureName, uuid);
        FieldHzInfo info;
        info.name_ = pureName;
        info.uuid_ = uuid;
        info.isSubscribed_ = true;
        info.isSubCreated_ = createdFields_.count(entry.first) != 0U;
        pending.erase(pureName);
        {
            // Covers only the reading of the shared samples and is released before the user
            // callback runs, so a slow callback does not hold up the notification handlers.
            std::lock_guard<std::mutex> lock(hzMutex_);
            const auto window = intervals_.find(entry.first);
            const auto recv = lastRecvTimes_.find(entry.first);
            if (window != intervals_.end() && !window->second.empty() && recv != lastRecvTimes_.end()) {
                auto& calc = lastCalcTimes_[entry.first];
                // Equal times mean nothing has arrived since the last computation. The entry then
                // goes out with its initial figures instead of repeating an old rate.
                if (calc != recv->second) {
                    HzStatistics::Compute(window->second, info.rate_, info.minDelta_, info.maxDelta_,
                                          info.stdDev_, info.window_);
                    calc = recv->second;
                }
            }
        }
        results.hzInfos_.push_back(std::move(info));
    }
    for (const auto& name : pending) {
        FieldHzInfo info;
        info.name_ = name;
        info.uuid_ = "unknown";
        info.isSubscribed_ = false;
        info.isSubCreated_ = true;
        results.hzInfos_.push_back(std::move(info));
    }
    results.type_ = SampleHzType::HZ_RESULT;
    CallUserCallback(std::move(results));
}

bool TixFieldHzImpl::IsAllQueried() const {
    for (const auto& name : fieldList_) {
        bool found = false;
        for (const auto& entry : prepareSubFieldList_) {
            String pureName;
            String uuid;
            TixCommon::GetNameAndUuid(entry.first, pureName, uuid);
            if (pureName == name) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Failed keys are always among the prepared ones, so equal sizes mean all of them failed. If two
// names are requested and the only one found has failed, the sizes match at 1, but IsAllQueried is
// false and the loop goes on waiting for the other.
bool TixFieldHzImpl::CheckFieldCreateState() const {
    return !prepareSubFieldList_.empty() && createFailedFields_.size() == prepareSubFieldList_.size() &&
           IsAllQueried();
}

bool TixFieldHzImpl::IsCreated(const std::string& key) const {
    return createdFields_.count(key) != 0U;
}

// Called from within Start's loop, on its thread, so a slow callback delays the next cycle. An
// unset callback is skipped.
void TixFieldHzImpl::CallUserCallback(SampleHzInfo&& info) const {
    if (userCallback_) {
        userCallback_(std::move(info));
    }
}

double TixFieldHzImpl::GetMeanTimes(const std::deque<std::uint64_t>& intervals) const {
    return HzStatistics::Mean(intervals);
}

double TixFieldHzImpl::GetStdDevTimes(double mean, const std::deque<std::uint64_t>& intervals) const {
    return HzStatistics::StdDev(mean, intervals);
}

TixFieldHz::TixFieldHz() : impl_(std::make_shared<TixFieldHzImpl>()) {}

std::int32_t TixFieldHz::Init(const std::vector<String>& fields, const HzOptions& options,
                              const HzCallback& callback) {
    return impl_->Init(fields, options, callback);
}

// Does not return while the measurement runs, so Stop has to come from another thread or from the
// user callback.
void TixFieldHz::Start() {
    impl_->Start();
}

void TixFieldHz::Stop() {
    impl_->Stop();
}

}  // namespace tixfield
}  // namespace tix
