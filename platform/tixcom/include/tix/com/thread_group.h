#ifndef TIX_COM_THREAD_GROUP_H
#define TIX_COM_THREAD_GROUP_H

#include <cstdint>
#include <memory>

namespace tix {
namespace bus {
class Executor;
}
namespace com {
namespace utils {

// Threads on which the runtime runs the callbacks bound to the group
// (receive functions, method handlers). Tasks run in arrival order on each
// thread; at most queueSize wait, further ones are dropped. The thread mode
// is kept and reported; every mode behaves the same.
class ThreadGroup {
  public:
    ThreadGroup(std::uint32_t threadCount, std::uint32_t queueSize, std::uint32_t threadMode);
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts the threads. False when the counts are 0, after Release, or
    // when already started.
    bool Init();
    // Stops the threads after the callbacks they run; waiting ones are
    // dropped. Idempotent. The default group ignores it.
    void Release();
    bool IsInitialized() const;

    std::uint32_t GetThreadCount() const { return threadCount_; }
    std::uint32_t GetQueueSize() const { return queueSize_; }
    std::uint32_t GetThreadMode() const { return threadMode_; }

    // The runtime's shared group, started and never released.
    static std::shared_ptr<ThreadGroup> GetDefaultThreadGroup();

    // Runtime side: where tasks of this group are posted.
    std::shared_ptr<tix::bus::Executor> GetExecutor() const;

    struct Impl;

  private:
    const std::uint32_t threadCount_;
    const std::uint32_t queueSize_;
    const std::uint32_t threadMode_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace utils
}  // namespace com
}  // namespace tix

#endif
