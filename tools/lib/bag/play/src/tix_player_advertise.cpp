// Checks against the daemons, publisher configuration and creation (DDS and
// SOME/IP) and the SOME/IP port preparation of the player.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tix/cm/type/com_error_domain.h"
#include "tix/com/config/dds_config.h"
#include "tix/com/config/qos.h"
#include "tix/com/config/someip_config.h"
#include "tix/com/node_handle.h"
#include "tix/tixbag/tix_player.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_helper.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tix_qos_handler.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace tixbag {

namespace w = tix::wardend;

namespace {

// Marks "no end-to-end protection" in the profile field. NoE2E() writes it and
// QueryE2EConfigInfoForAll compares against it, so the two must keep using the same value.
constexpr std::uint8_t kNoE2E = 0xFFU;
const char kInstancePrefix[] = "/tixbag/play/";
constexpr std::uint16_t kResetDomainId = 1000U;

// Cuts a recorded name at its last '[': "/a/b[7]" gives "/a/b", and "x[1][2]" gives "x[1]". A name
// without a bracket returns false and leaves pure as it was, so callers must test the result
// before using it.
bool PureNameOf(const std::string& name, std::string& pure) {
    const auto bracket = name.rfind('[');
    if (bracket == std::string::npos) {
        return false;
    }
    pure = name.substr(0, bracket);
    return true;
}

// The daemon serves a method so many times a window (one second): a refused
// question is asked again after a pause, for a few windows at most per
// daemon and look-up.
constexpr std::chrono::milliseconds kRefusedPause{50};
// With a pause of 50 ms this allows about 60 repeated questions, fewer when the calls themselves
// take time. The deadline is made once for each daemon, not for each attempt.
constexpr std::chrono::milliseconds kRefusedBound{3000};

// The answer used whenever no protection data can be had: no client manager, no reply, or a reply
// without driver entries. Callers tell it from real data by the profile alone.
w::E2EConfigInfo NoE2E() {
    w::E2EConfigInfo none;
    none.e2eProfile = static_cast<w::E2EProfile>(kNoE2E);
    none.dataIdMode = static_cast<w::E2EDataIDMode>(3);
    return none;
}

}  // namespace

// ---- daemon checks ----

bool TixPlayer::CheckService(const std::vector<const Connection*>& connections) {
    // A null client manager gives an empty list and so takes the same path as a manager that knows
    // no daemon.
    const auto proxies = clientManager_ ? clientManager_->GetCurrentProxyList()
                                        : tixtools::common::ToolsCommonClientManager::ProxyList{};
    if (proxies.empty()) {
        Report(PlayerPrintType::NO_WARDEND);
        return true;
    }
    TixLog::Verbose() << "Start to query ALL.";
    auto list = TixCommon::GatherEventInfo(proxies, "ALL");
    // The answers of the daemons are merged in place before the comparison, so CheckEvent works on
    // the merged list and not on one list for each daemon.
    TixCommon::MergeEventInfo(list);
    return CheckEvent(connections, list);
}

// Splits by driver: SOME/IP connections go to second, all others to first, each keeping its input
// order. AdvertiseEvents takes the two groups apart because SOME/IP needs its ports prepared
// first. The pointers are passed on as they are, so the connections must outlive the result.
std::pair<std::vector<const Connection*>, std::vector<const Connection*>> TixPlayer::DevideConnections(
    const std::vector<const Connection*>& connections) const {
    std::pair<std::vector<const Connection*>, std::vector<const Connection*>> out;
    for (const auto* c : connections) {
        (c->driverType == w::DriverType::SOMEIP ? out.second : out.first).push_back(c);
    }
    return out;
}

// Compares each connection that is not skipped with each event the daemons know. Matches collect
// by event name in a set, so an event found several times is reported once. The return value is
// true when that set is empty, meaning no conflict.
bool TixPlayer::CheckEvent(const std::vector<const Connection*>& connections,
                           const std::vector<w::EventInfoWithPubSub>& eventInfos) {
    for (const auto* c : connections) {
        if (std::find(options_.skipEvents.begin(), options_.skipEvents.end(), c->event) !=
            options_.skipEvents.end()) {
            continue;
        }
        const bool someip = c->driverType == w::DriverType::SOMEIP;
        TixLog::Verbose() << (someip ? "The target event is SOMEIP." : "The target event is DDS.");
        for (const auto& info : eventInfos) {
            // The driver of the connection picks the comparison. Both checks return false for a
            // force-played event, which is how such an event gets past this test even with a live
            // publisher.
            if (someip ? CheckSOMEIPEvent(*c, info) : CheckDDSEvent(*c, info)) {
                existingEvents_.insert(c->event);
            }
        }
    }
    if (existingEvents_.empty()) {
        return true;
    }
    PlayerEchoInfo echo;
    echo.existingEvents = existingEvents_;
    Report(PlayerPrintType::EXISTING_EVENTS, echo);
    return false;
}

// A conflict needs the same service, instance, topic, domain and network segment, and also a
// publisher that is online. Addresses are compared by segment and not literally, so two hosts in
// one subnet still count as the same network.
bool TixPlayer::CheckDDSEvent(const Connection& connection, const w::EventInfoWithPubSub& info) const {
    const auto& parts = info.eventRegisterInfo.driverEventInfo;
    // Only the first driver entry is looked at here, so an event whose first entry is another
    // driver is no DDS match. The SOME/IP check searches all entries instead.
    if (parts.empty() || parts.begin()->first != w::DriverType::DDS) {
        return false;
    }
    const auto& r = parts.begin()->second.ddsEventInfo;
    const auto& d = connection.eventInfo.ddsEventInfo;
    if (r.serviceId != d.serviceId || r.instanceId != d.instanceId || r.topicName != d.topicName ||
        r.domainId != d.domainId ||
        netProcess_->TransToNetSegment(r.networkIP, r.subnetMask) !=
            netProcess_->TransToNetSegment(d.networkIP, d.subnetMask)) {
        return false;
    }
    // An event known only through its subscribers is no conflict: without a listed and online
    // publisher nothing else is sending it.
    if (info.pub.empty() || !info.isPubOnline) {
        return false;
    }
    if (IsForcePlayed(connection.event)) {
        TixLog::Verbose() << "Service will be ignored[serviceId=" << d.serviceId
                          << ", instanceId=" << d.instanceId << ", eventName=" << connection.event << "]";
        return false;
    }
    TixLog::Verbose() << "DDS event is existing.";
    return true;
}

// Matches on service, instance, event id and network segment. SOME/IP has no topic or domain to
// compare, so the event id takes their place.
bool TixPlayer::CheckSOMEIPEvent(const Connection& connection, const w::EventInfoWithPubSub& info) const {
    const auto& parts = info.eventRegisterInfo.driverEventInfo;
    const auto part = parts.find(w::DriverType::SOMEIP);
    if (part == parts.end()) {
        return false;
    }
    const auto& r = part->second.someipEventInfo;
    const auto& s = connection.eventInfo.someipEventInfo;
    if (r.serviceId != s.serviceId || r.instanceId != s.instanceId || r.eventId != s.eventId ||
        netProcess_->TransToNetSegment(r.networkIP, r.subnetMask) !=
            netProcess_->TransToNetSegment(s.networkIP, s.subnetMask)) {
        return false;
    }
    // This differs from the DDS rule. An empty publisher list still counts as existing here, and
    // only a listed publisher that is offline clears the event. With the same empty list
    // CheckDDSEvent returns false.
    if (!info.pub.empty() && !info.isPubOnline) {
        return false;
    }
    if (IsForcePlayed(connection.event)) {
        // The at() call in this message cannot throw, because IsForcePlayed has just found the
        // same key.
        TixLog::Verbose() << "Service will be ignored[serviceId=" << s.serviceId
                          << ", instanceId=" << s.instanceId
                          << ", ip=" << options_.forcePlayEvents.at(connection.event) << "]";
        return false;
    }
    TixLog::Verbose() << "SOMEIP event is existing.";
    return true;
}

// The keys are event names without a bracket suffix, so a recorded name has to go through
// PureNameOf first, as DDSForcePlayConfig does.
bool TixPlayer::IsForcePlayed(const std::string& event) const {
    return options_.forcePlayEvents.count(event) != 0U;
}

// Run this after AdvertiseEvents, whose result does not tell whether a publisher was made. One
// publisher of either kind is enough to return true.
bool TixPlayer::CheckPublishers() {
    if (!publishers_.empty() || !rawPublishers_.empty()) {
        return true;
    }
    TixLog::Warn() << "No valid publisher.";
    // The "no messages" report is kept for the case where skipping events left nothing to play.
    // After a failed creation PrintInfo has already reported the cause, and a second report would
    // hide it.
    if (!options_.skipEvents.empty() && !ddsPubFailed_ && !someipPubFailed_) {
        Report(PlayerPrintType::NO_MESSAGES);
    }
    return false;
}

// The first part of the result says whether the daemon answered, the second holds its data. An
// answer without protection is {true, NoE2E()}, while a timeout or error is {false, NoE2E()}, and
// only the latter makes the caller try again.
std::pair<bool, w::E2EConfigInfo> TixPlayer::QueryE2EConfigInfoForOne(
    const std::shared_ptr<w::proxy::TIXWardendToolsServiceProxy>& proxy,
    const w::QuerySubEventInfoIndex& index, std::chrono::steady_clock::time_point askUntil) const {
    w::proxy::methods::QuerySubNodeEventInfo::Output answer;
    // A refused call (the daemon's budget for the method is spent) is no
    // answer: asked again until askUntil.
    for (;;) {
        auto future = proxy->QuerySubNodeEventInfo(index);
        bool refused = false;
        using tixtools::common::Answer;
        const Answer got =
            tixtools::common::Await(future, answer, tixtools::common::kDaemonTimeout, &refused);
        if (got == Answer::kValue) {
            break;
        }
        // A timeout leaves at once and does not use the refusal loop: the caller counts it as one
        // of its attempts.
        if (got == Answer::kTimeout) {
            return {false, NoE2E()};
        }
        // Two cases end here: an error that is no refusal, which is not repeated in this loop, and
        // a refusal after the deadline. A refusal before the deadline goes on to the pause.
        if (!refused || std::chrono::steady_clock::now() >= askUntil) {
            TixLog::Warn() << "Get result from wardend failed.";
            return {false, NoE2E()};
        }
        std::this_thread::sleep_for(kRefusedPause);
    }
    const auto parts = answer.eventInfo.eventRegisterInfo.driverEventInfo;
    // No driver entries still means the daemon answered, so the first part is true and the caller
    // does not repeat the question.
    if (parts.empty()) {
        return {true, NoE2E()};
    }
    w::EventInfo part;
    // When the daemon has entries but none for the requested driver, part stays default-built and
    // its protection config is what gets returned.
    const auto found = parts.find(index.driverType);
    if (found != parts.end()) {
        part = found->second;
    }
    return {true, index.driverType == w::DriverType::SOMEIP ? part.someipEventInfo.e2eConfig
                                                            : part.ddsEventInfo.e2eConfig};
}

// Shared end of the DDS and SOME/IP look-ups: the caller fills in the address fields of index and
// this sets the query type. A name enters e2eEvents_ only when a config results, and that set is
// what AdvertiseEvents reports.
std::shared_ptr<tix::com::config::E2EConfig> TixPlayer::E2EConfigOf(const std::string& name,
                                                                    w::QuerySubEventInfoIndex& index) {
    index.queryType = w::QuerySubInfoType::E2E_INFO;
    auto e2e = TixCommon::GetE2EConfig(QueryE2EConfigInfoForAll(index));
    if (e2e) {
        e2eEvents_.insert(name);
    }
    return e2e;
}

// Asks the daemons one after another and stops at the first that gives a real profile. If none
// does, the result carries the kNoE2E profile, since both ways of leaving a daemon without success
// end with that value.
w::E2EConfigInfo TixPlayer::QueryE2EConfigInfoForAll(const w::QuerySubEventInfoIndex& index) const {
    constexpr int kAttempts = 3;
    w::E2EConfigInfo result = NoE2E();
    if (!clientManager_) {
        return result;
    }
    for (const auto& proxy : clientManager_->GetCurrentProxyList()) {
        const std::string name = proxy->GetHandle().GetInstanceId();
        // One deadline covers all three attempts with this daemon. Once it has passed, a refused
        // attempt fails without another pause, so refusals cost about 3 seconds for each daemon
        // and not 9.
        const auto askUntil = std::chrono::steady_clock::now() + kRefusedBound;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            const auto reply = QueryE2EConfigInfoForOne(proxy, index, askUntil);
            result = reply.second;
            if (!reply.first) {
                if (attempt < kAttempts) {
                    TixLog::Info() << "Get E2E info from wardend fail.[tryTime=" << attempt << "]";
                    continue;
                }
                TixLog::Warn() << "Disconnet to wardend, get E2E info fail[wardendId=" << name << "]";
                break;
            }
            // The daemon answered but has no protection for this event. Asking it again would
            // change nothing, so the loop moves to the next daemon.
            if (static_cast<std::uint8_t>(result.e2eProfile) == kNoE2E) {
                TixLog::Verbose() << "Can't get E2E config[wardendId=" << name << "]";
                break;
            }
            TixLog::Verbose() << "Get E2E config success[wardendId=" << name << "]";
            return result;
        }
    }
    return result;
}

// ---- advertising ----

bool TixPlayer::AdvertiseEvents(const std::vector<const Connection*>& dds,
                                const std::vector<const Connection*>& someip) {
    // Must come before Advertise(someip), because SOMEIPServiceConfig reads its port from the
    // portMap_ filled here.
    if (!InitSOMEIPPubPort(someip)) {
        return false;
    }
    Advertise(someip);
    if (!dds.empty()) {
        Advertise(dds);
    }
    // Sent after both groups are done, when e2eEvents_ no longer holds names whose publisher
    // failed.
    if (!publishers_.empty() || !rawPublishers_.empty()) {
        PlayerEchoInfo echo;
        echo.e2eEvents = e2eEvents_;
        Report(PlayerPrintType::E2E_EVENTS, echo);
    }
    return true;
}

// For each connection the order is fixed: set the current key, test for skipping and duplicates,
// store the config, then create the publisher. The later steps read currentEventName_ and
// currentEventIndex_, so no other connection may be selected in between.
void TixPlayer::Advertise(const std::vector<const Connection*>& connections) {
    // Held for the whole loop, so storing a config and creating its publisher are not mixed with
    // other holders of the mutex. The daemon look-ups for protection data also run under it and
    // can wait for seconds. std::mutex is not recursive, so code called from here must not lock it
    // again.
    std::lock_guard<std::mutex> lock(TixCommon::modifyConfigMutex_);
    for (const auto* c : connections) {
        SetMsgPubEventEntity(*c);
        if (IsSkipEvent()) {
            continue;
        }
        const std::string& name = c->recordingName;
        const bool raw = IsUsingRawData(*c);
        const bool hasPub = publishers_.count(currentEventIndex_) != 0U;
        const bool hasRaw = rawPublishers_.count(currentEventIndex_) != 0U;
        // One publisher a key: a SOME/IP one, or a DDS one for raw or typed data.
        const bool someip = c->driverType == w::DriverType::SOMEIP;
        if ((someip || !raw) ? hasPub : hasRaw) {
            continue;
        }
        const char* const made = someip ? "New SOMEIP pub created."
                                 : raw  ? "New DDS pub using raw data created. "
                                        : "New DDS pub created. ";
        TixLog::Info() << (someip ? "New SOMEIP pub." : raw ? "New DDS pub using raw data." : "New DDS pub.");
        // The config goes in first because CreatePublisher advertises by name alone and passes no
        // settings of its own.
        if (someip) {
            SOMEIPServiceConfig(name, c->type, c->eventInfo.someipEventInfo, c->serializeConfig);
        } else {
            DDSConfig(name, c->type, c->eventInfo.ddsEventInfo, raw, c->serializeConfig);
        }
        if (!CreatePublisher(name, *c)) {
            // The config step may already have listed this name as protected. Removing it keeps
            // the E2E report to events that really have a publisher.
            e2eEvents_.erase(name);
            // The first failure ends this group, while publishers made before it stay. DDS and
            // SOME/IP are separate calls, so a failed SOME/IP publisher does not keep the DDS
            // group from being tried.
            break;
        }
        TixLog::Info() << made << name;
    }
}

// Makes one connection the current one for IsSkipEvent, Advertise and CreatePublisher. Connections
// with equal service, instance, segment and topic or event id get equal keys and therefore share a
// publisher. The cache is keyed by the address of the connection, so that object must not be moved
// or replaced while cached.
void TixPlayer::SetMsgPubEventEntity(const Connection& connection) {
    currentEventName_ = connection.recordingName;
    // The key of a connection never changes while its bag is open.
    const auto cached = eventIndexCache_.find(&connection);
    if (cached != eventIndexCache_.end()) {
        currentEventIndex_ = cached->second;
        return;
    }
    currentEventIndex_ = PlayedEventIndex();
    // The reset key: no topic, no segment, domain id 1000 (kept by SOME/IP).
    currentEventIndex_.SetDDSEventIndex(connection.driverType, "", "", kResetDomainId);
    if (connection.driverType == w::DriverType::SOMEIP) {
        const auto& s = connection.eventInfo.someipEventInfo;
        currentEventIndex_.SetServiceId(s.serviceId);
        currentEventIndex_.SetInstanceId(s.instanceId);
        currentEventIndex_.SetSOMEIPEventIndex(
            w::DriverType::SOMEIP, netProcess_->TransToNetSegment(s.networkIP, s.subnetMask), s.eventId);
    } else {
        const auto& d = connection.eventInfo.ddsEventInfo;
        currentEventIndex_.SetServiceId(d.serviceId);
        currentEventIndex_.SetInstanceId(d.instanceId);
        currentEventIndex_.SetDDSEventIndex(w::DriverType::DDS, d.topicName,
                                            netProcess_->TransToNetSegment(d.networkIP, d.subnetMask),
                                            d.domainId);
    }
    eventIndexCache_[&connection] = currentEventIndex_;
}

bool TixPlayer::IsSkipEvent() const {
    return std::find(options_.skipEvents.begin(), options_.skipEvents.end(), currentEventName_) !=
           options_.skipEvents.end();
}

// Raw data applies only to DDS connections recorded with the DSHM_MBUF transport. This looks at
// the recording alone; CreatePublisher and DDSConfig also weigh options_.changeMode.
bool TixPlayer::IsUsingRawData(const Connection& connection) const {
    if (connection.driverType != w::DriverType::DDS) {
        return false;
    }
    const auto& list = connection.eventInfo.ddsEventInfo.transportQos;
    return std::find(list.begin(), list.end(), w::TransportQos::DSHM_MBUF) != list.end();
}

bool TixPlayer::CreatePublisher(const std::string& name, const Connection& connection) {
    // Change modes 1 and 3 turn raw publishing off, and the event then goes through the
    // ShapeShifter path below. DDSConfig uses the same condition for its raw data flag, so change
    // both together or config and publisher will disagree.
    if (IsUsingRawData(connection) && options_.changeMode != 1U && options_.changeMode != 3U) {
        if (!TixDpAdapterHandler::Initialization()) {
            TixLog::Warn() << "Create DDS Pub failed because dp adapter initialization failed for " << name;
            return false;
        }
        // Stored in rawPublishers_ and not in publishers_, because the message type differs. The
        // key is the current one set by SetMsgPubEventEntity.
        auto pub = node_->Advertise<RawBufferForRawData>(name);
        const auto adapter = pub.GetAdapter();
        if (pub && adapter && adapter->IsInitialized()) {
            rawPublishers_[currentEventIndex_] = pub;
            return true;
        }
        PrintInfo(w::DriverType::DDS, name);
        ddsPubFailed_ = true;
        return false;
    }
    auto pub = node_->Advertise<tix::common::serialize::ShapeShifter>(name);
    const auto adapter = pub.GetAdapter();
    const bool someip = connection.driverType == w::DriverType::SOMEIP;
    // A handle alone is not enough: its adapter must exist and be initialized. SOME/IP must also
    // report application state 0, a test that DDS skips.
    if (pub && adapter && adapter->IsInitialized() && (!someip || pub.GetSomeipAppInitState() == 0)) {
        publishers_[currentEventIndex_] = pub;
        return true;
    }
    if (someip) {
        // The flag is kept for each driver and read by CheckPublishers to tell a failed start from
        // a recording with nothing left to play.
        someipPubFailed_ = true;
    } else {
        ddsPubFailed_ = true;
    }
    PrintInfo(connection.driverType, name);
    return false;
}

void TixPlayer::PrintInfo(w::DriverType driverType, const std::string& name) const {
    if (driverType == w::DriverType::SOMEIP) {
        TixLog::Warn() << "New SOMEIP pub failed for event: " << name;
        Report(PlayerPrintType::SOMEIP_PUB_FAILED);
    } else if (driverType == w::DriverType::DDS) {
        TixLog::Warn() << "New DDS pub failed for event: " << name;
        Report(PlayerPrintType::DDS_PUB_FAILED);
    }
}

// Builds the DDS config from the recorded event data with the player options on top, then stores
// it under the recorded name. The protection look-up inside may wait for the daemons.
void TixPlayer::DDSConfig(const std::string& name, const std::string& dataType, const w::DDSEventInfo& d,
                          bool rawData, const w::SerializeConfig& serializeConfig) {
    auto config = std::make_shared<tix::com::config::DDSEventConfig>(name, false);
    config->SetDomainId(static_cast<std::int16_t>(d.domainId));
    config->SetServiceId(d.serviceId);
    config->SetInstanceId(d.instanceId);
    config->SetEventTopicName(d.topicName);
    config->SetInstanceShortName(Helper::GetInstanceName(name, kInstancePrefix));
    config->SetDataTypeName(dataType);
    config->SetIamInfo(options_.accessControl);
    config->SetGrantStr("tixtools");
    config->SetServiceGrantStr("tixtools");
    // Any kind other than zero becomes 1, so a recorded kind of 2 is also set as 1.
    config->SetReliabilityKind(static_cast<std::uint32_t>(d.reliabilityKind) != 0U ? 1U : 0U);
    DDSConfigNetInfo(*config, d);
    // Must match the raw test in CreatePublisher, so that the flag is set just when a raw
    // publisher follows.
    if (rawData && options_.changeMode != 1U && options_.changeMode != 3U) {
        config->SetDPRawDataFlag(true);
    }
    // The modes come from the recorded transports, the change mode and whether a UDP multicast
    // address was recorded. The sizes below are set only for modes in this result, not for those
    // in the recording.
    const auto modes =
        TixQosHandler::DealWithPlayQos(d.transportQos, options_.changeMode, !d.udpMulticastAddr.empty());
    config->SetTransportMode(modes, 0U);
    if (modes.count(tix::com::TransportMode::SHM) != 0U) {
        config->SetFragSize(d.fragSize);
        config->SetListSize(d.listSize);
        config->SetResourceAttr(TixCommon::GetUserInfo());
        TixLog::Info() << "fragSize:" << d.fragSize << " listSize:" << d.listSize;
    }
    if (modes.count(tix::com::TransportMode::FSHM) != 0U) {
        config->SetPoolSize(d.poolSize);
        TixLog::Info() << "poolSize:" << d.poolSize;
    }
    if (d.isFSHMMulticast) {
        config->SetFSHMMulticastAddr(d.fshmMulticastAddr);
    }
    // A queue size of 0 means the user gave none, so the recorded history depth is used. With a
    // depth of 10, option 0 gives a cache of 10 and option 50 gives 50.
    if (options_.queueSize == 0U) {
        config->SetCacheSize(d.historyDepth);
        TixLog::Info() << "historyDepth: " << d.historyDepth;
    } else {
        config->SetCacheSize(options_.queueSize);
        TixLog::Info() << "options_.queueSize: " << options_.queueSize;
    }
    config->SetSerializationType(TixCommon::GetSerializationType(serializeConfig.serializationType));
    config->SetE2EConfig(QueryDDSE2EConfigInfo(name, d));
    SetDDSWriterQosInfo(*config, d, name);
    PrintDdsInfo(name, dataType, d);
    // Stored last, when the config is complete, since the publisher is created right after this
    // method returns.
    TixCommon::AddDDSEventConfig(name, config);
}

std::shared_ptr<tix::com::config::E2EConfig> TixPlayer::QueryDDSE2EConfigInfo(const std::string& name,
                                                                              const w::DDSEventInfo& d) {
    w::QuerySubEventInfoIndex index;
    index.serviceId = d.serviceId;
    index.instanceId = d.instanceId;
    index.networkSegment = netProcess_->TransToNetSegment(d.networkIP, d.subnetMask);
    index.driverType = w::DriverType::DDS;
    // DDS events are told apart by topic and domain, so the event id is left at 0 here.
    index.eventId = 0U;
    index.eventTopicName = d.topicName;
    index.domainId = d.domainId;
    return E2EConfigOf(name, index);
}

void TixPlayer::PrintDdsInfo(const std::string& name, const std::string& dataType,
                             const w::DDSEventInfo& d) const {
    TixLog::Info() << "instanceShortName: " << Helper::GetInstanceName(name, kInstancePrefix)
                   << "dataType: " << dataType << "domainId: " << d.domainId << "serviceId: " << d.serviceId
                   << "instanceId: " << d.instanceId << "topicName: " << d.topicName
                   << "reliabilityKind: " << static_cast<std::uint32_t>(d.reliabilityKind);
}

// Picks the network in three steps: the user's option as given, else a local address in the
// recorded segment, else nothing. In the last case SetNetwork is not called and only a warning is
// logged, so playing on a host outside the recorded network still goes on.
void TixPlayer::DDSConfigNetInfo(tix::com::config::DDSEventConfig& config, const w::DDSEventInfo& d) {
    if (!options_.ddsNet.empty()) {
        config.SetNetwork(options_.ddsNet);
        TixLog::Info() << "ddsNet: " << options_.ddsNet;
        return;
    }
    const std::string segment = netProcess_->TransToNetSegment(d.networkIP, d.subnetMask);
    const std::string address = netProcess_->GetAvailIPinOS(segment);
    if (address.empty()) {
        TixLog::Warn() << "[TixPlayer] Cannot find available ip from OS, networkSegment=" << segment
                       << ", using dds default ip.";
        return;
    }
    config.SetNetwork(address);
}

// Fills the writer and participant settings. The participant gets its force-play timing and its
// discovery addresses first and is handed to the config after both, so new participant settings
// belong before SetParticipantQos.
void TixPlayer::SetDDSWriterQosInfo(tix::com::config::DDSEventConfig& config, const w::DDSEventInfo& d,
                                    const std::string& name) const {
    tix::com::dds::WriterQos writer;
    writer.SetTransportMode(0U);
    TixLog::Info() << "[TixPlayer][SetDDSWriterQosInfo][DDS udp multicast addr=" << d.udpMulticastAddr << "]";
    if (!d.udpMulticastAddr.empty()) {
        writer.SetUdpMulticastAddr(d.udpMulticastAddr);
    }
    config.SetWriterQos(writer);
    tix::cm::driver::dds::ParticipantQos participant;
    DDSForcePlayConfig(config, name, participant);
    // The text "illegal" appears only in the log when there is not exactly one address. The list
    // itself is passed on whole, whatever its size.
    std::vector<std::string> multicast(d.discoveryMulticast.begin(), d.discoveryMulticast.end());
    TixLog::Info() << "[TixPlayer][SetDDSWriterQosInfo][DDS discovery multicast addr="
                   << (multicast.size() == 1U ? multicast.front() : std::string("illegal")) << "]";
    tix::cm::type::DiscoveryQos dq;
    dq.SetDiscoveryMulticastAddr(multicast);
    participant.SetDiscoveryQos(dq);
    config.SetParticipantQos(participant);
    if (d.directProcess) {
        config.SetDirectProcessFlag(true);
        TixLog::Info() << "[TixPlayer][DDSConfig][enableDirectProcess_=true]";
    }
}

void TixPlayer::DDSForcePlayConfig(tix::com::config::DDSEventConfig& config, const std::string& name,
                                   tix::cm::driver::dds::ParticipantQos& participantQos) const {
    std::string pure;
    // Both tests must hold: the recorded name has a bracket suffix, and the part before it was
    // chosen for force play. Otherwise the participant and config stay untouched.
    if (!PureNameOf(name, pure) || !IsForcePlayed(pure)) {
        return;
    }
    // A replay beside a live publisher: short discovery timing.
    tix::cm::driver::dds::DiscoveryConfigQos discovery;
    discovery.enabled = true;
    discovery.initialAnnouncementPeriod = 500U;
    discovery.initialAnnouncementDuration = 1000U;
    // Keep the lease longer than the announcement period, here 10000 against 4000. Otherwise peers
    // would drop this participant between two announcements.
    discovery.leaseDuration = 10000U;
    discovery.announcementPeriod = 4000U;
    participantQos.SetDiscoveryConfigQos(discovery);
    config.SetRemoteSuppression(true);
}

// ---- SOME/IP ports ----

bool TixPlayer::InitSOMEIPPubPort(const std::vector<const Connection*>& connections) {
    for (const auto* c : connections) {
        if (c->driverType != w::DriverType::SOMEIP) {
            continue;
        }
        const auto& s = c->eventInfo.someipEventInfo;
        auto& instances = portMap_[s.serviceId];
        if (instances.count(s.instanceId) != 0U) {
            TixLog::Warn() << "Service instance existed, update port";
        }
        // Events of one instance share this entry, so the port of the last connection wins. The
        // warning above is therefore normal for an instance with several events.
        PortUse& use = instances[s.instanceId];
        use.pubPort = s.port;
        use.inUse = IsPortInUse(s.port);
    }
    return CheckPortStatus();
}

// Tests a port by binding it on all IPv4 interfaces, once for UDP and once for TCP. It counts as
// free only if both succeed. A port already noted in usedPorts_ is reported as taken without a
// test.
bool TixPlayer::IsPortInUse(std::uint16_t port) {
    if (usedPorts_.count(port) != 0U) {
        TixLog::Warn() << "Port may be used!";
        return true;
    }
    const auto tryBind = [port](int type, const char* socketText, const char* usedText) {
        const int fd = ::socket(AF_INET, type, 0);
        // A socket that cannot be opened returns false like a failed bind, so the port counts as
        // in use when it could not be tested.
        if (fd < 0) {
            TixLog::Warn() << socketText;
            return false;
        }
        const int one = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (!ok) {
            TixLog::Warn() << usedText << port << " has been used!";
        }
        ::close(fd);
        // The socket is closed before returning on both outcomes, which frees the port again for
        // the publisher that will bind it later.
        return ok;
    };
    const bool udp = tryBind(SOCK_DGRAM, "UDP socket failed!", "UPort ");
    const bool tcp = tryBind(SOCK_STREAM, "TCP socket failed!", "TPort ");
    return !udp || !tcp;
}

// Counts the instances that need another port. If service 1 has instances 1 and 2 both on port
// 30500, instance 1 keeps it and instance 2 is counted, giving 1.
bool TixPlayer::CheckPortStatus() {
    requiredPortNum_ = 0U;
    for (auto& service : portMap_) {
        CheckPortStatusInService(service.first, service.second);
        // Cleared after each service, so repeats are only looked for among the instances of one
        // service. Two different services recorded with the same port are not counted as a repeat.
        usedPorts_.clear();
    }
    TixLog::Info() << "Required ports : " << requiredPortNum_;
    if (requiredPortNum_ == 0U) {
        TixLog::Info() << "Original ports are all available!";
        return true;
    }
    return GetInputPubPort();
}

void TixPlayer::CheckPortStatusInService(std::uint16_t serviceId,
                                         std::map<std::uint16_t, PortUse>& instances) {
    for (auto& instance : instances) {
        PortUse& use = instance.second;
        if (use.inUse) {
            ++requiredPortNum_;
            TixLog::Warn() << "Service " << serviceId << " instance " << instance.first << " port "
                           << use.pubPort << " in use!";
        } else if (usedPorts_.count(use.pubPort) != 0U) {
            // A repeated port is marked like a taken one, because this flag is what
            // UpdatePortMapInService and SOMEIPServiceConfig go by. The first instance in map
            // order, the one with the lowest id, keeps the port.
            use.inUse = true;
            ++requiredPortNum_;
            TixLog::Warn() << "Original ports repeated!";
        } else {
            usedPorts_.insert(use.pubPort);
        }
    }
}

// Collects enough free ports from the user's range before changing portMap_, so a range that is
// too small leaves the map as it was. With 2 required and range [100,103] where 100 is taken, 101
// and 102 are queued and currentPort_ ends at 103.
bool TixPlayer::GetInputPubPort() {
    if (!GetInputPorts(options_.port)) {
        return false;
    }
    currentPort_ = portRangeMin_;
    while (freePorts_.size() < requiredPortNum_) {
        // The upper end itself is still tried. CheckPortValue limits it to 65534, so the counter
        // stops at 65535 at the latest and the cast to 16 bits loses nothing.
        if (currentPort_ > portRangeMax_) {
            TixLog::Warn() << "Input available ports " << options_.port << " not enough!";
            PlayerEchoInfo echo;
            // The report carries the total number of ports required, not how many are still
            // lacking.
            echo.portInfo = std::to_string(requiredPortNum_);
            Report(PlayerPrintType::PORTS_NOT_ENOUGH, echo);
            return false;
        }
        if (!IsPortInUse(static_cast<std::uint16_t>(currentPort_))) {
            freePorts_.push(static_cast<std::uint16_t>(currentPort_));
        }
        ++currentPort_;
    }
    for (auto& service : portMap_) {
        UpdatePortMapInService(service.first, service.second);
    }
    TixLog::Verbose() << "After get input port, available currentPort_ : " << currentPort_;
    return true;
}

// Splits the text into its two numbers once CheckInputPortInfo has accepted it. That check comes
// first because the conversions below rely on its form and limits: stoul cannot throw and the
// casts cannot cut off digits.
bool TixPlayer::GetInputPorts(const std::string& portText) {
    if (!CheckInputPortInfo(portText)) {
        PlayerEchoInfo echo;
        echo.portInfo = std::to_string(requiredPortNum_);
        Report(PlayerPrintType::PORTS_NOT_ENOUGH, echo);
        return false;
    }
    const auto comma = portText.find(',');
    portRangeMin_ = static_cast<std::uint16_t>(std::stoul(portText.substr(1, comma - 1)));
    // Minus 2 leaves out the comma and the closing bracket. For "[30000,30010]" the size is 13 and
    // the comma is at 6, so 5 characters from position 7 give "30010".
    portRangeMax_ =
        static_cast<std::uint16_t>(std::stoul(portText.substr(comma + 1, portText.size() - comma - 2)));
    TixLog::Verbose() << "Input port range [" << portRangeMin_ << "," << portRangeMax_ << "]";
    return true;
}

bool TixPlayer::CheckInputPortInfo(const std::string& portText) const {
    // An empty option means that no range was given. It fails without a log line here, and
    // GetInputPorts then reports how many ports are needed.
    if (portText.empty()) {
        return false;
    }
    try {
        // Built once, on the first call that gets here. The whole text must match, so "[1, 2]"
        // with a space is refused, and so is anything after the closing bracket.
        static const std::regex kRange("(\\[\\d+,\\d+\\])");
        if (portText[0] == '[' && std::regex_match(portText, kRange)) {
            return CheckPortValue(portText);
        }
    } catch (const std::regex_error&) {
        TixLog::Error() << "Regex_match failed, port range regex is error!";
        return false;
    }
    TixLog::Error() << "Port range format " << portText << " is irregular!";
    return false;
}

// Checks the numbers once the form is right: both must convert, the left must be smaller than the
// right, and the right at most 65534. "[5000,5000]" is refused, so a range holds at least two
// ports.
bool TixPlayer::CheckPortValue(const std::string& portText) const {
    const auto comma = portText.find(',');
    const auto close = portText.find(']');
    if (comma == std::string::npos || close == std::string::npos || comma < 1U || close < comma) {
        return false;
    }
    const std::string left = portText.substr(1, comma - 1);
    const std::string right = portText.substr(comma + 1, close - comma - 1);
    // Digits only; a number too large to convert is out of range.
    enum class Value { kOk, kNotDigits, kTooLarge };
    const auto convert = [](const std::string& digits, unsigned long& out) {
        // Tested before converting because stoul would accept leading spaces or a sign and ignore
        // text after the digits.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            return Value::kNotDigits;
        }
        try {
            out = std::stoul(digits);
        } catch (const std::out_of_range&) {
            // The regex allows any number of digits, so a value beyond unsigned long can arrive
            // here. Catching it turns the exception into the normal out-of-range message at the
            // end.
            return Value::kTooLarge;
        }
        return Value::kOk;
    };
    unsigned long l = 0;
    unsigned long r = 0;
    const Value left0 = convert(left, l);
    if (left0 == Value::kNotDigits) {
        TixLog::Error() << "Port range " << portText
                        << " should be in [0,65534], and the left value is not right!";
        return false;
    }
    const Value right0 = convert(right, r);
    if (right0 == Value::kNotDigits) {
        TixLog::Error() << "Port range " << portText
                        << " should be in [0,65534], and the right value is not right!";
        return false;
    }
    // A value that was too large leaves l or r at 0, so both states must be kOk before the numbers
    // are compared.
    if (left0 == Value::kOk && right0 == Value::kOk && l < r && r <= 65534UL) {
        return true;
    }
    TixLog::Error() << "Port range " << portText
                    << " should be in [0,65534], and the left value should be smaller than the right!";
    return false;
}

// Gives the next queued port to each instance marked as in use, in ascending instance order. inUse
// stays true afterwards on purpose: SOMEIPServiceConfig reads it to choose pubPort over the
// recorded port.
void TixPlayer::UpdatePortMapInService(std::uint16_t serviceId, std::map<std::uint16_t, PortUse>& instances) {
    for (auto& instance : instances) {
        PortUse& use = instance.second;
        if (!use.inUse) {
            continue;
        }
        if (freePorts_.empty()) {
            TixLog::Warn() << "Service " << serviceId << " instance " << instance.first
                           << " original used port " << use.pubPort << " used!";
            continue;
        }
        TixLog::Verbose() << "Service " << serviceId << " instance " << instance.first << " original port "
                          << use.pubPort << " update!";
        use.pubPort = freePorts_.front();
        freePorts_.pop();
    }
}

// ---- SOME/IP configuration ----

void TixPlayer::SOMEIPServiceConfig(const std::string& name, const std::string& dataType,
                                    const w::SomeipEventInfo& s, const w::SerializeConfig& serializeConfig) {
    auto config = std::make_shared<tix::com::config::SOMEIPServiceConfig>(s.serviceId, s.instanceId);
    std::uint16_t major = s.majorVersion;
    if (major > 0xFFU) {
        TixLog::Warn() << "[Too large someip service version info, major version should be less than 0xFFU"
                       << "[majorVersion=" << major << "]";
    }
    // The config takes 8 bits, so only the low byte is kept: a recorded 0x0102 logs the warning
    // and is set as 0x02.
    config->SetMajorVersion(static_cast<std::uint8_t>(major & 0xFFU));
    config->SetMinorVersion(s.minorVersion);
    const std::string network =
        options_.someipNet.empty() ? std::string(s.someipNetwork) : options_.someipNet;
    config->SetNetwork(network);
    String pure;
    String uuid;
    TixCommon::GetNameAndUuid(name, pure, uuid);
    TixLog::Verbose() << "[SOMEIPServiceConfig][eventName=" << name << ", pureEventName=" << pure
                      << ", uuid=" << uuid << "]";
    const auto force = options_.forcePlayEvents.find(pure);
    // Force play is looked up by the name without its uuid. The option's value for the event
    // becomes the filter address.
    if (force != options_.forcePlayEvents.end()) {
        config->SetFilterAddress(force->second);
        TixLog::Verbose() << "Service will be ignored[serviceId=" << s.serviceId
                          << ", instanceId=" << s.instanceId << ", ip=" << force->second << "]";
    }
    // 0 stands for reliable and 1 for unreliable transport, the same numbers SOMEIPEventConfig
    // passes to SetTransportMode. Keep both in step, or port and event would use different
    // transports.
    const std::uint8_t mode = s.isReliable ? 0U : 1U;
    const PortUse use = portMap_[s.serviceId][s.instanceId];
    if (!use.inUse) {
        config->SetPort(mode, s.port);
        TixLog::Verbose() << "Original port is using : " << s.port;
    } else {
        config->SetPort(mode, use.pubPort);
        TixLog::Verbose() << "Original port is used. New port is: " << use.pubPort;
    }
    config->SetSignal(static_cast<std::uint32_t>(serializeConfig.serializationType) == 2U);
    PrintSomeipInfo(name, dataType, s);
    TixCommon::AddSOMEIPServiceConfig(s.serviceId, s.instanceId, config);
    SOMEIPEventConfig(name, dataType, s, serializeConfig);
}

void TixPlayer::SOMEIPEventConfig(const std::string& name, const std::string& dataType,
                                  const w::SomeipEventInfo& s, const w::SerializeConfig& serializeConfig) {
    const auto type = static_cast<std::uint32_t>(serializeConfig.serializationType);
    std::uint16_t eventId = s.eventId;
    // The top bit marks event ids in SOME/IP. It is taken off unless the serialization type is 2:
    // 0x8001 (32769) becomes 1, while with type 2 it stays 0x8001.
    if ((eventId & 0x8000U) != 0U && type != 2U) {
        eventId = static_cast<std::uint16_t>(eventId - 32768U);
        TixLog::Info() << "eventId_ - 32768 = " << eventId;
    }
    auto config = std::make_shared<tix::com::config::SOMEIPEventConfig>(name, s.serviceId, s.instanceId,
                                                                        eventId, false);
    config->SetTransportMode(s.isReliable ? 0U : 1U);
    // Only types 2 and 3 carry the recorded serialization data into the config; for others no such
    // config is set.
    if (type == 2U || type == 3U) {
        auto raw = std::make_shared<tix::com::config::SOMEIPSerializeRawDataConfig>();
        raw->SetRawData(std::vector<std::uint8_t>(s.serializeData.begin(), s.serializeData.end()));
        config->SetSomeipSerializeConfig(raw);
        TixLog::Info() << "[SOMEIPEventConfig][configSize=" << s.serializeData.size() << "]";
    }
    config->SetInstanceShortName(Helper::GetInstanceName(name, kInstancePrefix));
    // A set, so a group id recorded twice is passed on once.
    std::set<std::uint16_t> groups;
    for (const auto g : s.eventGroupIds) {
        TixLog::Info() << "eventGroupId: " << g;
        groups.insert(g);
    }
    config->SetEventGroups(groups);
    config->SetDataTypeName(dataType);
    // This look-up gets the recorded s and so asks with the full event id, not with the local
    // eventId that may have lost its top bit.
    config->SetE2EConfig(QuerySomeipE2EConfigInfo(name, s));
    const std::string network =
        options_.someipNet.empty() ? std::string(s.someipNetwork) : options_.someipNet;
    config->SetNetwork(network);
    config->SetIamInfo(options_.accessControl);
    config->SetGrantStr("tixtools");
    config->SetServiceGrantStr("tixtools");
    TixCommon::AddSOMEIPEventConfig(name, config);
}

// Uses the event id where the DDS look-up uses topic and domain; those two fields keep their
// defaults.
std::shared_ptr<tix::com::config::E2EConfig> TixPlayer::QuerySomeipE2EConfigInfo(
    const std::string& name, const w::SomeipEventInfo& s) {
    w::QuerySubEventInfoIndex index;
    index.serviceId = s.serviceId;
    index.instanceId = s.instanceId;
    index.eventId = s.eventId;
    index.networkSegment = netProcess_->TransToNetSegment(s.networkIP, s.subnetMask);
    index.driverType = w::DriverType::SOMEIP;
    return E2EConfigOf(name, index);
}

void TixPlayer::PrintSomeipInfo(const std::string& name, const std::string& dataType,
                                const w::SomeipEventInfo& s) const {
    TixLog::Info() << "eventId_: " << s.eventId;
    TixLog::Info() << "serviceId_: " << s.serviceId;
    TixLog::Info() << "instanceId_: " << s.instanceId;
    TixLog::Info() << "majorVersion_: " << s.majorVersion;
    TixLog::Info() << "minorVersion_: " << s.minorVersion;
    TixLog::Info() << (s.isReliable ? "isReliable_: true" : "isReliable_: false");
    TixLog::Info() << "instanceShortName: " << Helper::GetInstanceName(name, kInstancePrefix);
    TixLog::Info() << "dataType: " << dataType;
    TixLog::Info() << "options_.someipNet: " << options_.someipNet;
}

}  // namespace tixbag
}  // namespace tix
