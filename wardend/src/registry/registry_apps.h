#ifndef WARDEND_REGISTRY_REGISTRY_APPS_H
#define WARDEND_REGISTRY_REGISTRY_APPS_H

// The publisher and subscriber apps of one registry entry (event, method, field or service).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ara/core/string.h"
#include "registry/registry_log.h"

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

// Lists `app` as a subscriber once.
inline void AddSub(std::vector<ara::core::String>& subs, const ara::core::String& app) {
    if (std::find(subs.begin(), subs.end(), app) != subs.end()) {
        WrdnLog::Info() << "Wardend register sub app " << app << " repeated, do nothing";
    } else {
        subs.push_back(app);
        WrdnLog::Info() << "Wardend sub app " << app << " add new one";
    }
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
    entry.subInstanceShortNames[app] = shortName();
    names[app] = name;
    entry.subPids[app] = pid;
    entry.subInstanceHandles[app] = instanceHandle;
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

}  // namespace wardend
}  // namespace tix

#endif
