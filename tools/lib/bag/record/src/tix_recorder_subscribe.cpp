// Subscription management: the subscribe thread, the runtime configuration
// of each event, its subscription and its end.
#include <algorithm>
#include <chrono>
#include <thread>

#include "tix/com/node_handle.h"
#include "tix/tixbag/tix_recorder.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace w = tix::wardend;

namespace {

// Runs the subscribe thread and manages each subscription from discovery to shutdown. Every pass
// of Subscribe refreshes the event list and the type data, then sends each key that is due through
// SubscribeEvent and DoSubscribe, which registers its configuration, creates the subscriber and
// stores it through HandleSub. The state in subscribeTypes_ ties this to the receive path: samples
// are taken only while a key is ACCEPTING, the receive path sets LIMIT_REACHED, and the
// UnSubscribe methods turn that into UNSUBSCRIBED and shut the subscriber down. When nothing
// requested can be recorded, the failure checks disable the whole recorder.
constexpr std::uint32_t kSubscribePassMs = 1000U;
constexpr std::uint8_t kNoE2E = 0xFFU;
std::atomic<std::uint32_t> g_subscribePassMs{0U};

// One mbuf transport among several is enough to take the raw data path.
bool IsRawData(const w::DDSEventInfo& dds) {
    return std::find(dds.transportQos.begin(), dds.transportQos.end(), w::TransportQos::DSHM_MBUF) !=
           dds.transportQos.end();
}

// The profile value 0xFF stands for no protection; any other value makes the handler check the
// status of each sample.
bool Protected(const w::E2EConfigInfo& e2e) {
    return static_cast<std::uint8_t>(e2e.e2eProfile) != kNoE2E;
}

// A key belongs to a name as typed: its pure name is the name, or the name
// without the qualifier the registration added.
bool KeyOfName(const String& key, const String& name) {
    String pureName;
    String uuid;
    TixCommon::GetNameAndUuid(key, pureName, uuid);
    if (pureName == name) {
        return true;
    }
    String suffix;
    return TixCommon::GetSubEventName(pureName, suffix) == name;
}

// The fields both bindings' event indexes share.
template <typename Index, typename Info>
Index EventIndexOf(const Info& info, tixtools::utils::NetProcess& net) {
    Index index;
    index.serviceId = info.serviceId;
    index.instanceId = info.instanceId;
    index.networkSegment = net.TransToNetSegment(info.networkIP, info.subnetMask);
    return index;
}

}  // namespace

// Read once per pass, so a pause already under way keeps its old length. A value of 0 brings back
// the default of 1000 ms.
void TixRecorder::SetSubscribePassForTest(std::uint32_t milliseconds) {
    g_subscribePassMs.store(milliseconds);
}

void TixRecorder::Subscribe() {
    while (Enabled()) {
        GetEventList();
        // The set drops names given twice, so each is looked up once per pass.
        std::set<String> names(options_.events.begin(), options_.events.end());
        for (const auto& name : names) {
            // A refused or late answer is no verdict: the name is looked
            // for again next pass.
            if (passWhole_ && !IsQueried(name) && !warnedEvents_[name]) {
                TixLog::Warn() << "Unknown event or mergerd size is incorrect.[eventName=" << name << "]";
                // Later passes look for the name again, but this mark keeps them from logging and
                // reporting it a second time.
                warnedEvents_[name] = true;
                Report(RecorderType::UNKNOWN_EVENT, name);
            }
        }
        GetAllDataType();
        GetDataTypeRefList();
        std::vector<String> keys;
        {
            // The list is copied so that the mutex is free while subscriptions are made;
            // CheckLimit needs it on the receive path.
            std::lock_guard<std::mutex> lock(eventListMutex_);
            keys = eventList_;
        }
        for (const auto& key : keys) {
            // Tested for each key because a failed subscription can disable the recorder in the
            // middle of the list.
            if (!Enabled()) {
                break;
            }
            if (ShouldSubscribe(key)) {
                SubscribeEvent(key);
            }
        }
        // SubscribeEvent reads these records, so they go only after the loop. Clearing alone would
        // keep the capacity allocated through the pause.
        passRecords_.clear();
        passRecords_.shrink_to_fit();
        // Checks the disk on every second pass: the reset to 0 becomes 1 below, the next pass
        // makes it 2, and the one after that checks again.
        if (diskCheckCount_ == 2U) {
            diskCheckCount_ = 0U;
            if (!CheckDisk()) {
                TixLog::Error() << "Free disk is not enough.";
            }
        }
        ++diskCheckCount_;
        // The pause ends early when the write thread has ended.
        const std::uint32_t pass = g_subscribePassMs.load();
        const std::uint32_t passMs = pass != 0U ? pass : kSubscribePassMs;
        // A recorder disabled during this pass leaves at once and does not wait out the pause.
        if (Enabled()) {
            Pause(passMs);
        }
    }
}

// Goes on only when exactly one record matches the key. No match and several matches are treated
// alike: warned about once, and only if the pass was whole.
void TixRecorder::SubscribeEvent(const String& key) {
    String name;
    String uuid;
    TixCommon::GetNameAndUuid(key, name, uuid);
    const CommonFilter filter(uuid, options_.ip, options_.domainId);
    std::vector<w::EventInfoWithPubSub> records;
    TixCommon::SelectEventInfo(passRecords_, filter, name, records);
    if (records.size() == 1U) {
        TixLog::Info() << "Get event info from wardend.[eventName=" << key << "]";
        if (IsRepeatedEvent(records.front(), key)) {
            TixLog::Warn() << "Event is Subscribed already!";
            return;
        }
        DoSubscribe(key, records);
        return;
    }
    if (passWhole_ && !warnedEvents_[key]) {
        TixLog::Warn() << "Unknown event or mergerd size is incorrect.[eventName=" << key << "]";
        warnedEvents_[key] = true;
        Report(RecorderType::UNKNOWN_EVENT, key);
    }
}

// Needs both membership in subscribedEvents_ and the ACCEPTING state. DoSubscribe marks a key
// ACCEPTING while it is still trying, so the state alone would count a subscription that may yet
// fail.
bool TixRecorder::AnySubscriptionActive() const {
    std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
    for (const auto& key : subscribedEvents_) {
        const auto state = subscribeTypes_.find(key);
        if (state != subscribeTypes_.end() && state->second == SubscribeType::ACCEPTING) {
            return true;
        }
    }
    return false;
}

// Stops the recorder when every requested name has failed and nothing is being recorded. When
// recording everything, or without requested names, it does nothing, since a later pass may still
// find events.
void TixRecorder::CheckAllRequestedFailed() {
    if (options_.recordAll || requestedEvents_.empty() || AnySubscriptionActive()) {
        return;
    }
    // Every requested name must have failed at least once: a name with two
    // failing publishers does not stand for another name.
    for (const auto& name : requestedEvents_) {
        // Failures are stored by key and requests by name, hence KeyOfName. With names A and B
        // requested and two keys of A failed, B has no match and the recording goes on.
        const bool failed = std::any_of(failedEvents_.begin(), failedEvents_.end(),
                                        [&name](const String& key) { return KeyOfName(key, name); });
        if (!failed) {
            return;
        }
    }
    TixLog::Warn() << "All event record failed! Stop.";
    Disable();
}

void TixRecorder::DoSubscribe(const String& key, const std::vector<w::EventInfoWithPubSub>& records) {
    // Held until the method returns, so no other holder of this mutex can change the configuration
    // between its registration and the subscribe call.
    std::lock_guard<std::mutex> configLock(TixCommon::modifyConfigMutex_);
    bool ok = false;
    bool hasDds = false;
    bool hasSomeip = false;
    std::tie(ok, hasDds, hasSomeip) = RegistConfig(key, records);
    // Reached for a key that has only SOMEIP after an earlier SOMEIP failure. The recorder stops
    // here only if DDS has failed too and no subscription is active.
    if (!ok) {
        someipSubFailed_ = true;
        if (ddsSubFailed_) {
            if (!AnySubscriptionActive()) {
                TixLog::Warn() << "DDS and SOMEIP record all failed! Stop.";
                Disable();
            } else {
                TixLog::Warn() << "DDS and SOMEIP record failed, the subscribed events are still recorded.";
            }
        }
        return;
    }
    bool raw = false;
    bool e2e = false;
    {
        std::shared_lock<std::shared_mutex> lock(keyInfoMutex_);
        const auto info = eventInfos_.find(key);
        if (info != eventInfos_.end()) {
            raw = hasDds && IsRawData(info->second.ddsEventInfo);
            e2e = (hasDds && Protected(info->second.ddsEventInfo.e2eConfig)) ||
                  (hasSomeip && Protected(info->second.someipEventInfo.e2eConfig));
        }
    }
    // Accepting before the subscription goes live: a publisher that waits for
    // its first subscriber sends before the subscribe call has returned.
    bool hadState = false;
    // Remembered together with hadState so that a failed attempt can put back exactly what was
    // there.
    SubscribeType before = SubscribeType::UNSUBSCRIBED;
    {
        std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
        const auto state = subscribeTypes_.find(key);
        if (state != subscribeTypes_.end()) {
            hadState = true;
            before = state->second;
        }
        subscribeTypes_[key] = SubscribeType::ACCEPTING;
    }
    SubscriberPair pair = raw ? SubscribeDdsRawDataEvent(key, e2e) : SubscribeCommonEvent(key, e2e);
    // A key that also has SOMEIP needs the application to be initialised as well, even though its
    // configuration was registered for DDS. The state is asked only of a valid subscriber.
    const bool success =
        static_cast<bool>(pair.first) && (!hasSomeip || pair.first.GetSomeipAppInitState() == 0);
    if (success) {
        DealWithSubscribedEvent(key, records.front(), hasDds, hasSomeip);
        HandleSub(key, std::move(pair));
        return;
    }
    {
        // Without this the key would stay ACCEPTING with no subscriber behind it. A key that had
        // no entry loses it again, so UnSubscribeAll does not pick it up.
        std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
        if (hadState) {
            subscribeTypes_[key] = before;
        } else {
            subscribeTypes_.erase(key);
        }
    }
    TixLog::Warn() << "Create sub failed! " << key;
    failedEvents_.insert(key);
    // Each binding reports its first failure only; the flags that PrintInfo sets suppress the
    // later ones.
    if (hasDds && !ddsSubFailed_) {
        PrintInfo(w::DriverType::DDS, key);
    } else if (hasSomeip && !someipSubFailed_) {
        PrintInfo(w::DriverType::SOMEIP, key);
    }
    CheckAllRequestedFailed();
    // The subscriber is shut down before the thread group its handler was given is released, the
    // same order as in UnSubscribeEvent.
    pair.first.Shutdown();
    if (pair.second) {
        pair.second->Release();
    }
}

// Registers the key on one binding, DDS when the record has both, and returns success, hasDds and
// hasSomeip. Success is false only when SOMEIP is the sole binding and has failed before.
std::tuple<bool, bool, bool> TixRecorder::RegistConfig(const String& key,
                                                       const std::vector<w::EventInfoWithPubSub>& records) {
    const w::EventRegisterInfo registration = records.front().eventRegisterInfo;
    const auto& map = registration.driverEventInfo;
    const auto dds = map.find(w::DriverType::DDS);
    const auto someip = map.find(w::DriverType::SOMEIP);
    const bool hasDds = dds != map.end();
    const bool hasSomeip = someip != map.end();
    Helper::RegisterOptions options;
    options.eventName = key;
    options.instancePrefix = "/tixbag/record/";
    options.ddsNet = options_.ddsNet;
    options.someipNet = options_.someipNet;
    options.registerType = 3U;
    // What the writer needs of the key, from the binding it is subscribed on.
    const auto keepKeyInfo = [this, &key, &registration](const auto& info, w::DriverType driver,
                                                         const char* driverName) {
        {
            // The three entries change under one exclusive lock, so the receive path never sees a
            // data type without its driver type. They are stored before the subscription exists,
            // so the first sample already finds them.
            std::unique_lock<std::shared_mutex> lock(keyInfoMutex_);
            eventInfos_[key] = info;
            dataTypes_[key] = registration.dataType;
            driverTypes_[key] = driver;
        }
        TixLog::Info() << "Do subscribe event.[eventName=" << key << ", driverType=" << driverName << "]";
    };
    if (hasDds) {
        keepKeyInfo(dds->second, w::DriverType::DDS, "DDS");
        Helper::AddConfig(true, options, registration);
    } else if (hasSomeip) {
        if (someipSubFailed_) {
            // Refused without a new attempt, but still recorded as failed: CheckAllRequestedFailed
            // would otherwise wait for this name forever.
            failedEvents_.insert(key);
            CheckAllRequestedFailed();
            return std::make_tuple(false, hasDds, hasSomeip);
        }
        keepKeyInfo(someip->second, w::DriverType::SOMEIP, "SOMEIP");
        Helper::AddConfig(false, options, registration);
    }
    {
        std::unique_lock<std::shared_mutex> lock(keyInfoMutex_);
        serializeConfigs_[key] = registration.serializeConfig;
    }
    return std::make_tuple(true, hasDds, hasSomeip);
}

// Builds the subscriber with a thread group of its own; the pair keeps both together because they
// are also shut down together. If the mbuf adapter cannot be initialised, the pair returns without
// a valid subscriber, which DoSubscribe treats as a failure and cleans up.
TixRecorder::SubscriberPair TixRecorder::SubscribeKey(const String& key, bool e2e, bool rawData) {
    SubscriberPair pair;
    pair.second = std::make_unique<tix::com::utils::ThreadGroup>(1U, 1024U, 0U);
    (void)pair.second->Init();
    if (rawData && !TixDpAdapterHandler::Initialization()) {
        return pair;
    }
    // Never thinned by the runtime (the queue has its budget); every handler
    // takes the sample information: it tells of samples lost.
    pair.first = nodeHandle_->SubscribeEvery<tix::cm::type::RecvBuffer>(
        key, subscribeQueueSize_,
        [this, key, e2e, rawData](tix::cm::type::RecvBuffer buffer, tix::com::SampleInfo info) {
            // Such a call only tells of a loss: it must not be queued or use up a step of the skip
            // or limit counters.
            if (info.lossOnly) {
                CountLost(info.lost);
                return;
            }
            if (e2e) {
                // Only logs. A sample that fails the check is recorded like any other.
                PrintE2ECheckResult(key, info);
            }
            if (rawData) {
                SubscribeMbufCallback(key, buffer, info.lost);
            } else {
                SubscribeCallback(key, buffer, info.lost);
            }
        },
        pair.second);
    return pair;
}

TixRecorder::SubscriberPair TixRecorder::SubscribeDdsRawDataEvent(const String& key, bool e2e) {
    return SubscribeKey(key, e2e, true);
}

TixRecorder::SubscriberPair TixRecorder::SubscribeCommonEvent(const String& key, bool e2e) {
    return SubscribeKey(key, e2e, false);
}

void TixRecorder::DealWithSubscribedEvent(const String& key, const w::EventInfoWithPubSub& record, bool isDds,
                                          bool isSomeip) {
    const auto& map = record.eventRegisterInfo.driverEventInfo;
    // DDS comes first here as in RegistConfig, so the index describes the binding that was
    // registered. The emplace calls keep an index already stored for the key.
    if (isDds) {
        const auto& d = map.at(w::DriverType::DDS).ddsEventInfo;
        auto index = EventIndexOf<DDSEventIndexInfo>(d, *netProcess_);
        index.topicName = d.topicName;
        index.domainId = d.domainId;
        (void)ddsEventIndex_.emplace(key, index);
    } else if (isSomeip) {
        const auto& s = map.at(w::DriverType::SOMEIP).someipEventInfo;
        auto index = EventIndexOf<SOMEIPEventIndexInfo>(s, *netProcess_);
        index.eventId = s.eventId;
        (void)someipEventIndex_.emplace(key, index);
    }
}

// Takes over the pair; from here on subscribers_ owns the subscriber and its thread group, and
// UnSubscribeEvent finds them there.
void TixRecorder::HandleSub(const String& key, SubscriberPair&& pair) {
    {
        std::lock_guard<std::mutex> lock(subscribersMutex_);
        subscribers_[key] = std::move(pair);
    }
    subscribedEvents_.insert(key);
    {
        std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
        subscribeTypes_[key] = SubscribeType::ACCEPTING;
    }
    TixLog::Verbose() << "subscribing to [" << key << "]";
    Report(RecorderType::SUBSCRIBING, key);
}

// Sets the flag of the failed binding, and these flags stay set across keys: one DDS failure and
// one SOMEIP failure of different events are enough to reach the stop test below.
void TixRecorder::PrintInfo(w::DriverType driverType, const String& key) {
    if (driverType == w::DriverType::DDS) {
        TixLog::Warn() << "New DDS sub failed for event: " << key;
        ddsSubFailed_ = true;
        Report(RecorderType::DDS_RECORD_FAILED, key);
    } else if (driverType == w::DriverType::SOMEIP) {
        TixLog::Warn() << "New SOMEIP sub failed for event: " << key;
        someipSubFailed_ = true;
        Report(RecorderType::SOMEIP_RECORD_FAILED, key);
    }
    if (ddsSubFailed_ && someipSubFailed_) {
        // Only a recording that records nothing any more is stopped.
        if (!AnySubscriptionActive()) {
            TixLog::Warn() << "DDS and SOMEIP record all failed! Stop." << key;
            Disable();
        } else {
            TixLog::Warn() << "DDS and SOMEIP record failed, the subscribed events are still recorded."
                           << key;
        }
    }
}

// The status is the index into the table, so the texts must stay in the order of the status
// values. Seven texts cover 0 to 6; a 7 gives Unknown(7).
String TixRecorder::E2EStatusText(std::uint32_t status) {
    static const char* const kTexts[] = {"kOk",           "kRepeated",  "kWrongSequence", "kError",
                                         "kNotAvailable", "kNoNewData", "CheckDisabled"};
    if (status < sizeof kTexts / sizeof kTexts[0]) {
        return kTexts[status];
    }
    return "Unknown(" + std::to_string(status) + ")";
}

void TixRecorder::PrintE2ECheckResult(const String& key, const tix::com::SampleInfo& info) const {
    const auto status = static_cast<std::uint32_t>(info.GetE2ECheckStatus());
    if (status != 0U) {
        TixLog::Warn() << "Receive event has e2e protection error[eventName=" << key
                       << ", profileStatus=" << E2EStatusText(status) << "]";
    }
}

// Called by the write thread after each message to end the keys that CheckLimit has marked.
void TixRecorder::UnSubscribeCheck() {
    std::vector<String> keys;
    {
        std::lock_guard<std::mutex> listLock(eventListMutex_);
        std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
        for (const auto& key : eventList_) {
            const auto state = subscribeTypes_.find(key);
            if (state != subscribeTypes_.end() && state->second == SubscribeType::LIMIT_REACHED) {
                // Changed under the lock while collecting, so a later call or UnSubscribeAll does
                // not shut the same key down again.
                state->second = SubscribeType::UNSUBSCRIBED;
                keys.push_back(key);
            }
        }
    }
    // Done after both locks are released: UnSubscribeEvent sleeps, and the receive path needs
    // subscribeTypeMutex_ for every sample it prepares.
    for (const auto& key : keys) {
        UnSubscribeEvent(key);
    }
}

void TixRecorder::UnSubscribeAll() {
    TixLog::Verbose() << "Unsubscribing all events...";
    std::vector<String> keys;
    {
        std::lock_guard<std::mutex> listLock(eventListMutex_);
        std::lock_guard<std::mutex> lock(subscribeTypeMutex_);
        // Every subscription, also of a key that has left the event list.
        for (auto& state : subscribeTypes_) {
            // Keys that UnSubscribeCheck has already ended are passed over.
            if (state.second != SubscribeType::UNSUBSCRIBED) {
                state.second = SubscribeType::UNSUBSCRIBED;
                keys.push_back(state.first);
            }
        }
    }
    for (const auto& key : keys) {
        UnSubscribeEvent(key);
    }
}

void TixRecorder::UnSubscribeEvent(const String& key) {
    // This pause is paid per key, so ending 50 subscriptions takes at least half a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tix::com::Subscriber subscriber;
    tix::com::utils::ThreadGroup* group = nullptr;
    {
        std::lock_guard<std::mutex> lock(subscribersMutex_);
        const auto entry = subscribers_.find(key);
        if (entry == subscribers_.end()) {
            return;
        }
        // The entry stays in the map after the lock is released, and that is what keeps the group
        // pointer valid for the release below. Erasing entries at this point would leave it
        // dangling.
        subscriber = entry->second.first;
        group = entry->second.second.get();
    }
    TixLog::Verbose() << "Shutting down event " << key;
    subscriber.Shutdown();
    if (group != nullptr) {
        group->Release();
    }
}

}  // namespace tixbag
}  // namespace tix
