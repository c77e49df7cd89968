/*
 * Keeps the client connections, by instance handle, that count as alive. RegisterClientHandle
 * lists a handle, IsAliveHandle tells whether it is listed, and CleanInvalidClientHandle drops
 * those a newer list lacks; they share one map, touched only under mutex_. AliveHandleCache sits
 * on top for a single pass and repeats its first answer for a handle, so one dropped meanwhile
 * still counts as alive until the pass ends.
 */
#include "registry/node_state_check.h"

#include "registry/registry_log.h"

namespace tix {
namespace wardend {

std::shared_ptr<NodeStateCheck>& NodeStateCheck::GetInstance() {
    static std::shared_ptr<NodeStateCheck> instance = std::make_shared<NodeStateCheck>();
    return instance;
}

void NodeStateCheck::RegisterClientHandle(const ara::core::String& appName,
                                          const std::string& instanceHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map runs from handle to app name, so one app may hold several handles, and registering a
    // handle again gives it to the latest app.
    auto it = appNameToInstanceHandleMap_.find(instanceHandle);
    if (it != appNameToInstanceHandleMap_.end()) {
        it->second = appName;
        WrdnLog::Verbose() << "appName has existed.[appName=" << appName
                           << ", instanceHandle=" << instanceHandle
                           << ", appNameToInstanceHandleMap size=" << appNameToInstanceHandleMap_.size()
                           << "]";
    } else {
        appNameToInstanceHandleMap_.emplace(instanceHandle, appName);
    }
    WrdnLog::Info() << "appName is registered.[appName=" << appName << ", instanceHandle=" << instanceHandle
                    << ", appNameToInstanceHandleMap size=" << appNameToInstanceHandleMap_.size() << "]";
}

namespace {
bool LogAnswer(const std::string& instanceHandle, bool alive) {
    if (alive) {
        WrdnLog::Verbose() << "Node is alive.[instanceHandle=" << instanceHandle << "]";
    } else {
        WrdnLog::Info() << "Node is gone.[instanceHandle=" << instanceHandle << "]";
    }
    return alive;
}
}  // namespace

bool NodeStateCheck::IsAliveHandle(const std::string& instanceHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return LogAnswer(instanceHandle, appNameToInstanceHandleMap_.count(instanceHandle) != 0);
}

AliveHandleCache::AliveHandleCache()
    : info_(WrdnLog::Enabled(ara::vandu::common::log::LogLevel::kInfo)),
      verbose_(WrdnLog::Enabled(ara::vandu::common::log::LogLevel::kVerbose)) {}

bool AliveHandleCache::IsAlive(const std::string& instanceHandle) {
    // A run of entries with the same handle skips the search in known_. The pointer stays valid
    // because std::map does not move elements on insert and nothing is erased from known_.
    if (last_ == nullptr || last_->first != instanceHandle) {
        auto it = known_.find(instanceHandle);
        if (it == known_.end()) {
            // The first lookup logs in IsAliveHandle itself.
            last_ = &*known_.emplace(instanceHandle, check_->IsAliveHandle(instanceHandle)).first;
            return last_->second;
        }
        last_ = &*it;
    }
    // Alive answers log at verbose, gone ones at info: with only info on, a repeated gone answer
    // still reaches LogAnswer.
    if (last_->second ? !verbose_ : !info_) {
        return last_->second;
    }
    return LogAnswer(instanceHandle, last_->second);
}

// currentHandles is the full list, not a change to it: with A, B and C stored, a list of B alone
// erases A and C, and an empty list erases all.
void NodeStateCheck::CleanInvalidClientHandle(const std::vector<std::string>& currentHandles) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = appNameToInstanceHandleMap_.begin(); it != appNameToInstanceHandleMap_.end();) {
        bool present = false;
        for (const auto& handle : currentHandles) {
            if (handle == it->first) {
                present = true;
                break;
            }
        }
        if (present) {
            ++it;
            continue;
        }
        WrdnLog::Info() << "Invalid instanceHandle is erased.[instanceHandle=" << it->first
                        << ", appNameToInstanceHandleMap_=" << appNameToInstanceHandleMap_.size() << "]";
        it = appNameToInstanceHandleMap_.erase(it);
    }
}

void NodeStateCheck::ResetForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    appNameToInstanceHandleMap_.clear();
}

}  // namespace wardend
}  // namespace tix
