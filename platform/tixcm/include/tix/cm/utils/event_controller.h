#ifndef TIX_CM_UTILS_EVENT_CONTROLLER_H
#define TIX_CM_UTILS_EVENT_CONTROLLER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tix {
namespace cm {
namespace utils {

// Delay or period of a task.
struct Duration {
    std::uint32_t seconds{0};
    std::uint32_t nanoseconds{0};
};

// Process-wide executor of delayed and periodic tasks. Tasks run on the
// controller's own threads, possibly several at once. It is never destroyed,
// so it serves static objects until the process ends.
class EventController {
  public:
    static std::shared_ptr<EventController> GetInstance();

    // Runs `task` after `firstDelay`, then every `period` until DelTask; a
    // period of {0, 0} runs it once. Returns (accepted, task id).
    std::pair<bool, std::uint64_t> AddTask(std::function<void()> task, Duration firstDelay, Duration period);
    // Removes a task; a run already started completes. False for an unknown id.
    bool DelTask(std::uint64_t taskId);

    // Test switch: while set, AddTask refuses every task.
    void SetRefuseTasks(bool refuse);
    std::size_t PendingTasks() const;

    struct Impl;
    EventController();

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace utils
}  // namespace cm
}  // namespace tix

#endif
