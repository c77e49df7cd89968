#include "registry/e2e_info_manage.h"

#include "registry/node_state_check.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"

namespace tix {
namespace wardend {

namespace {
constexpr std::uint8_t kNoE2EProfile = 255;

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
            auto line = WrdnLog::Info();
            line << "Keep new " << binding << " event e2e info of sub node[serviceId=" << cfg.serviceId
                 << ", instanceId=" << cfg.instanceId;
            describe(line, true);
            line << ", newAppName=" << appName << ", pid=" << handle << "]";
        }
        EventSubE2EInfo entry;
        entry.eventE2EConfigInfo = cfg;
        entry.subNodes.emplace(appName, handle);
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
    entry.eventE2EConfigInfo = cfg;
    auto node = entry.subNodes.find(appName);
    if (node == entry.subNodes.end()) {
        WrdnLog::Verbose() << "New sub node with the same " << binding << " event e2e info";
        entry.subNodes.emplace(appName, handle);
    } else if (node->second != handle) {
        WrdnLog::Verbose() << "App already register " << binding
                           << " event e2e info, cover old[appName=" << appName
                           << ", oldAppPid=" << node->second << ", newAppPid=" << handle << "]";
        node->second = handle;
    }
}
}  // namespace

std::shared_ptr<E2EInfoManage>& E2EInfoManage::GetInstance() {
    static std::shared_ptr<E2EInfoManage> instance = std::make_shared<E2EInfoManage>();
    return instance;
}

E2EInfoManage::E2EInfoManage() : netProcess_(NetProcessType::GetInstance()) {}

void E2EInfoManage::RegisterE2EInfoCallback(const NodeCommonRegisterInfo& info, const std::string& handle) {
    // Segments first: the network utility has its own lock.
    std::vector<std::string> segments;
    const auto& list = info.appE2EConfigInfo.eventE2EConfigInfos;
    segments.reserve(list.size());
    for (const auto& cfg : list) {
        segments.push_back(netProcess_->TransToNetSegment(cfg.networkIP, cfg.subnetMask));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const EventE2EConfigInfo& cfg = list[i];
        if (Unprotected(cfg.e2eConfig)) {
            continue;
        }
        if (cfg.driverType == DriverType::DDS) {
            StoreDdsLocked(info.appName, handle, cfg, segments[i]);
        } else {
            StoreSomeipLocked(info.appName, handle, cfg, segments[i]);
        }
    }
}

void E2EInfoManage::RegisterDdsE2EInfo(const ara::core::String& appName, const std::string& handle,
                                       const EventE2EConfigInfo& cfg) {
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
    StoreE2E(someipE2EMap_, MakeSomeipKey(cfg.serviceId, cfg.instanceId, segment, cfg.eventId), "someip",
             appName, handle, cfg, [&cfg](ara::vandu::common::log::LogStreamBuffer& line, bool) {
                 line << ", eventId=" << cfg.eventId;
             });
}

void E2EInfoManage::UpdateDdsEventE2EInfo(const ara::core::String& appName, const std::string& handle,
                                          const DDSEventInfo& ev) {
    if (Unprotected(ev.e2eConfig)) {
        return;
    }
    WrdnLog::Verbose() << "Update dds event e2e info of sub node";
    EventE2EConfigInfo cfg;
    cfg.serviceId = ev.serviceId;
    cfg.instanceId = ev.instanceId;
    cfg.networkIP = ev.networkIP;
    cfg.subnetMask = ev.subnetMask;
    cfg.e2eConfig = ev.e2eConfig;
    cfg.eventTopicName = ev.topicName;
    cfg.domainId = ev.domainId;
    cfg.driverType = DriverType::DDS;
    cfg.eventId = 0;
    RegisterDdsE2EInfo(appName, handle, cfg);
}

void E2EInfoManage::UpdateSomeipEventE2EInfo(const ara::core::String& appName, const std::string& handle,
                                             const SomeipEventInfo& ev) {
    if (Unprotected(ev.e2eConfig)) {
        return;
    }
    WrdnLog::Verbose() << "Update someip event e2e info of sub node";
    EventE2EConfigInfo cfg;
    cfg.serviceId = ev.serviceId;
    cfg.instanceId = ev.instanceId;
    cfg.networkIP = ev.networkIP;
    cfg.subnetMask = ev.subnetMask;
    cfg.eventId = ev.eventId;
    cfg.e2eConfig = ev.e2eConfig;
    cfg.driverType = DriverType::SOMEIP;
    cfg.domainId = 0;
    RegisterSomeipE2EInfo(appName, handle, cfg);
}

void E2EInfoManage::UnregisterE2EInfo(const ara::core::String& appName, const std::string& handle) {
    WrdnLog::Verbose() << "Unregister E2E info[appName=" << appName << ", nodePid=" << handle << "]";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = ddsE2EMap_.begin(); it != ddsE2EMap_.end();) {
        auto node = it->second.subNodes.find(appName);
        if (node != it->second.subNodes.end() && node->second == handle) {
            it->second.subNodes.erase(node);
        }
        if (it->second.subNodes.empty()) {
            WrdnLog::Info() << "Unregister dds event e2e info of sub node[serviceId=" << it->first.serviceId
                            << ", instanceId=" << it->first.instanceId
                            << ", eventTopicName=" << it->first.topicName << ", appName=" << appName
                            << ", pid=" << handle << "]";
            it = ddsE2EMap_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = someipE2EMap_.begin(); it != someipE2EMap_.end();) {
        auto node = it->second.subNodes.find(appName);
        if (node != it->second.subNodes.end() && node->second == handle) {
            it->second.subNodes.erase(node);
        }
        if (it->second.subNodes.empty()) {
            WrdnLog::Info() << "Unregister someip event e2e info of sub node[serviceId="
                            << it->first.serviceId << ", instanceId=" << it->first.instanceId
                            << ", eventId=" << it->first.id << ", appName=" << appName << ", pid=" << handle
                            << "]";
            it = someipE2EMap_.erase(it);
        } else {
            ++it;
        }
    }
}

void E2EInfoManage::CleanOffLineNodeE2EInfo() {
    auto liveness = NodeStateCheck::GetInstance();
    for (auto it = ddsE2EMap_.begin(); it != ddsE2EMap_.end();) {
        auto& nodes = it->second.subNodes;
        for (auto node = nodes.begin(); node != nodes.end();) {
            if (liveness->IsAliveHandle(node->second)) {
                ++node;
                continue;
            }
            WrdnLog::Verbose() << "Clear offline app's dds event e2e info of sub node[offLineAppName="
                               << node->first << ", nodePid=" << node->second
                               << ", nodeCount=" << (nodes.size() - 1) << "]";
            node = nodes.erase(node);
        }
        if (nodes.empty()) {
            WrdnLog::Info() << "Clear offline dds event e2e info[serviceId=" << it->first.serviceId
                            << ", instanceId=" << it->first.instanceId
                            << ", eventTopicName=" << it->first.topicName
                            << ", domainId=" << it->first.domainId << "]";
            it = ddsE2EMap_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = someipE2EMap_.begin(); it != someipE2EMap_.end();) {
        auto& nodes = it->second.subNodes;
        for (auto node = nodes.begin(); node != nodes.end();) {
            if (liveness->IsAliveHandle(node->second)) {
                ++node;
                continue;
            }
            WrdnLog::Verbose() << "Clear offline app's someip event e2e info of sub node[offLineAppName="
                               << node->first << ", nodePid=" << node->second
                               << ", nodeCount=" << (nodes.size() - 1) << "]";
            node = nodes.erase(node);
        }
        if (nodes.empty()) {
            WrdnLog::Info() << "Clear offline someip event e2e info[serviceId=" << it->first.serviceId
                            << ", instanceId=" << it->first.instanceId << ", eventId=" << it->first.id << "]";
            it = someipE2EMap_.erase(it);
        } else {
            ++it;
        }
    }
}

EventInfoWithPubSub E2EInfoManage::QuerySubNodeInfoCallback(const QuerySubEventInfoIndex& index) {
    EventInfoWithPubSub answer;
    std::lock_guard<std::mutex> lock(mutex_);
    CleanOffLineNodeE2EInfo();
    const EventSubE2EInfo* found = nullptr;
    if (index.driverType == DriverType::DDS) {
        WrdnLog::Verbose() << "Query sub node dds E2E config info[serviceId=" << index.serviceId
                           << ", instanceId=" << index.instanceId
                           << ", eventTopicName=" << index.eventTopicName << ", domainId=" << index.domainId
                           << "]";
        TixWardendDDSEventIndex key(index.serviceId, index.instanceId, index.networkSegment,
                                    index.eventTopicName, index.domainId);
        auto it = ddsE2EMap_.find(key);
        if (it != ddsE2EMap_.end()) {
            found = &it->second;
        }
    } else {
        WrdnLog::Verbose() << "Query sub node someip E2E config info[serviceId=" << index.serviceId
                           << ", instanceId=" << index.instanceId << ", eventId=" << index.eventId;
        auto it = someipE2EMap_.find(
            MakeSomeipKey(index.serviceId, index.instanceId, index.networkSegment, index.eventId));
        if (it != someipE2EMap_.end()) {
            found = &it->second;
        }
    }
    if (found == nullptr) {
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
    answer.eventRegisterInfo.driverEventInfo.emplace(index.driverType, info);
    return answer;
}

void E2EInfoManage::ResetForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    ddsE2EMap_.clear();
    someipE2EMap_.clear();
}

std::size_t E2EInfoManage::SizeForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ddsE2EMap_.size() + someipE2EMap_.size();
}

}  // namespace wardend
}  // namespace tix
