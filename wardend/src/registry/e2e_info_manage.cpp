/*
 * Keeps, for each binding, a map from an event's key to its E2E settings and the applications
 * subscribed to it with their handles. Registrations come as a list, as a single configuration or
 * as one side of an event, and all end in StoreE2E, which creates or updates an entry. A query
 * first removes subscribers whose handle is no longer alive, and an entry goes with its last
 * subscriber. One mutex guards both maps; network segments are worked out before it is taken.
 */
#include "registry/e2e_info_manage.h"

#include <optional>

#include "registry/node_state_check.h"
#include "registry/registry_apps.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"

namespace tix {
namespace wardend {

namespace {
constexpr std::uint8_t kNoE2EProfile = 255;

// The list registration and the Update calls skip such configurations. The direct Register calls
// store what they are given, so their callers decide.
bool Unprotected(const E2EConfigInfo& cfg) {
    return static_cast<std::uint8_t>(cfg.e2eProfile) == kNoE2EProfile;
}

// Keeps the configuration of a subscriber of one event: a new entry, or the
// entry's configuration and this subscriber's handle updated. describe(line,
// isNew) writes what names the event in the lines of the binding.
template <typename Key, typename Describe>
void StoreE2E(std::map<Key, EventSubE2EInfo>& map, Key key, const char* binding,
              const ara::core::String& appName, const std::string& handle, const EventE2EConfigInfo& cfg,
              Describe describe) {
    auto it = map.find(key);
    if (it == map.end()) {
        {
            // A named stream, so that describe can add the binding's own fields between the common
            // parts of the line.
            auto line = WrdnLog::Info();
            line << "Keep new " << binding << " event e2e info of sub node[serviceId=" << cfg.serviceId
                 << ", instanceId=" << cfg.instanceId;
            describe(line, true);
            line << ", newAppName=" << appName << ", pid=" << handle << "]";
        }
        EventSubE2EInfo entry;
        entry.eventE2EConfigInfo = cfg;
        entry.subNodes.emplace(appName, handle);
        // The key is moved only here, after the lookup has used it; on the update path the map
        // keeps the key it already has.
        map.emplace(std::move(key), std::move(entry));
        return;
    }
    {
        auto line = WrdnLog::Info();
        line << "Update old " << binding << " event e2e info of sub node[serviceId=" << cfg.serviceId
             << ", instanceId=" << cfg.instanceId;
        describe(line, false);
        line << ", newAppName=" << appName << ", pid= " << handle << "]";
    }
    EventSubE2EInfo& entry = it->second;
    // Settings are held per event, not per application: if A registers one configuration and B
    // later another for the same key, a query answers B's for both.
    entry.eventE2EConfigInfo = cfg;
    auto node = entry.subNodes.find(appName);
    if (node == entry.subNodes.end()) {
        WrdnLog::Verbose() << "New sub node with the same " << binding << " event e2e info";
        entry.subNodes.emplace(appName, handle);
    } else if (node->second != handle) {
        WrdnLog::Verbose() << "App already register " << binding
                           << " event e2e info, cover old[appName=" << appName
                           << ", oldAppPid=" << node->second << ", newAppPid=" << handle << "]";
        // An application has one handle per event, the latest. After A registers with h1 and then
        // h2, an unregistration with h1 no longer removes it.
        node->second = handle;
    }
}

// What a subscriber's side of either binding gives the configuration; none
// when the side is not protected. `binding` names it in the line logged.
template <typename Side>
std::optional<EventE2EConfigInfo> SideE2EConfig(const Side& side, DriverType type, const char* binding) {
    if (Unprotected(side.e2eConfig)) {
        return std::nullopt;
    }
    WrdnLog::Verbose() << "Update " << binding << " event e2e info of sub node";
    EventE2EConfigInfo cfg;
    cfg.serviceId = side.serviceId;
    cfg.instanceId = side.instanceId;
    cfg.networkIP = side.networkIP;
    cfg.subnetMask = side.subnetMask;
    cfg.e2eConfig = side.e2eConfig;
    cfg.driverType = type;
    return cfg;
}

// Runs drop(subNodes) on each entry and erases the entries it leaves without
// a subscriber; gone(key) logs each.
template <typename Map, typename Drop, typename Gone>
void EraseEmptied(Map& map, Drop drop, Gone gone) {
    // The iterator advances only when nothing was erased; erase already returns the next entry, so
    // none is skipped and no erased one is touched.
    for (auto it = map.begin(); it != map.end();) {
        drop(it->second.subNodes);
        if (it->second.subNodes.empty()) {
            // Called before the erase, because it receives a reference to the key stored in the
            // entry.
            gone(it->first);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace

std::shared_ptr<E2EInfoManage>& E2EInfoManage::GetInstance() {
    // Initialised once on first use, even when several threads arrive together, as the language
    // guarantees for a local static.
    static std::shared_ptr<E2EInfoManage> instance = std::make_shared<E2EInfoManage>();
    return instance;
}

E2EInfoManage::E2EInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

void E2EInfoManage::RegisterE2EInfoCallback(const NodeCommonRegisterInfo& info, const std::string& handle) {
    // Segments first: the network utility has its own lock.
    std::vector<std::string> segments;
    const auto& list = info.appE2EConfigInfo.eventE2EConfigInfos;
    segments.reserve(list.size());
    // Unprotected configurations get a segment too, although the second loop skips them:
    // segments[i] must belong to list[i].
    for (const auto& cfg : list) {
        segments.push_back(netProcess_->TransToNetSegment(cfg.networkIP, cfg.subnetMask));
    }
    // Held over the whole list, so a query sees either none or all of one registration's events.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const EventE2EConfigInfo& cfg = list[i];
        if (Unprotected(cfg.e2eConfig)) {
            continue;
        }
        if (cfg.driverType == DriverType::DDS) {
            StoreDdsLocked(info.appName, handle, cfg, segments[i]);
        } else {
            // Any driver type other than DDS is treated as SOME/IP, the same split the query makes
            // for its answer.
            StoreSomeipLocked(info.appName, handle, cfg, segments[i]);
        }
    }
}

void E2EInfoManage::RegisterDdsE2EInfo(const ara::core::String& appName, const std::string& handle,
                                       const EventE2EConfigInfo& cfg) {
    // Worked out before the lock for the same reason as in the list registration; StoreDdsLocked
    // then needs mutex_ held.
    const std::string segment = netProcess_->TransToNetSegment(cfg.networkIP, cfg.subnetMask);
    std::lock_guard<std::mutex> lock(mutex_);
    StoreDdsLocked(appName, handle, cfg, segment);
}

void E2EInfoManage::RegisterSomeipE2EInfo(const ara::core::String& appName, const std::string& handle,
                                          const EventE2EConfigInfo& cfg) {
    const std::string segment = netProcess_->TransToNetSegment(cfg.networkIP, cfg.subnetMask);
    std::lock_guard<std::mutex> lock(mutex_);
    StoreSomeipLocked(appName, handle, cfg, segment);
}

// The domain is part of the key, so one topic in two domains gives two entries. The address enters
// only through its segment, so subscribers with different addresses in one segment share an entry.
void E2EInfoManage::StoreDdsLocked(const ara::core::String& appName, const std::string& handle,
                                   const EventE2EConfigInfo& cfg, const std::string& segment) {
    StoreE2E(
        ddsE2EMap_,
        TixWardendDDSEventIndex(cfg.serviceId, cfg.instanceId, segment, cfg.eventTopicName, cfg.domainId),
        "dds", appName, handle, cfg, [&cfg](ara::vandu::common::log::LogStreamBuffer& line, bool isNew) {
            line << ", eventTopicName=" << cfg.eventTopicName;
            if (isNew) {
                line << ", domainId=" << cfg.domainId;
            }
        });
}

void E2EInfoManage::StoreSomeipLocked(const ara::core::String& appName, const std::string& handle,
                                      const EventE2EConfigInfo& cfg, const std::string& segment) {
    // The event id takes the place that topic and domain have in the DDS key.
    StoreE2E(someipE2EMap_, MakeSomeipKey(cfg.serviceId, cfg.instanceId, segment, cfg.eventId), "someip",
             appName, handle, cfg, [&cfg](ara::vandu::common::log::LogStreamBuffer& line, bool) {
                 line << ", eventId=" << cfg.eventId;
             });
}

void E2EInfoManage::UpdateDdsEventE2EInfo(const ara::core::String& appName, const std::string& handle,
                                          const DDSEventInfo& ev) {
    // An unprotected side yields no value, and the call ends without touching the map or taking
    // the lock.
    if (auto cfg = SideE2EConfig(ev, DriverType::DDS, "dds")) {
        cfg->eventTopicName = ev.topicName;
        cfg->domainId = ev.domainId;
        RegisterDdsE2EInfo(appName, handle, *cfg);
    }
}

void E2EInfoManage::UpdateSomeipEventE2EInfo(const ara::core::String& appName, const std::string& handle,
                                             const SomeipEventInfo& ev) {
    if (auto cfg = SideE2EConfig(ev, DriverType::SOMEIP, "someip")) {
        cfg->eventId = ev.eventId;
        RegisterSomeipE2EInfo(appName, handle, *cfg);
    }
}

// Both maps are walked in full, because entries are keyed by event and nothing leads from an
// application to its events.
void E2EInfoManage::UnregisterE2EInfo(const ara::core::String& appName, const std::string& handle) {
    WrdnLog::Verbose() << "Unregister E2E info[appName=" << appName << ", nodePid=" << handle << "]";
    std::lock_guard<std::mutex> lock(mutex_);
    auto dropApp = [&](std::map<ara::core::String, std::string>& nodes) {
        auto node = nodes.find(appName);
        // Name and handle must both match, so a late unregistration of an earlier instance leaves
        // the one registered since under the same name.
        if (node != nodes.end() && node->second == handle) {
            nodes.erase(node);
        }
    };
    EraseEmptied(ddsE2EMap_, dropApp, [&](const TixWardendDDSEventIndex& key) {
        WrdnLog::Info() << "Unregister dds event e2e info of sub node[serviceId=" << key.serviceId
                        << ", instanceId=" << key.instanceId << ", eventTopicName=" << key.topicName
                        << ", appName=" << appName << ", pid=" << handle << "]";
    });
    EraseEmptied(someipE2EMap_, dropApp, [&](const TixWardendSOMEIPIndex& key) {
        WrdnLog::Info() << "Unregister someip event e2e info of sub node[serviceId=" << key.serviceId
                        << ", instanceId=" << key.instanceId << ", eventId=" << key.id
                        << ", appName=" << appName << ", pid=" << handle << "]";
    });
}

// IsAliveHandle runs while mutex_ is held, so it must not call back into this class: the mutex is
// not recursive and the thread would block on itself.
void E2EInfoManage::CleanOffLineNodeE2EInfo() {
    auto liveness = NodeStateCheck::GetInstance();
    // The subscribers of one binding whose handle is no longer alive go.
    auto dropOffline = [&liveness](const char* binding) {
        // The outer lambda fixes the binding's name for the log and returns the function
        // EraseEmptied expects. The reference to liveness holds because that function runs only
        // within this call.
        return [&liveness, binding](std::map<ara::core::String, std::string>& nodes) {
            for (auto node = nodes.begin(); node != nodes.end();) {
                if (liveness->IsAliveHandle(node->second)) {
                    ++node;
                    continue;
                }
                // Logged before the erase, since it reads the node. The count is therefore what
                // will remain: with three subscribers, the first removal logs 2.
                WrdnLog::Verbose() << "Clear offline app's " << binding
                                   << " event e2e info of sub node[offLineAppName=" << node->first
                                   << ", nodePid=" << node->second << ", nodeCount=" << (nodes.size() - 1)
                                   << "]";
                node = nodes.erase(node);
            }
        };
    };
    EraseEmptied(ddsE2EMap_, dropOffline("dds"), [](const TixWardendDDSEventIndex& key) {
        WrdnLog::Info() << "Clear offline dds event e2e info[serviceId=" << key.serviceId
                        << ", instanceId=" << key.instanceId << ", eventTopicName=" << key.topicName
                        << ", domainId=" << key.domainId << "]";
    });
    EraseEmptied(someipE2EMap_, dropOffline("someip"), [](const TixWardendSOMEIPIndex& key) {
        WrdnLog::Info() << "Clear offline someip event e2e info[serviceId=" << key.serviceId
                        << ", instanceId=" << key.instanceId << ", eventId=" << key.id << "]";
    });
}

EventInfoWithPubSub E2EInfoManage::QuerySubNodeInfoCallback(const QuerySubEventInfoIndex& index) {
    EventInfoWithPubSub answer;
    std::lock_guard<std::mutex> lock(mutex_);
    // Done before the lookup, so an event whose last subscriber has gone offline is answered as
    // not found.
    CleanOffLineNodeE2EInfo();
    if (index.driverType == DriverType::DDS) {
        WrdnLog::Verbose() << "Query sub node dds E2E config info[serviceId=" << index.serviceId
                           << ", instanceId=" << index.instanceId
                           << ", eventTopicName=" << index.eventTopicName << ", domainId=" << index.domainId
                           << "]";
    } else {
        WrdnLog::Verbose() << "Query sub node someip E2E config info[serviceId=" << index.serviceId
                           << ", instanceId=" << index.instanceId << ", eventId=" << index.eventId;
    }
    // The result points into one of the maps, so the lock must stay until the settings are copied
    // below.
    const EventSubE2EInfo* found = FindSubQueryEntry(ddsE2EMap_, someipE2EMap_, index);
    if (found == nullptr) {
        // Not found is told by an answer whose driverEventInfo has no entry, not by an error.
        return answer;
    }
    EventInfo info;
    if (index.driverType == DriverType::DDS) {
        info.ddsEventInfo.e2eConfig = found->eventE2EConfigInfo.e2eConfig;
        WrdnLog::Verbose() << "Query sub node dds E2E config info success";
    } else {
        info.someipEventInfo.e2eConfig = found->eventE2EConfigInfo.e2eConfig;
        WrdnLog::Verbose() << "Query sub node someip E2E config info success";
    }
    // Only the e2eConfig of the queried binding's side was filled in; the other fields of info
    // keep their defaults.
    answer.eventRegisterInfo.driverEventInfo.emplace(index.driverType, info);
    return answer;
}

void E2EInfoManage::ResetForTest() {
    ClearUnder(mutex_, ddsE2EMap_, someipE2EMap_);
}

std::size_t E2EInfoManage::SizeForTest() {
    return CountUnder(mutex_, ddsE2EMap_, someipE2EMap_);
}

}  // namespace wardend
}  // namespace tix
