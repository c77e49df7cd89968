/*
 * Offers a pool of worker threads as an executor that can safely outlast the group that made it.
 * Init creates the pool once and Release stops it for good, while GetExecutor hands out the shared
 * Impl, whose mutex guards the switch between the two. The default group carries a fixed executor
 * instead of a pool and ignores both calls.
 */
#include "tix/com/thread_group.h"

#include <mutex>

#include "tix/bus/bus.h"
#include "tix/bus/worker_pool.h"

namespace tix {
namespace com {
namespace utils {

// The executor handed to the transport; it outlives the group object, so a
// subscription that still holds it after the group went only drops tasks.
struct ThreadGroup::Impl final : tix::bus::Executor {
    std::mutex mutex;
    std::shared_ptr<tix::bus::WorkerPool> pool;
    std::shared_ptr<tix::bus::Executor> fixed;  // the default group's executor
    bool released{false};

    bool Post(std::function<void()> task) override {
        std::shared_ptr<tix::bus::Executor> target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The target is copied under the lock and used outside it, so Post does not hold up
            // Release.
            target = fixed ? fixed : std::static_pointer_cast<tix::bus::Executor>(pool);
        }
        return target != nullptr && target->Post(std::move(task));
    }
};

ThreadGroup::ThreadGroup(std::uint32_t threadCount, std::uint32_t queueSize, std::uint32_t threadMode)
    : threadCount_(threadCount),
      queueSize_(queueSize),
      threadMode_(threadMode),
      impl_(std::make_shared<Impl>()) {}

ThreadGroup::~ThreadGroup() {
    Release();
}

bool ThreadGroup::Init() {
    if (threadCount_ == 0U || queueSize_ == 0U) {
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // One pool per lifetime: a released group cannot be initialised again.
    if (impl_->released || impl_->pool != nullptr || impl_->fixed != nullptr) {
        return false;
    }
    impl_->pool = std::make_shared<tix::bus::WorkerPool>(threadCount_, queueSize_, "tixcom_grp");
    return true;
}

void ThreadGroup::Release() {
    std::shared_ptr<tix::bus::WorkerPool> pool;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->fixed != nullptr) {
            return;
        }
        impl_->released = true;
        pool.swap(impl_->pool);
    }
    if (pool != nullptr) {
        // Stopped outside the lock, because a task still running may post to this group and need
        // the mutex.
        pool->Stop();
    }
}

bool ThreadGroup::IsInitialized() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->pool != nullptr || impl_->fixed != nullptr;
}

std::shared_ptr<ThreadGroup> ThreadGroup::GetDefaultThreadGroup() {
    static auto* group = new std::shared_ptr<ThreadGroup>([] {
        auto g = std::make_shared<ThreadGroup>(1U, 1024U, 0U);
        // Set before the group is published, so nobody sees it without its executor. It makes Init
        // return false and Release return early.
        g->impl_->fixed = tix::bus::DefaultEventExecutor();
        return g;
    }());
    return *group;
}

std::shared_ptr<tix::bus::Executor> ThreadGroup::GetExecutor() const {
    return impl_;
}

}  // namespace utils
}  // namespace com
}  // namespace tix
