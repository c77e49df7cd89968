#ifndef WARDEND_REGISTRY_REGISTRY_APPS_H
#define WARDEND_REGISTRY_REGISTRY_APPS_H

// The publisher and subscriber apps of one registry entry (event, method, field or service).
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ara/core/string.h"
#include "registry/node_state_check.h"
#include "registry/registry_keys.h"
#include "registry/registry_log.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// The instance handle a subscriber registered with; empty when it has none.
inline std::string HandleOf(const std::map<ara::core::String, std::string>& handles,
                            const ara::core::String& app) {
    auto it = handles.find(app);
    return it == handles.end() ? std::string() : it->second;
}

// `kind` names the registry ("event", "method", "field") in the log lines below.
inline void LogHandleMismatch(const char* kind, const ara::core::String& app, const std::string& handle) {
    WrdnLog::Warn() << "Wardend unregister " << kind << " refused, instance handle mismatch.[app=" << app
                    << ", handle=" << handle << "]";
}

// Whether `app` is the entry's publisher and withdraws with the handle it
// registered with (`stored`); logs `notFound` or the mismatch when not.
template <typename Entry>
bool IsOwnPub(const Entry& entry, const std::string& stored, const ara::core::String& app,
              const std::string& handle, const char* kind, const char* notFound) {
    if (entry.pub != app) {
        WrdnLog::Warn() << notFound;
        return false;
    }
    if (stored != handle) {
        LogHandleMismatch(kind, app, handle);
        return false;
    }
    return true;
}

// A method or field publisher's withdrawal: `app`, withdrawing with the handle
// it registered with (`stored`), goes offline; `word` and `name` are the
// entity's kind and type in the line logged.
template <typename Entry>
bool TakePubOffline(Entry& entry, const std::string& stored, const ara::core::String& app,
                    const std::string& handle, const char* kind, const char* word,
                    const ara::core::String& name, std::uint16_t instanceId) {
    const std::string notFound = std::string("Wardend unregister ") + kind + " pub app is not found";
    if (!IsOwnPub(entry, stored, app, handle, kind, notFound.c_str())) {
        return false;
    }
    entry.isPubOnline = false;
    WrdnLog::Info() << word << " type " << name << " InstanceId " << instanceId << " the pub app " << app
                    << " is offline";
    return true;
}

// Makes `app` the online publisher; `record` names the registration record that it covers.
template <typename Entry>
void TakePub(Entry& entry, const ara::core::String& app, const char* record) {
    if (entry.pub == app) {
        entry.isPubOnline = true;
        WrdnLog::Info() << "Wardend register pub app " << app << "repeated, cover old " << record << ".";
    } else {
        entry.pub = app;
        entry.isPubOnline = true;
        WrdnLog::Info() << "Wardend pub app " << app << " update";
    }
}

// The same, keeping `record` (the app's registration) with its handle as the
// entry's stored registration `stored`.
template <typename Entry, typename Record>
void TakePubRecord(Entry& entry, Record& stored, Record record, const ara::core::String& app,
                   const std::string& handle, const char* name) {
    TakePub(entry, app, name);
    stored = std::move(record);
    stored.instanceHandle = handle;
}

// Lists `app` as a subscriber once.
inline void AddSub(std::vector<ara::core::String>& subs, const ara::core::String& app) {
    if (std::find(subs.begin(), subs.end(), app) != subs.end()) {
        WrdnLog::Info() << "Wardend register sub app " << app << " repeated, do nothing";
    } else {
        subs.push_back(app);
        WrdnLog::Info() << "Wardend sub app " << app << " add new one";
    }
}

// Keeps subscriber `app`'s records on the entry: its instance short name, its
// name for the entity (in `names`), pid and handle.
template <typename Entry, typename Names>
void KeepSubRecords(Entry& entry, Names& names, const ara::core::String& app, const std::string& shortName,
                    const ara::core::String& name, std::int32_t pid, const std::string& handle) {
    entry.subInstanceShortNames[app] = shortName;
    names[app] = name;
    entry.subPids[app] = pid;
    entry.subInstanceHandles[app] = handle;
}

// Starts a new method or field entry with `app` as its online publisher or its first subscriber;
// `names` is the entry's per-app method or field names, `name` the registration's, shortName()
// the subscriber's instance short name.
template <typename Entry, typename Names, typename ShortName>
void StartEntry(Entry& entry, Names& names, const ara::core::String& app, const ara::core::String& name,
                std::int32_t pid, bool isPub, const std::string& instanceHandle, ShortName shortName) {
    if (isPub) {
        entry.pub = app;
        entry.isPubOnline = true;
        WrdnLog::Info() << "Wardend pub app " << app << " is registered, online";
        return;
    }
    entry.subs.push_back(app);
    KeepSubRecords(entry, names, app, shortName(), name, pid, instanceHandle);
    WrdnLog::Info() << "Wardend sub app " << app << " is registered";
    entry.isPubOnline = false;
}

// Removes subscriber `app` and its per-app records when `handle` is the one it registered with;
// `names` is the entry's per-app method or field names.
template <typename Entry, typename Names>
bool DropSub(Entry& entry, Names& names, const ara::core::String& app, const std::string& handle,
             const char* kind) {
    auto pos = std::find(entry.subs.begin(), entry.subs.end(), app);
    if (pos == entry.subs.end()) {
        WrdnLog::Warn() << "Wardend unregister " << kind << " sub app is not found";
        return false;
    }
    if (HandleOf(entry.subInstanceHandles, app) != handle) {
        LogHandleMismatch(kind, app, handle);
        return false;
    }
    entry.subs.erase(pos);
    entry.subInstanceShortNames.erase(app);
    names.erase(app);
    entry.subPids.erase(app);
    entry.subInstanceHandles.erase(app);
    WrdnLog::Info() << "Wardend unregister " << kind << " sub app is removed";
    return true;
}

// Which bindings a registration has, written to `line` after `what` as
// " DDS:1 SOMEIP:0".
struct BindingsPresent {
    bool dds;
    bool someip;
};

template <typename Info>
BindingsPresent LogBindings(ara::vandu::common::log::LogStreamBuffer line, const char* what,
                            const std::map<DriverType, Info>& bindings) {
    const BindingsPresent has{bindings.count(DriverType::DDS) != 0, bindings.count(DriverType::SOMEIP) != 0};
    line << what << " DDS:" << (has.dds ? 1 : 0) << " SOMEIP:" << (has.someip ? 1 : 0);
    return has;
}

// The first binding of a registration, or null (logged, `map` naming them)
// when it has none.
template <typename Info>
const Info* FirstBinding(const std::map<DriverType, Info>& bindings, const char* map) {
    if (bindings.empty()) {
        WrdnLog::Warn() << "Something is wrong. GetInstanceShortName " << map << " is null!";
        return nullptr;
    }
    return &bindings.begin()->second;
}

// Liveness of a method or field entry's apps, `type` naming the binding in
// the lines logged. The online publisher, registered with `handle`, goes
// offline once that is gone; true while it is alive.
template <typename Entry>
bool KeepPubLive(Entry& entry, const std::string& handle, DriverType type) {
    if (entry.pub.empty() || !entry.isPubOnline) {
        return false;
    }
    if (NodeStateCheck::GetInstance()->IsAliveHandle(handle)) {
        return true;
    }
    entry.isPubOnline = false;
    WrdnLog::Info() << BindingWord(type) << " pub is offline";
    return false;
}

// Subscribers whose handle is gone are dropped; true when one is alive.
template <typename Entry>
bool KeepSubsLive(Entry& entry, DriverType type) {
    auto liveness = NodeStateCheck::GetInstance();
    bool alive = false;
    std::size_t pos = 0;
    while (pos < entry.subs.size()) {
        if (liveness->IsAliveHandle(HandleOf(entry.subInstanceHandles, entry.subs[pos]))) {
            alive = true;
            ++pos;
            continue;
        }
        entry.subs.erase(entry.subs.begin() + static_cast<std::ptrdiff_t>(pos));
        WrdnLog::Info() << BindingWord(type) << " sub is erased";
    }
    return alive;
}

// An entry whose server ever registered stays listed; `registry` names the
// registry in the line logged.
template <typename Entry>
bool ServerEverExisted(const Entry& entry, const char* registry) {
    if (entry.pub.empty()) {
        return false;
    }
    WrdnLog::Info() << "[" << registry << "][Server ever existed][Server=" << entry.pub << "]";
    return true;
}

// Where the entities of one node go while the registries are read: the node
// is `app` with the client connection `handle`.
struct NodeEntities {
    const ara::core::String& app;
    const std::string& handle;
    std::set<ara::core::String>& instances;
    std::vector<NodeEntityInfo>& pubs;
    std::vector<NodeEntityInfo>& subs;
};

inline NodeEntityInfo NodeEntity(const ara::core::String& name, const ara::core::String& uuid) {
    NodeEntityInfo info;
    info.name = name;
    info.uuid = uuid;
    return info;
}

// What the node serves and uses in one registry map: each entry it is the
// online publisher of goes to pubs under the stored registration's (record)
// name, with served(entry); each it subscribes to goes to subs under its own
// name (subNames), its instance to `instances`.
template <typename Map, typename Base, typename Record, typename Entry, typename Served>
void CollectNodeEntities(const Map& map, Record Base::*record, ara::core::String Record::*name,
                         std::map<ara::core::String, ara::core::String> Entry::*subNames, NodeEntities& out,
                         Served served) {
    for (const auto& item : map) {
        const Entry& entry = item.second;
        const Record& own = entry.*record;
        if (entry.isPubOnline && entry.pub == out.app && own.instanceHandle == out.handle) {
            out.pubs.push_back(NodeEntity(own.*name, entry.uuid));
            served(entry);
        }
        if (std::find(entry.subs.begin(), entry.subs.end(), out.app) != entry.subs.end() &&
            HandleOf(entry.subInstanceHandles, out.app) == out.handle) {
            out.subs.push_back(NodeEntity(ValueOr(entry.*subNames, out.app), entry.uuid));
            out.instances.insert(ValueOr(entry.subInstanceShortNames, out.app));
        }
    }
}

// Hands the entities found to the node's list and its names; `added` names
// the kind in each line logged (e.g. " add pub: ").
inline void ListNodeEntities(const std::vector<NodeEntityInfo>& entities, std::vector<NodeEntityInfo>& list,
                             std::vector<ara::core::String>& names, const ara::core::String& app,
                             const char* added) {
    list = entities;
    for (const auto& entity : entities) {
        names.push_back(entity.name);
        WrdnLog::Info() << "Node " << app << added << entity.name;
    }
}

// Adds a registration's instance short name to `instances`; `map` names its
// bindings in the line logged when it has none.
template <typename Bindings, typename ShortName>
void AddServiceInstance(std::set<ara::core::String>& instances, const Bindings& bindings, const char* map,
                        ShortName shortName) {
    if (bindings.empty()) {
        WrdnLog::Warn() << "Something is wrong. GetServiceInstanceInfo " << map << " is null!";
        return;
    }
    instances.insert(shortName());
}

// A query by name, where "ALL" asks for every entry; `kind` names the
// records in the line logged.
template <typename All, typename One>
auto QueryAllOrOne(const ara::core::String& name, const char* kind, All all, One one) {
    if (name == "ALL") {
        WrdnLog::Info() << "Wardend query " << kind << " --- ALL";
        return all();
    }
    WrdnLog::Info() << "Wardend query " << kind << " " << name;
    return one(name);
}

// How many entries a registry's maps hold, and emptying them, under its lock (tests).
template <typename... Maps>
std::size_t CountUnder(std::mutex& mutex, const Maps&... maps) {
    std::lock_guard<std::mutex> lock(mutex);
    return (maps.size() + ...);
}

template <typename... Maps>
void ClearUnder(std::mutex& mutex, Maps&... maps) {
    std::lock_guard<std::mutex> lock(mutex);
    (maps.clear(), ...);
}

}  // namespace wardend
}  // namespace tix

#endif
