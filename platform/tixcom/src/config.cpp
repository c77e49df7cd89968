/*
 * Keeps the process-wide configuration of events, methods, fields and services in maps guarded by
 * one mutex. The public functions are thin wrappers that pick a map and a key and leave locking to
 * the Get, Delete and Add templates, except for the range query and Clear, which lock for
 * themselves. Configurations are handed out as shared pointers, so one already fetched outlives
 * its removal from the store. Test knobs can make additions and deletions fail.
 */
#include <map>
#include <mutex>
#include <tuple>

#include "internal.h"
#include "tix/com/config/config_store.h"
#include "tix/com/detail/knobs.h"

namespace tix {
namespace com {
namespace config {

// Builds a new object on each call, so later changes to this configuration do not reach a
// transformer configuration handed out earlier.
std::shared_ptr<pelm::com::e2exf::E2EXf_CMConfig> E2EConfig::ToTransformerConfig() const {
    auto c = std::make_shared<pelm::com::e2exf::E2EXf_CMConfig>();
    // The stored number is cast without translation, so it must already equal the matching
    // enumerator; the same holds for dataIdMode below.
    c->profile = static_cast<pelm::com::e2exf::E2EXf_Profile>(profile_);
    c->dataId = dataId_;
    c->dataIdList = dataIdList_;
    c->disableE2ECheck = disableCheck_;
    c->enableCRCHardware = crcHardware_;
    c->minDataLength = minDataLength_;
    c->maxDataLength = maxDataLength_;
    c->dataLength = dataLength_;
    c->maxDeltaCounter = maxDeltaCounter_;
    c->offset = offset_;
    c->dataIdMode = static_cast<pelm::com::e2exf::E2EXf_DataIDMode>(dataIdMode_);
    return c;
}

namespace {

using ServiceKey = std::tuple<std::uint16_t, std::uint16_t, std::string>;

// DDS and SOME/IP entries live in separate maps, so one name can exist in both without a clash.
struct Store {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<DDSEventConfig>> ddsEvents;
    std::map<std::string, std::shared_ptr<SOMEIPEventConfig>> someipEvents;
    std::map<std::string, std::shared_ptr<DDSMethodConfig>> ddsMethods;
    std::map<std::string, std::shared_ptr<SOMEIPMethodConfig>> someipMethods;
    std::map<std::string, std::shared_ptr<SOMEIPFieldConfig>> someipFields;
    // Ordered by service id, then instance id, then network. GetSOMEIPServiceConfigs depends on
    // this order to find the networks of one service side by side.
    std::map<ServiceKey, std::shared_ptr<SOMEIPServiceConfig>> someipServices;
};

Store& TheStore() {
    // Not freed, so lookups still work while other static objects are being destroyed.
    static auto* store = new Store();
    return *store;
}

// The map must be a member of TheStore, since it is that store's mutex which is taken. The pointer
// is copied under the lock, but the configuration behind it is shared, and the lock does not cover
// later access to it.
template <typename Map, typename Key>
typename Map::mapped_type Get(Map& map, const Key& key) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// False either when the knob forces a failure, which leaves the entry in place, or when the key is
// not there.
template <typename Map, typename Key>
bool Delete(Map& map, const Key& key) {
    if (detail::TheKnobs().configDeleteFails.load()) {
        return false;
    }
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return map.erase(key) != 0U;
}

template <typename Map, typename Key>
bool Add(Map& map, const Key& key, const typename Map::mapped_type& config) {
    if (config == nullptr || detail::TheKnobs().configAddFails.load()) {
        return false;
    }
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An existing entry is not replaced: adding a second configuration under the same key returns
    // false and keeps the first. To replace one, delete it first. The key is copied here, so the
    // entry stays under it even if the configuration's own name changes later.
    return map.emplace(key, config).second;
}

}  // namespace

std::shared_ptr<DDSEventConfig> Config::GetDDSEventConfig(const std::string& name) {
    return Get(TheStore().ddsEvents, name);
}
bool Config::DeleteDDSEventConfig(const std::string& name) {
    return Delete(TheStore().ddsEvents, name);
}
bool Config::AddDDSEventConfig(const std::shared_ptr<DDSEventConfig>& config) {
    // The arguments are evaluated before Add can test for null, so the name is read only from a
    // real configuration. The placeholder key is not stored, because Add refuses null. The other
    // additions by name work the same way.
    return Add(TheStore().ddsEvents, config ? config->GetName() : std::string(), config);
}

std::shared_ptr<SOMEIPEventConfig> Config::GetSOMEIPEventConfig(const std::string& name) {
    return Get(TheStore().someipEvents, name);
}
bool Config::DeleteSOMEIPEventConfig(const std::string& name) {
    return Delete(TheStore().someipEvents, name);
}
bool Config::AddSOMEIPEventConfig(const std::shared_ptr<SOMEIPEventConfig>& config) {
    return Add(TheStore().someipEvents, config ? config->GetName() : std::string(), config);
}

std::shared_ptr<DDSMethodConfig> Config::GetDDSMethodConfig(const std::string& name) {
    return Get(TheStore().ddsMethods, name);
}
bool Config::DeleteDDSMethodConfig(const std::string& name) {
    return Delete(TheStore().ddsMethods, name);
}
bool Config::AddDDSMethodConfig(const std::shared_ptr<DDSMethodConfig>& config) {
    return Add(TheStore().ddsMethods, config ? config->GetName() : std::string(), config);
}

std::shared_ptr<SOMEIPMethodConfig> Config::GetSOMEIPMethodConfig(const std::string& name) {
    return Get(TheStore().someipMethods, name);
}
bool Config::DeleteSOMEIPMethodConfig(const std::string& name) {
    return Delete(TheStore().someipMethods, name);
}
bool Config::AddSOMEIPMethodConfig(const std::shared_ptr<SOMEIPMethodConfig>& config) {
    return Add(TheStore().someipMethods, config ? config->GetName() : std::string(), config);
}

std::shared_ptr<SOMEIPFieldConfig> Config::GetSOMEIPFieldConfig(const std::string& name) {
    return Get(TheStore().someipFields, name);
}
bool Config::DeleteSOMEIPFieldConfig(const std::string& name) {
    return Delete(TheStore().someipFields, name);
}
bool Config::AddSOMEIPFieldConfig(const std::shared_ptr<SOMEIPFieldConfig>& config) {
    return Add(TheStore().someipFields, config ? config->GetName() : std::string(), config);
}

std::shared_ptr<SOMEIPServiceConfig> Config::GetSOMEIPServiceConfig(std::uint16_t serviceId,
                                                                    std::uint16_t instanceId,
                                                                    const std::string& network) {
    return Get(TheStore().someipServices, ServiceKey(serviceId, instanceId, network));
}
bool Config::DeleteSOMEIPServiceConfig(std::uint16_t serviceId, std::uint16_t instanceId,
                                       const std::string& network) {
    return Delete(TheStore().someipServices, ServiceKey(serviceId, instanceId, network));
}
bool Config::AddSOMEIPServiceConfig(const std::shared_ptr<SOMEIPServiceConfig>& config) {
    // Checked here as well as in Add, because building the key already reads three values from the
    // configuration.
    if (config == nullptr) {
        return false;
    }
    return Add(TheStore().someipServices,
               ServiceKey(config->GetServiceId(), config->GetInstanceId(), config->GetNetwork()), config);
}

std::vector<std::shared_ptr<SOMEIPServiceConfig>> Config::GetSOMEIPServiceConfigs(std::uint16_t serviceId,
                                                                                  std::uint16_t instanceId) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::shared_ptr<SOMEIPServiceConfig>> out;
    // An empty network sorts before any other, so the search starts at the first entry of this
    // service and instance. With keys (1,1,"a"), (1,1,"b") and (1,2,"a"), asking for (1,1) returns
    // the first two and stops at the third.
    for (auto it = s.someipServices.lower_bound(ServiceKey(serviceId, instanceId, std::string()));
         it != s.someipServices.end() && std::get<0>(it->first) == serviceId &&
         std::get<1>(it->first) == instanceId;
         ++it) {
        out.push_back(it->second);
    }
    return out;
}

// One lock spans the whole clearing, so no single lookup sees it half done, though a caller making
// several lookups may have it fall between them. Configurations held only by the store are
// destroyed under the lock, so their destructors must not call back into it.
void Config::Clear() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ddsEvents.clear();
    s.someipEvents.clear();
    s.ddsMethods.clear();
    s.someipMethods.clear();
    s.someipFields.clear();
    s.someipServices.clear();
}

}  // namespace config
}  // namespace com
}  // namespace tix
