#ifndef TIX_CM_UTILS_THREAD_POOL_H
#define TIX_CM_UTILS_THREAD_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tix {
namespace bus {
class WorkerPool;
}
namespace cm {
namespace utils {

// Where a task comes from; the pool runs every source in one queue.
struct TaskSoureceId {
    std::uint32_t id{0};
};

// Named pool of threads taking tasks in queue order. The threads end when the
// pool is destroyed; tasks still queued then are dropped.
class ThreadPool {
  public:
    ThreadPool(std::uint32_t threadCount, std::uint32_t queueSize, const std::string& name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False when the queue is full or the pool is stopping.
    bool Enqueue(std::function<void()> task, TaskSoureceId source = TaskSoureceId{});
    std::uint32_t GetThreadCount() const;
    const std::string& GetName() const { return name_; }

  private:
    std::string name_;
    std::shared_ptr<tix::bus::WorkerPool> pool_;
};

}  // namespace utils
}  // namespace cm
}  // namespace tix

#endif
