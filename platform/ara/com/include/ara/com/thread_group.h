#ifndef ARA_COM_THREAD_GROUP_H
#define ARA_COM_THREAD_GROUP_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tix/bus/worker_pool.h"

namespace ara {
namespace com {

// Threads that run the calls of the methods bound to them, in arrival order
// per thread; at most `queueSize` calls wait.
class ThreadGroup final : public tix::bus::Executor {
  public:
    ThreadGroup(std::uint32_t threadCount, std::uint32_t queueSize);
    ~ThreadGroup() override;
    bool Post(std::function<void()> task) override;
    std::uint32_t GetThreadCount() const { return threadCount_; }
    std::uint32_t GetQueueSize() const { return queueSize_; }
    // Ends the threads after the calls they run; waiting calls are dropped.
    void Release();
    bool IsReleased() const;

  private:
    const std::uint32_t threadCount_;
    const std::uint32_t queueSize_;
    std::unique_ptr<tix::bus::WorkerPool> pool_;
    mutable std::mutex mutex_;
    bool released_{false};
};

// Process-wide maker of thread groups.
class ThreadGroupFactory {
  public:
    static std::shared_ptr<ThreadGroupFactory> GetInstance();
    // Null when threadCount or queueSize is 0.
    std::shared_ptr<ThreadGroup> CreateThreadGroup(std::uint32_t threadCount, std::uint32_t queueSize);
    // Takes a group back: its threads end; the handle is reset. False for an unknown group.
    bool ReleaseThreadGroup(std::shared_ptr<ThreadGroup>& group);
    std::size_t GroupCount() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ThreadGroup>> groups_;
};

}  // namespace com
}  // namespace ara

#endif
