/*
 * Switches latency measurement of events on and off at wardend's command and reports the results.
 * LatencySubscribe receives switch samples; each one runs the mode handlers registered for its
 * event and queues an acknowledgement, and the first match also starts a cyclic task that sends
 * the results of enabled events. handlerMutex_ guards the mode handlers, queryMutex_ the query
 * handlers, enabled sets and task id, and cacheMutex_ the sample cache; where the first two nest,
 * handlerMutex_ is taken first. Subscribing and starting tasks call shared_from_this, so a
 * shared_ptr must own the object.
 */
#include "tix/tixcm/tixwardend/tix_wardend_latency_client.h"

#include <time.h>

#include <cstring>

#include "reply.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/utils/application_property.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"
#include "tix/tixcm/tixwardend/tix_wardend_request_helper.h"
#include "tix/tixcm/utils/valid_uint16.h"

namespace tix {
namespace tixcm {
namespace tixwardend {

using tix::cm::type::DriverType;
namespace w = tix::wardend;

// The map translates wardend's mode into the number the mode handlers receive: on gives 1, off
// gives 0.
TixWardendLatencyClient::TixWardendLatencyClient()
    : logger_(tix::cm::utils::LogInitializer::GetInstance()->GetLog()),
      eventController_(tix::cm::utils::EventController::GetInstance()),
      analysisModeMap_{{w::LatencyMode::LATENCY_ON, 1U}, {w::LatencyMode::LATENCY_OFF, 0U}},
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

// The cyclic task holds only a weak pointer, so it does not keep this object alive; the destructor
// still has to remove the task from the controller.
TixWardendLatencyClient::~TixWardendLatencyClient() {
    StopQueryTask();
    logger_->Verbose() << "TixWardendClientLatency deconstructor end";
}

// The id is taken out under the lock but the task is deleted after it is released, because
// QueryLatencyResult holds queryMutex_ while it runs and a deletion that waited for it would
// otherwise block forever. A second call finds no id and does nothing. The query task is not
// started again afterwards, since queryOnce_ is already used up.
void TixWardendLatencyClient::StopQueryTask() {
    std::shared_ptr<std::uint64_t> id;
    {
        std::lock_guard<std::mutex> lock(queryMutex_);
        id = std::move(queryTaskId_);
        queryTaskId_.reset();
    }
    if (id && eventController_) {
        eventController_->DelTask(*id);
    }
}

std::string TixWardendLatencyClient::SegmentOf(const std::string& address) {
    return netProcess_->TransToNetSegment(address, netProcess_->GetSubnetMaskByIp(address));
}

namespace {
// The latency key of one event description of binding Side (none when it is
// another's): address() is read under the event's lock, the instance id
// checked (logged when it is no 16-bit number), make(side, instance,
// address) builds the key.
template <typename Key, typename Side, typename Address, typename Make>
std::optional<Key> LatencyKey(const tix::cm::type::EventInfo& event, std::string& instanceText,
                              ara::vandu::common::log::Log& logger, Address address, Make make) {
    // The cast comes first, so for an event of another binding neither the lock is taken nor
    // instanceText written.
    auto side = dynamic_cast<const Side*>(&event);
    if (side == nullptr) {
        return std::nullopt;
    }
    std::string text;
    {
        std::lock_guard<std::mutex> lock(event.GetMutex());
        text = address(*side);
    }
    // The text is handed back even when it is invalid. Callers use it in their log lines, where
    // the key would offer only the number.
    instanceText = event.GetInstanceId();
    const auto instance = utils::ValidUint16(instanceText);
    if (!instance.first) {
        logger.Warn() << "[TixWardendLatencyClient][Invalid instanceId][instanceId=" << instanceText << "]";
        return std::nullopt;
    }
    // instance.second may be dereferenced only because the check above has returned for invalid
    // ids. make runs after the event's lock is released, so its subnet lookup does not hold up
    // other users of the event.
    return make(*side, *instance.second, text);
}
}  // namespace

// The key consists of service, instance, network segment, topic and domain. DDSLatencyModeReceive
// builds the same key from wardend's index, so a change to one must be made in the other, or
// switch commands no longer find their handlers.
std::optional<DDSLatencyIndex> TixWardendLatencyClient::DDSKeyOf(const tix::cm::type::EventInfo& event,
                                                                 std::string& instanceText) {
    using Dds = tix::cm::driver::dds::DDSEventInfo;
    return LatencyKey<DDSLatencyIndex, Dds>(
        event, instanceText, *logger_,
        [](const Dds& dds) {
            return dds.GetNetwork().empty() ? std::string() : dds.GetNetwork().begin()->first;
        },
        [this, &event](const Dds& dds, std::uint16_t instance, const std::string& address) {
            return DDSLatencyIndex(event.GetServiceId(), instance, SegmentOf(address), dds.GetTopicName(),
                                   static_cast<std::uint16_t>(dds.GetDomainId()));
        });
}

// SOME/IP events are told apart by event id where DDS uses topic and domain.
// SOMEIPLatencyModeReceive has to build its key from the same four values.
std::optional<SomeipLatencyIndex> TixWardendLatencyClient::SomeipKeyOf(const tix::cm::type::EventInfo& event,
                                                                       std::string& instanceText) {
    using Someip = tix::cm::driver::someip::SomeipEventInfo;
    return LatencyKey<SomeipLatencyIndex, Someip>(
        event, instanceText, *logger_, [](const Someip& someip) { return someip.GetAddress(); },
        [this, &event](const Someip& someip, std::uint16_t instance, const std::string& address) {
            return SomeipLatencyIndex(event.GetServiceId(), instance, SegmentOf(address),
                                      someip.GetEventId());
        });
}

// Only the first description is registered, although UnregisterLatencyHandler goes through all of
// them. The handler is dropped without an entry when the map is empty, its first description is
// null or the key cannot be built. handlerMutex_ is held throughout, so the event's own mutex is
// taken inside it; code that holds an event's mutex must not call this.
void TixWardendLatencyClient::RegisterLatencyMode(LatencyModeHandler handler,
                                                  const EventInfoMap& descriptions, bool isPub) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (descriptions.empty() || !descriptions.begin()->second) {
        return;
    }
    const auto& first = *descriptions.begin();
    std::string instance;
    // topic is what the line names the event by; pubs and subs the binding's maps.
    auto add = [&](const auto& key, const char* binding, const auto& topic, auto& pubs, auto& subs) {
        logger_->Debug() << "Add " << binding << " latency switch handler[serviceId=" << key.serviceId
                         << ", instanceId=" << instance << ", topicName=" << topic
                         << ", networkSegment=" << key.networkSegment << "]";
        (isPub ? pubs : subs).emplace(key, std::move(handler));
    };
    if (first.first == DriverType::SOMEIP) {
        if (auto key = SomeipKeyOf(*first.second, instance)) {
            add(*key, "Someip", key->eventId, someipPubModeHandlers_, someipSubModeHandlers_);
        }
    } else if (first.first == DriverType::DDS) {
        if (auto key = DDSKeyOf(*first.second, instance)) {
            add(*key, "DDS", key->topicName, ddsPubModeHandlers_, ddsSubModeHandlers_);
        }
    }
}

// Query handlers have no publisher or subscriber side. They are called only for events in the
// enabled sets, which ApplyMode fills for subscribers. The key is built before queryMutex_ is
// taken, so the event's mutex is not nested inside it.
void TixWardendLatencyClient::RegisterLatencyQuery(LatencyQueryHandler handler,
                                                   const std::shared_ptr<tix::cm::type::EventInfo>& event,
                                                   DriverType driver) {
    if (!event) {
        return;
    }
    std::string instance;
    auto add = [&](const auto& key, const char* binding, const auto& topic, auto& handlers) {
        std::lock_guard<std::mutex> lock(queryMutex_);
        logger_->Debug() << "Add " << binding
                         << " query latency result handler, serviceId : " << key.serviceId
                         << " instanceId : " << instance << " topicName : " << topic
                         << ", networkSegment=" << key.networkSegment << "]";
        // As with the mode handlers, a second handler for the same key is ignored while the first
        // is registered.
        handlers.emplace(key, std::move(handler));
    };
    if (driver == DriverType::SOMEIP) {
        if (auto key = SomeipKeyOf(*event, instance)) {
            add(*key, "Someip", key->eventId, someipQueryHandlers_);
        }
    } else if (driver == DriverType::DDS) {
        if (auto key = DDSKeyOf(*event, instance)) {
            add(*key, "DDS", key->topicName, ddsQueryHandlers_);
        }
    }
}

// The keys are worked out anew from the descriptions, so the ids and the address must still be
// those used at registration for the entries to be found.
void TixWardendLatencyClient::UnregisterLatencyHandler(const EventInfoMap& descriptions) {
    for (const auto& entry : descriptions) {
        if (!entry.second) {
            continue;
        }
        if (entry.first == DriverType::SOMEIP) {
            UnRegisterSOMEIPLatencyHandler(entry.second);
        } else if (entry.first == DriverType::DDS) {
            UnRegisterDDSLatencyHandler(entry.second);
        }
    }
}

namespace {
// Forgets the mode handlers (under handlerMutex) and the query handler
// (under queryMutex) of one event.
template <typename Key, typename ModeHandlers, typename QueryHandlers>
void DropHandlers(const std::optional<Key>& key, std::mutex& handlerMutex, ModeHandlers& pub,
                  ModeHandlers& sub, std::mutex& queryMutex, QueryHandlers& query) {
    // No key means the event is of another binding or has an invalid instance id; such an event
    // could not have been registered either.
    if (!key) {
        return;
    }
    {
        // This lock ends before queryMutex is taken, so the two are held one after the other and
        // never together here. Erasing a key that is absent has no effect, so an event registered
        // on one side only needs no special case.
        std::lock_guard<std::mutex> lock(handlerMutex);
        pub.erase(*key);
        sub.erase(*key);
    }
    std::lock_guard<std::mutex> lock(queryMutex);
    query.erase(*key);
}
}  // namespace

void TixWardendLatencyClient::UnRegisterDDSLatencyHandler(
    const std::shared_ptr<tix::cm::type::EventInfo>& event) {
    std::string instance;
    DropHandlers(DDSKeyOf(*event, instance), handlerMutex_, ddsPubModeHandlers_, ddsSubModeHandlers_,
                 queryMutex_, ddsQueryHandlers_);
}

void TixWardendLatencyClient::UnRegisterSOMEIPLatencyHandler(
    const std::shared_ptr<tix::cm::type::EventInfo>& event) {
    std::string instance;
    DropHandlers(SomeipKeyOf(*event, instance), handlerMutex_, someipPubModeHandlers_, someipSubModeHandlers_,
                 queryMutex_, someipQueryHandlers_);
}

// Returns false without a proxy or when a sample slot cannot be made; otherwise the result is that
// of SubscribeEvent. The receive handler and the cache are both in place before subscribing, so
// that a sample arriving at once already finds them.
bool TixWardendLatencyClient::LatencySubscribe(
    std::uint32_t entityId, const std::shared_ptr<tix::cm::driver::dds::DDSEventInfo>& info) {
    logger_->Verbose() << "Wardendclient latency event subscribe";
    auto proxy = TixWardendClient::GetInstance()->GetWardendProxy();
    if (!proxy) {
        logger_->Warn() << "Wardendclient proxy is nullptr, subscribe failed";
        return false;
    }
    proxy->SetEventSetting(0U, 1024U);
    std::weak_ptr<TixWardendLatencyClient> weak = shared_from_this();
    // The handler is tied to a weak pointer, so the proxy does not keep this client alive.
    proxy->RegisterReceiveHandler(
        entityId, detail::WhileAlive(weak, &TixWardendLatencyClient::TriggerEventReceive, entityId));
    std::vector<std::uint8_t> status(10U, 0U);
    std::vector<std::shared_ptr<tix::cm::qcx::TypedSampleSlot<w::LatencySwitch>>> slots;
    // One slot is made for each of the ten status entries, with indexes 0 to 9 matching their
    // positions. The count appears in both places and must be changed in both.
    for (std::uint32_t i = 0; i < 10U; ++i) {
        auto slot = tix::cm::qcx::TypedSampleSlot<w::LatencySwitch>::MakeSampleSlot(1U, nullptr);
        if (!slot) {
            logger_->Error() << "Create latency switch failed because create sample slot failed";
            return false;
        }
        slot->SetIndex(i);
        slots.push_back(slot);
    }
    auto cache = std::make_shared<tix::cm::qcx::TypedSampleCache<w::LatencySwitch>>(status, slots);
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        switchSampleCache_ = cache;
    }
    return proxy->SubscribeEvent(entityId, info, cache, nullptr, true);
}

// The cache pointer is copied under the lock and used after it. LatencySubscribe may therefore
// replace the cache meanwhile, while this copy keeps the old one alive, and cacheMutex_ is not
// held while mode handlers run.
void TixWardendLatencyClient::TriggerEventReceive(std::uint32_t entityId) {
    auto proxy = TixWardendClient::GetInstance()->GetWardendProxy();
    std::shared_ptr<tix::cm::qcx::TypedSampleCache<w::LatencySwitch>> cache;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        cache = switchSampleCache_;
    }
    if (!proxy || !cache) {
        return;
    }
    auto samples = proxy->GetNewSamples(entityId);
    if (!samples.HasValue()) {
        logger_->Debug() << "Get new sample failed";
        return;
    }
    for (const auto& ref : samples.Value()) {
        auto sample = cache->TakeSample(ref);
        if (sample) {
            ChangeEventLatencyMode(sample->latencyMode, sample->latencyIndex);
        }
        // Released even when TakeSample returned nothing, and only after the mode change has been
        // handled, because the index passed above still lies in the sample.
        cache->ReleaseSample(ref);
    }
}

// One command can name several bindings. Each is applied on its own and the outcomes are joined
// into one acknowledgement: if DDS has only a publisher and SOME/IP only a subscriber, a single
// message reports both pub and sub as true. Without any match nothing is sent.
void TixWardendLatencyClient::ChangeEventLatencyMode(w::LatencyMode mode, const w::LatencyIndex& index) {
    logger_->Verbose() << "Receive latency mode "
                       << (mode == w::LatencyMode::LATENCY_ON ? "enable" : "disable")
                       << " command, serviceId : " << index.serviceId << " instanceId : " << index.instanceId
                       << " topicName : " << index.topicName << " eventId" << index.eventId;
    // The acknowledgement combines every binding of the index.
    std::optional<w::LatencyModeAckInfo> ack;
    for (w::DriverType driver : index.driverTypes) {
        std::optional<w::LatencyModeAckInfo> one;
        if (driver == w::DriverType::DDS) {
            one = DDSLatencyModeReceive(mode, index);
        } else if (driver == w::DriverType::SOMEIP) {
            one = SOMEIPLatencyModeReceive(mode, index);
        }
        if (one) {
            if (!ack) {
                ack = one;
            } else {
                ack->isPub = ack->isPub || one->isPub;
                ack->isSub = ack->isSub || one->isSub;
            }
        }
    }
    if (!ack) {
        logger_->Verbose() << "Latency mode not find event";
        return;
    }
    // Has to come before the acknowledgement is queued, because the first call also fills
    // appName_, which SendLatencyModeAck puts into its message.
    InitializeQueryTask();
    ack->latencyMode = mode;
    logger_->Debug() << "Begin to insert send latency mode ack event";
    std::weak_ptr<TixWardendLatencyClient> weak = shared_from_this();
    const w::LatencyModeAckInfo info = *ack;
    // The index, mode and acknowledgement are captured by value, since the sample that index
    // refers to is released when this call returns. The weak pointer lets the task do nothing if
    // the client is gone by then.
    eventController_->AddTask(
        [weak, index, mode, info] {
            if (auto self = weak.lock()) {
                self->SendLatencyModeAck(index, mode, info);
            }
        },
        {0U, 0U}, {0U, 0U});
}

namespace {
// Runs with handlerMutex_ held by the caller and takes queryMutex inside it, which sets the lock
// order for the class. The mode handlers are called under handlerMutex_ too, so they must not
// register or unregister latency handlers on this object: a std::mutex cannot be locked twice by
// one thread.
template <typename Key, typename Handlers>
std::optional<w::LatencyModeAckInfo> ApplyMode(
    const Key& key, w::LatencyMode mode,
    const std::map<w::LatencyMode, tix::cm::utils::LatencyAnalysisMode>& modes, Handlers& pub, Handlers& sub,
    std::set<Key>& enabled, std::mutex& queryMutex, ara::vandu::common::log::Log& log, const char* kind) {
    auto analysis = modes.find(mode);
    // A mode missing from the map is passed on as 0, the same value as for off.
    const tix::cm::utils::LatencyAnalysisMode value = analysis != modes.end() ? analysis->second : 0U;
    w::LatencyModeAckInfo ack;
    auto p = pub.find(key);
    if (p != pub.end()) {
        log.Debug() << "Find latency index of " << kind << " pub, will deal event latency mode";
        p->second(value);
        ack.isPub = true;
    }
    auto s = sub.find(key);
    if (s != sub.end()) {
        log.Debug() << "Find latency index of " << kind << " sub, will deal event latency mode";
        s->second(value);
        ack.isSub = true;
        // Only a subscriber enters the enabled set, so an event with just a publisher is
        // acknowledged but never queried. For example, switching on an event with both sides calls
        // both handlers with 1 and inserts the key once, even if the command is repeated.
        std::lock_guard<std::mutex> lock(queryMutex);
        if (mode == w::LatencyMode::LATENCY_ON) {
            enabled.insert(key);
        } else if (mode == w::LatencyMode::LATENCY_OFF) {
            enabled.erase(key);
        }
    }
    // An empty result tells ChangeEventLatencyMode that this binding has no handler for the event,
    // as opposed to an acknowledgement with both flags false.
    if (!ack.isPub && !ack.isSub) {
        return std::nullopt;
    }
    return ack;
}
}  // namespace

std::optional<w::LatencyModeAckInfo> TixWardendLatencyClient::DDSLatencyModeReceive(
    w::LatencyMode mode, const w::LatencyIndex& index) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    DDSLatencyIndex key(index.serviceId, index.instanceId, index.networkSegment, index.topicName,
                        index.domainId);
    return ApplyMode(key, mode, analysisModeMap_, ddsPubModeHandlers_, ddsSubModeHandlers_, ddsQueryEnabled_,
                     queryMutex_, *logger_, "dds");
}

std::optional<w::LatencyModeAckInfo> TixWardendLatencyClient::SOMEIPLatencyModeReceive(
    w::LatencyMode mode, const w::LatencyIndex& index) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    SomeipLatencyIndex key(index.serviceId, index.instanceId, index.networkSegment, index.eventId);
    return ApplyMode(key, mode, analysisModeMap_, someipPubModeHandlers_, someipSubModeHandlers_,
                     someipQueryEnabled_, queryMutex_, *logger_, "someip");
}

// Acknowledgements take the same route as results, through SendLatencyInfo; requestMode is what
// tells them apart.
void TixWardendLatencyClient::SendLatencyModeAck(const w::LatencyIndex& index, w::LatencyMode mode,
                                                 const w::LatencyModeAckInfo& ack) {
    logger_->Debug() << "Send appName : " << appName_ << "latency mode "
                     << (mode == w::LatencyMode::LATENCY_ON ? "enable" : "disable")
                     << " ack pub : " << static_cast<int>(ack.isPub)
                     << " sub : " << static_cast<int>(ack.isSub) << " serviceId :" << index.serviceId
                     << "instanceId: " << index.instanceId << "topicName : " << index.topicName
                     << "eventId_ : " << index.eventId;
    w::LatencyInfo record;
    record.requestMode = w::RequestMode::ACK;
    record.appName = appName_;
    record.latencyIndex = index;
    record.ackInfo = ack;
    SendLatencyInfo(record);
}

void TixWardendLatencyClient::InitializeQueryTask() {
    // Later calls skip this block, so there is at most one cyclic task per client. appName_ is
    // written before any task that reads it is added. If AddTask fails, only the warning follows,
    // because the once flag then counts as used.
    std::call_once(queryOnce_, [this] {
        appName_ = tix::cm::utils::ApplicationProperty::GetInstance()->GetAppName();
        // Cuts the name at its first null character: a string of length 5 holding "app" and two
        // null characters becomes "app" with length 3.
        appName_ = appName_.substr(0, std::strlen(appName_.c_str()));
        logger_->Info() << "First enable latency query task";
        logger_->Debug() << "Begin to insert cyclicity query latency event";
        std::weak_ptr<TixWardendLatencyClient> weak = shared_from_this();
        auto added = eventController_->AddTask(
            detail::WhileAlive(weak, &TixWardendLatencyClient::QueryLatencyResult), {0U, 0U}, {1U, 0U});
        if (added.first) {
            std::lock_guard<std::mutex> lock(queryMutex_);
            queryTaskId_ = std::make_shared<std::uint64_t>(added.second);
        } else {
            logger_->Warn() << "Failed to insert cyclicity query latency event";
        }
    });
}

// queryMutex_ is held for the whole pass, including the query handlers and the sending, so that
// neither the sets nor the maps change during iteration. A query handler must therefore not call a
// method that locks queryMutex_, such as RegisterLatencyQuery or EnabledCount.
void TixWardendLatencyClient::QueryLatencyResult() {
    std::lock_guard<std::mutex> lock(queryMutex_);
    logger_->Verbose() << "Query latency task running";
    // Each enabled event of one binding with a handler sends its result;
    // describe(key, index) logs it and fills what only that binding names.
    auto sendEach = [this](const auto& enabled, const auto& handlers, w::DriverType type, auto describe) {
        for (const auto& key : enabled) {
            // An enabled event may have no query handler: none was registered, or DropHandlers
            // removed it, which leaves the enabled sets as they are. Such keys are skipped.
            auto h = handlers.find(key);
            if (h == handlers.end()) {
                continue;
            }
            w::LatencyInfo record;
            describe(key, record.latencyIndex);
            // There is always exactly one driver type per result, which NotifyLatencyResult relies
            // on when it looks at the front entry alone.
            record.latencyIndex.driverTypes = {type};
            record.latencyIndex.serviceId = key.serviceId;
            record.latencyIndex.instanceId = key.instanceId;
            record.latencyIndex.networkSegment = key.networkSegment;
            SendLatencyResult(h->second, record);
        }
    };
    sendEach(ddsQueryEnabled_, ddsQueryHandlers_, w::DriverType::DDS,
             [this](const DDSLatencyIndex& key, w::LatencyIndex& index) {
                 logger_->Debug() << "Send latency result by dds, serviceId is : " << key.serviceId
                                  << " instanceId is : " << key.instanceId << " topicName is "
                                  << key.topicName;
                 index.topicName = key.topicName;
                 index.domainId = key.domainId;
             });
    sendEach(someipQueryEnabled_, someipQueryHandlers_, w::DriverType::SOMEIP,
             [this](const SomeipLatencyIndex& key, w::LatencyIndex& index) {
                 logger_->Debug() << "Send latency result by someip, serviceId is : " << key.serviceId
                                  << " instanceId is : " << key.instanceId
                                  << " netSegment is :" << key.networkSegment
                                  << " eventId is :" << key.eventId;
                 index.eventId = key.eventId;
             });
}

void TixWardendLatencyClient::SendLatencyResult(const LatencyQueryHandler& handler, w::LatencyInfo& record) {
    const tix::cm::utils::LatencyResult result = handler();
    // A maximum of 0 stands for no measurement in this period, so nothing is sent and wardend gets
    // no empty result.
    if (result.maximum == 0U) {
        logger_->Debug() << "have not received timestamp during this query period";
        return;
    }
    record.requestMode = w::RequestMode::RESULT;
    record.appName = appName_;
    record.resultInfo.latencyResult.average = result.average;
    record.resultInfo.latencyResult.max = result.maximum;
    record.resultInfo.latencyResult.min = result.minimum;
    record.resultInfo.timestamp = RecordNotifyTime();
    NotifyLatencyResult(record);
}

void TixWardendLatencyClient::NotifyLatencyResult(const w::LatencyInfo& record) const {
    const auto& index = record.latencyIndex;
    // The driver type only decides whether the topic name or the event id is logged; the record is
    // sent the same way for both.
    if (!index.driverTypes.empty() && index.driverTypes.front() == w::DriverType::DDS) {
        logger_->Debug() << "Notify application : " << record.appName
                         << " Event serviceId : " << index.serviceId << " instanceId :" << index.instanceId
                         << " topName : " << index.topicName;
    } else {
        logger_->Debug() << "Notify application : " << record.appName
                         << " Event serviceId : " << index.serviceId << " instanceId :" << index.instanceId
                         << " eventId : " << index.eventId;
    }
    SendLatencyInfo(record);
}

// The common exit for acknowledgements and results. Without a proxy the record is dropped with a
// warning, and if the request gives no valid future it is dropped silently; neither is retried or
// reported to the caller.
void TixWardendLatencyClient::SendLatencyInfo(const w::LatencyInfo& record) const {
    auto proxy = TixWardendClient::GetInstance()->GetWardendProxy();
    if (!proxy) {
        logger_->Warn() << "Proxy is not created, register event info fail.";
        return;
    }
    w::AppRegisterInfo app;
    app.isPub = false;
    app.infoType = w::AppRegisterInfoType::LATENCY_RESULT;
    app.latencyInfo = record;
    auto future = TixWardendRequestHelper::Request(kRegisterAppInfoMethodId, app, *proxy);
    if (!future.valid()) {
        return;
    }
    // The reply may arrive after this client is gone, so the callback captures nothing and fetches
    // its logger through detail::RuntimeLog instead of using logger_.
    detail::OnReply(future, [](ara::core::Result<w::ReturnCode> result) {
        auto log = detail::RuntimeLog();
        if (!result.HasValue()) {
            log->Warn() << "TixWardendClient cannot send latency result";
        } else if (result.Value() == w::ReturnCode::SUCCESS) {
            log->Verbose() << "Get wardend reply, send latency result successfully";
        } else {
            log->Debug() << "Get Wardend reply, but maybe has some problem with register LatencyInfo";
        }
    });
    logger_->Verbose() << "Send latency result end";
}

// Gives milliseconds of the monotonic clock, which does not jump when the system time is set but
// is no calendar time either. Seconds are widened before multiplying so that the product is
// computed in 64 bits. 12 s and 345678901 ns give 12000 + 345 = 12345; the fraction of a
// millisecond is cut off.
std::uint64_t TixWardendLatencyClient::RecordNotifyTime() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000U;
}

// Counts the subscribed events switched on, whether or not they have a query handler.
std::size_t TixWardendLatencyClient::EnabledCount() {
    std::lock_guard<std::mutex> lock(queryMutex_);
    return ddsQueryEnabled_.size() + someipQueryEnabled_.size();
}

// Counts handlers and not events: one event registered as both publisher and subscriber counts as
// two.
std::size_t TixWardendLatencyClient::ModeHandlerCount() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    return ddsPubModeHandlers_.size() + ddsSubModeHandlers_.size() + someipPubModeHandlers_.size() +
           someipSubModeHandlers_.size();
}

}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix
