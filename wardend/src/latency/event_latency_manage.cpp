/*
 * Sends latency mode switches to the applications and keeps what they report back, per event key
 * and separately for DDS and SOME/IP. A switch first creates an acknowledgement entry; later
 * acknowledgements fill it, and a status query checks it against the event registry before
 * answering. Measured results take a second path: they are queued per application and summarised
 * over a time window on request. The acknowledgement maps are guarded by modeMutex and the result
 * maps by resultMutex, and the private helpers that touch them rely on the caller holding the
 * lock.
 */
#include "latency/event_latency_manage.h"

#include <time.h>

#include <algorithm>

#include "logging/wrdn_log.h"
#include "registry/event_info_manage.h"
#include "registry/registry_keys.h"
#include "service/wardend_app_skeleton.h"

namespace tix {
namespace wardend {

namespace {

// Storing and looking up both build their keys here, so they agree on the fields that count. The
// event id is left out, as it plays no part for DDS.
TixWardendDDSEventIndex DdsKeyOf(const LatencyIndex& index) {
    return TixWardendDDSEventIndex(index.serviceId, index.instanceId, index.networkSegment, index.topicName,
                                   index.domainId);
}

// Topic name and domain id are left out: two indexes that differ only in those share one SOME/IP
// entry.
TixWardendSOMEIPIndex SomeipKeyOf(const LatencyIndex& index) {
    return MakeSomeipKey(index.serviceId, index.instanceId, index.networkSegment, index.eventId);
}

// Does nothing without a service or its event, which is also the case the resend handler meets
// after the service has been released. The result of Send is dropped, so a failed send goes
// unnoticed by the callers.
void SendSwitch(const std::shared_ptr<WardendAppSkeleton>& appSkeleton, const LatencySwitch& latencySwitch) {
    if (appSkeleton != nullptr && appSkeleton->LatencySwitchEvent != nullptr) {
        (void)appSkeleton->LatencySwitchEvent->Send(latencySwitch);
    }
}

}  // namespace

EventLatencyManage& EventLatencyManage::GetInstance() {
    static EventLatencyManage instance;
    return instance;
}

// The order matters: RecvLatencyNotify drops an acknowledgement that has no entry, so the entry
// must exist before the switch goes out and an application can answer. The return value is SUCCESS
// even when nothing could be sent.
ReturnCode EventLatencyManage::SwitchLatencyMode(const std::shared_ptr<WardendAppSkeleton>& appSkeleton,
                                                 const LatencySwitch& latencySwitch) {
    AddIndexModeInfo(latencySwitch);
    RegisterLatencyHandler(appSkeleton, latencySwitch);
    SendSwitch(appSkeleton, latencySwitch);
    return ReturnCode::SUCCESS;
}

// emplace leaves an existing entry alone, so switching an event again keeps the modes acknowledged
// so far. The requested mode is not stored; an entry changes its modes only through
// acknowledgements.
void EventLatencyManage::AddIndexModeInfo(const LatencySwitch& latencySwitch) {
    std::lock_guard<std::mutex> lock(modeMutex);
    const LatencyIndex& index = latencySwitch.latencyIndex;
    for (DriverType type : index.driverTypes) {
        if (type == DriverType::DDS) {
            (void)ddsAckInfos.emplace(DdsKeyOf(index), AckStoreInfo());
        } else {
            (void)someipAckInfos.emplace(SomeipKeyOf(index), AckStoreInfo());
        }
    }
}

void EventLatencyManage::RegisterLatencyHandler(const std::shared_ptr<WardendAppSkeleton>& appSkeleton,
                                                const LatencySwitch& latencySwitch) const {
    if (latencySwitch.latencyIndex.driverTypes.empty()) {
        return;
    }
    // The handler outlives no service: once the daemon has released the
    // application service, a late registration sends nothing.
    std::weak_ptr<WardendAppSkeleton> weak = appSkeleton;
    // Copied because the handler can run after this call has returned, when the referenced switch
    // may be gone.
    const LatencyMode mode = latencySwitch.latencyMode;
    LatencyHandler handler = [weak, mode](const EventAllDriverIndex& driverIndex) {
        LatencySwitch resend;
        resend.latencyMode = mode;
        resend.latencyIndex.driverTypes = driverIndex.driverTypes;
        // Both keys fill the one index. With both types listed, topic name and domain come from
        // the DDS key and the event id from the SOME/IP key, while the three shared fields hold
        // the values of the type listed last.
        for (DriverType type : driverIndex.driverTypes) {
            if (type == DriverType::DDS) {
                resend.latencyIndex.serviceId = driverIndex.ddsIndex.serviceId;
                resend.latencyIndex.instanceId = driverIndex.ddsIndex.instanceId;
                resend.latencyIndex.networkSegment = driverIndex.ddsIndex.networkSegment;
                resend.latencyIndex.topicName = driverIndex.ddsIndex.topicName;
                resend.latencyIndex.domainId = driverIndex.ddsIndex.domainId;
            } else {
                resend.latencyIndex.serviceId = driverIndex.someipIndex.serviceId;
                resend.latencyIndex.instanceId = driverIndex.someipIndex.instanceId;
                resend.latencyIndex.networkSegment = driverIndex.someipIndex.networkSegment;
                resend.latencyIndex.eventId = driverIndex.someipIndex.id;
            }
        }
        // lock() keeps the service alive for the duration of the send, or gives null once it is
        // gone.
        SendSwitch(weak.lock(), resend);
    };
    EventInfoManage::GetInstance().RegisterLatencyHandler(handler, latencySwitch);
}

void EventLatencyManage::RecvLatencyNotify(const LatencyInfo& info) {
    std::lock_guard<std::mutex> lock(modeMutex);
    const LatencyIndex& index = info.latencyIndex;
    WrdnLog::Info() << "Wardend receive app latency ack info, service id " << index.serviceId
                    << " instanceId " << index.instanceId << " topicName " << index.topicName << " eventId "
                    << index.eventId << " networkSegment " << index.networkSegment;
    // Only events that were switched before have an entry; acknowledgements for others are logged
    // above and then ignored.
    for (DriverType type : index.driverTypes) {
        if (type == DriverType::DDS) {
            auto it = ddsAckInfos.find(DdsKeyOf(index));
            if (it != ddsAckInfos.end()) {
                AddLatencyModeMap(it->second, info);
            }
        } else {
            auto it = someipAckInfos.find(SomeipKeyOf(index));
            if (it != someipAckInfos.end()) {
                AddLatencyModeMap(it->second, info);
            }
        }
    }
}

// An event has one publisher, where the latest acknowledgement wins, but a mode for each
// subscriber by application name. The two flags are tested independently, so an application that
// both publishes and subscribes updates both.
void EventLatencyManage::AddLatencyModeMap(AckStoreInfo& entry, const LatencyInfo& info) const {
    if (info.ackInfo.isPub) {
        if (entry.pubName != info.appName) {
            WrdnLog::Warn() << "Wardend has new duplicate pub, older pub name is " << entry.pubName
                            << ", will be replace to be " << info.appName;
        }
        entry.pubName = info.appName;
        entry.pubMode = info.ackInfo.latencyMode;
    }
    if (info.ackInfo.isSub) {
        entry.subModes[info.appName] = info.ackInfo.latencyMode;
    }
}

void EventLatencyManage::StoreLatencyResult(const LatencyInfo& info) {
    std::lock_guard<std::mutex> lock(resultMutex);
    WrdnLog::Verbose() << "Receive latency result of applicationName" << info.appName;
    // Unlike acknowledgements, results need no earlier switch: Record creates the queue on first
    // use.
    for (DriverType type : info.latencyIndex.driverTypes) {
        if (type == DriverType::DDS) {
            RecordDDSLatencyInfo(info);
        } else if (type == DriverType::SOMEIP) {
            RecordSOMEIPLatencyInfo(info);
        }
    }
}

namespace {

// Puts the newest result at the front and, once the queue is full, drops the oldest from the back:
// with 3601 stored, one goes and one comes, so the size stays at 3601. The caller holds
// resultMutex while it reads the time, so with a monotonic clock the receive times never increase
// from front to back. AddApplicationLatencyInfo depends on that order.
template <typename Key>
void Record(std::map<Key, std::map<String, std::deque<LatencyStoreInfo>>>& results, const Key& key,
            const LatencyInfo& info, std::uint64_t now) {
    LatencyStoreInfo item;
    item.latencyResult = info.resultInfo.latencyResult;
    item.receiveTime = now;
    std::deque<LatencyStoreInfo>& queue = results[key][info.appName];
    if (queue.size() >= EventLatencyManage::kMaxResults) {
        queue.pop_back();
    }
    queue.push_front(item);
}

}  // namespace

void EventLatencyManage::RecordDDSLatencyInfo(const LatencyInfo& info) {
    Record(ddsLatencyResults, DdsKeyOf(info.latencyIndex), info, RecordQueryTime());
}

void EventLatencyManage::RecordSOMEIPLatencyInfo(const LatencyInfo& info) {
    Record(someipLatencyResults, SomeipKeyOf(info.latencyIndex), info, RecordQueryTime());
}

std::map<String, LatencyResult> EventLatencyManage::QueryLatencyResult(const LatencyQueryInfo& query) {
    const std::uint64_t now = RecordQueryTime();
    std::lock_guard<std::mutex> lock(resultMutex);
    std::map<String, LatencyResult> answer;
    // An application that reported over both bindings is answered from the type listed first; the
    // figures of the two are not merged.
    for (DriverType type : query.latencyIndex.driverTypes) {
        std::map<String, LatencyResult> part;
        if (type == DriverType::DDS) {
            auto it = ddsLatencyResults.find(DdsKeyOf(query.latencyIndex));
            if (it == ddsLatencyResults.end()) {
                continue;
            }
            part = AddApplicationLatencyInfo(it->second, now, query.windowSize);
        } else {
            auto it = someipLatencyResults.find(SomeipKeyOf(query.latencyIndex));
            if (it == someipLatencyResults.end()) {
                continue;
            }
            part = AddApplicationLatencyInfo(it->second, now, query.windowSize);
        }
        answer.insert(part.begin(), part.end());  // the first binding wins
    }
    return answer;
}

std::map<String, LatencyResult> EventLatencyManage::AddApplicationLatencyInfo(
    const std::map<String, std::deque<LatencyStoreInfo>>& apps, std::uint64_t now,
    std::uint16_t windowSize) const {
    std::map<String, LatencyResult> answer;
    // The window is given in seconds and the receive times are in milliseconds, so a size of 2
    // becomes 2000.
    const std::uint64_t window = static_cast<std::uint64_t>(windowSize) * 1000U;
    for (const auto& app : apps) {
        // Up to 3601 application-supplied u64 averages: summed wide so the
        // mean cannot wrap.
        unsigned __int128 sum = 0U;
        std::uint64_t count = 0U;
        LatencyResult result;
        for (const LatencyStoreInfo& item : app.second) {
            // The queue runs from newest to oldest, so the first item outside the window ends the
            // search. With a window of 2000 ms, an age of 1999 counts and 2000 does not; a window
            // of 0 admits nothing.
            if (!(now - item.receiveTime < window)) {
                break;
            }
            const LatencyResult& r = item.latencyResult;
            // Seeding from the first item keeps the initial values of result out of the
            // comparison; a starting minimum of 0 would otherwise win every time.
            if (count == 0U) {
                result.max = r.max;
                result.min = r.min;
            } else {
                result.max = std::max(result.max, r.max);
                result.min = std::min(result.min, r.min);
            }
            sum += r.average;
            ++count;
        }
        // An application without results in the window is left out of the answer, which also keeps
        // the division below from dividing by zero.
        if (count == 0U) {
            continue;
        }
        // This is the plain mean of the reported averages, rounded down: 10 and 15 give 12. A mean
        // cannot exceed the largest input, so it fits 64 bits again.
        result.average = static_cast<std::uint64_t>(sum / count);
        answer.emplace(app.first, result);
    }
    return answer;
}

LatencyStatus EventLatencyManage::QueryLatencyStatus(const LatencyIndex& latencyIndex) {
    WrdnLog::Info() << "Query latency mode status, serviceId " << latencyIndex.serviceId << " instanceId "
                    << latencyIndex.instanceId << "topicName is " << latencyIndex.topicName << " eventId is "
                    << latencyIndex.eventId;
    // The registry is queried with this lock held. The mutex is not recursive, so a call from
    // there back into a method that takes it would deadlock.
    std::lock_guard<std::mutex> lock(modeMutex);
    LatencyStatus status;
    for (DriverType type : latencyIndex.driverTypes) {
        if (type == DriverType::DDS) {
            AddDDSStatusResult(status, DdsKeyOf(latencyIndex));
        } else {
            AddSOMEIPStatusResult(status, SomeipKeyOf(latencyIndex));
        }
    }
    return status;
}

void EventLatencyManage::AddDDSStatusResult(LatencyStatus& status, const TixWardendDDSEventIndex& key) {
    AddStatusResult(status, ddsAckInfos.find(key), ddsAckInfos.end(),
                    EventInfoManage::GetInstance().QueryDDSInfo(key));
}

void EventLatencyManage::AddSOMEIPStatusResult(LatencyStatus& status, TixWardendSOMEIPIndex key) {
    AddStatusResult(status, someipAckInfos.find(key), someipAckInfos.end(),
                    EventInfoManage::GetInstance().QuerySOMEIPInfo(key));
}

template <typename AckIt>
void EventLatencyManage::AddStatusResult(LatencyStatus& status, AckIt ack, AckIt none,
                                         const std::vector<EventInfoWithPubSub>& events) {
    // Only the first registered event is consulted. An entry whose event is no longer registered
    // is reported as it stands, without filtering.
    if (ack != none) {
        if (!events.empty()) {
            FilterNotExistNode(events.front(), ack->second);
        }
        AddLatencyStatus(status, ack->second);
    } else if (!events.empty()) {
        AddDefaultStatus(status, events.front());
    }
}

// Changes the stored entry and not a copy, so what is dropped here stays dropped until a new
// acknowledgement arrives. With B and C acknowledged but A and B registered, only B remains; A is
// not added, since it has not answered.
void EventLatencyManage::FilterNotExistNode(const EventInfoWithPubSub& event, AckStoreInfo& ack) const {
    if (event.pub != ack.pubName) {
        WrdnLog::Warn() << "Wardend has new duplicate pub, older pub name is " << ack.pubName
                        << ", will be replace to be " << event.pub;
        ack.pubName = event.pub;
    }
    for (auto it = ack.subModes.begin(); it != ack.subModes.end();) {
        if (std::find(event.subs.begin(), event.subs.end(), it->first) == event.subs.end()) {
            WrdnLog::Info() << "Sub " << it->first << " is not find in wardend, erase latency status info";
            // erase returns the next element, so the iterator advances by itself only when nothing
            // was removed.
            it = ack.subModes.erase(it);
        } else {
            ++it;
        }
    }
}

void EventLatencyManage::AddLatencyStatus(LatencyStatus& status, const AckStoreInfo& ack) const {
    // The name is empty while no publisher is known, and a blank entry must not reach the answer.
    // After a switch that nobody acknowledged, the filter has filled in the registered publisher,
    // which then shows as LATENCY_OFF, the initial mode.
    if (!ack.pubName.empty()) {
        (void)status.pubStatus.emplace(ack.pubName, ack.pubMode);
    }
    for (const auto& sub : ack.subModes) {
        (void)status.subStatus.emplace(sub.first, sub.second);
    }
}

// Covers an event that is registered but was never switched: its publisher and subscribers are all
// reported as off.
void EventLatencyManage::AddDefaultStatus(LatencyStatus& status, const EventInfoWithPubSub& event) const {
    (void)status.pubStatus.emplace(event.pub, LatencyMode::LATENCY_OFF);
    for (const auto& sub : event.subs) {
        (void)status.subStatus.emplace(sub, LatencyMode::LATENCY_OFF);
    }
}

std::uint64_t EventLatencyManage::RecordQueryTime() const {
    if (clockForTest_) {
        return clockForTest_();
    }
    struct timespec ts {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. The monotonic clock
    // keeps the ages of results correct when the system time is changed.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000U;
}

// Passing an empty function returns to the monotonic clock, because RecordQueryTime tests the
// function before calling it.
void EventLatencyManage::SetClockForTest(std::function<std::uint64_t()> clock) {
    std::lock_guard<std::mutex> results(resultMutex);
    clockForTest_ = std::move(clock);
}

// No other method here holds both locks at once, so this order cannot clash with another one; a
// new method that needs both must take resultMutex first. Handlers already given to
// EventInfoManage are not withdrawn.
void EventLatencyManage::ResetForTest() {
    std::lock_guard<std::mutex> results(resultMutex);
    std::lock_guard<std::mutex> modes(modeMutex);
    ddsLatencyResults.clear();
    someipLatencyResults.clear();
    ddsAckInfos.clear();
    someipAckInfos.clear();
    clockForTest_ = nullptr;
}

}  // namespace wardend
}  // namespace tix
