/*
 * Puts a named front on a shared WorkerPool, which owns the queue and the threads; destruction
 * stops that pool.
 */
#include "tix/cm/utils/thread_pool.h"

#include "tix/bus/worker_pool.h"

namespace tix {
namespace cm {
namespace utils {

ThreadPool::ThreadPool(std::uint32_t threadCount, std::uint32_t queueSize, const std::string& name)
    : name_(name), pool_(std::make_shared<tix::bus::WorkerPool>(threadCount, queueSize, name)) {}

ThreadPool::~ThreadPool() {
    pool_->Stop();
}

bool ThreadPool::Enqueue(std::function<void()> task, TaskSoureceId source) {
    (void)source;
    // An empty function would throw std::bad_function_call when a worker ran it, so it is refused
    // before it is queued.
    if (!task) {
        return false;
    }
    return pool_->Post(std::move(task));
}

std::uint32_t ThreadPool::GetThreadCount() const {
    return static_cast<std::uint32_t>(pool_->ThreadCount());
}

}  // namespace utils
}  // namespace cm
}  // namespace tix
