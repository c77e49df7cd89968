#ifndef TIX_BUS_WORKER_POOL_H
#define TIX_BUS_WORKER_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tix {
namespace bus {

// Something that runs tasks on threads of its own.
class Executor {
  public:
    virtual ~Executor() = default;
    // False when the task was not taken (stopped or queue full).
    virtual bool Post(std::function<void()> task) = 0;
};

// Fixed number of threads taking tasks from one FIFO queue. With one thread
// tasks run strictly in queue order.
class WorkerPool final : public Executor {
  public:
    // queueLimit 0 means unbounded. The name (cut to 15 characters) names the threads.
    WorkerPool(std::size_t threads, std::size_t queueLimit, std::string name);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool Post(std::function<void()> task) override;
    // Ends the threads after the task they run; queued tasks are dropped. Idempotent.
    // Called from one of the pool's own threads it does not wait for that thread.
    void Stop();
    std::size_t ThreadCount() const { return threadCount_; }
    std::size_t Pending() const;
    const std::string& Name() const { return name_; }
    // True on one of this pool's threads.
    bool OnPoolThread() const;

    struct Shared;

  private:
    const std::size_t threadCount_;
    const std::string name_;
    std::shared_ptr<Shared> shared_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace bus
}  // namespace tix

#endif
