/*
 * Gives applications worker pools of their own on which method calls can run. The factory is
 * shared by the whole process and holds a reference to each group it creates, until
 * ReleaseThreadGroup takes the group off the list and stops its pool.
 */
#include "ara/com/thread_group.h"

#include <algorithm>

namespace ara {
namespace com {

ThreadGroup::ThreadGroup(std::uint32_t threadCount, std::uint32_t queueSize)
    : threadCount_(threadCount),
      queueSize_(queueSize),
      pool_(std::make_unique<tix::bus::WorkerPool>(threadCount, queueSize, "aracom_grp")) {}

ThreadGroup::~ThreadGroup() {
    Release();
}

bool ThreadGroup::Post(std::function<void()> task) {
    return pool_->Post(std::move(task));
}

// Stop runs outside the mutex because a task still on the pool may call IsReleased, which needs
// the same lock. The destructor comes here again after an explicit release.
void ThreadGroup::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    pool_->Stop();
}

bool ThreadGroup::IsReleased() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

std::shared_ptr<ThreadGroupFactory> ThreadGroupFactory::GetInstance() {
    // Allocated and not deleted, so the factory still exists for code that runs during process
    // exit.
    static auto* instance = new std::shared_ptr<ThreadGroupFactory>(std::make_shared<ThreadGroupFactory>());
    return *instance;
}

std::shared_ptr<ThreadGroup> ThreadGroupFactory::CreateThreadGroup(std::uint32_t threadCount,
                                                                   std::uint32_t queueSize) {
    if (threadCount == 0 || queueSize == 0) {
        return nullptr;
    }
    auto group = std::make_shared<ThreadGroup>(threadCount, queueSize);
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.push_back(group);
    return group;
}

// Null or a group no longer on the list gives false and leaves the caller's pointer as it is.
// Other holders, such as a method adapter, keep the object after a release, but its pool is
// stopped.
bool ThreadGroupFactory::ReleaseThreadGroup(std::shared_ptr<ThreadGroup>& group) {
    if (!group) {
        return false;
    }
    std::shared_ptr<ThreadGroup> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(groups_.begin(), groups_.end(), group);
        if (it == groups_.end()) {
            return false;
        }
        held = *it;
        groups_.erase(it);
    }
    // Done after the factory's lock is dropped, so creating or counting groups need not wait for
    // the pool to stop.
    held->Release();
    group.reset();
    return true;
}

std::size_t ThreadGroupFactory::GroupCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return groups_.size();
}

}  // namespace com
}  // namespace ara
