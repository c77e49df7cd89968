/*
 * Runs one-shot and periodic tasks at their due time on a small worker pool. AddTask stores a task
 * under a new id and puts its due time in an ordered set; a single timer thread sleeps until the
 * earliest entry, hands the task to the workers and, for a periodic one, enters the next due time.
 * One mutex guards the task map, the due set and the running flags, while the tasks themselves run
 * without it.
 */
#include "tix/cm/utils/event_controller.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tix/bus/worker_pool.h"

namespace tix {
namespace cm {
namespace utils {

using Clock = std::chrono::steady_clock;

namespace {
Clock::duration ToDuration(Duration d) {
    return std::chrono::seconds(d.seconds) + std::chrono::nanoseconds(d.nanoseconds);
}
}  // namespace

struct EventController::Impl {
    struct Task {
        std::function<void()> fn;
        Clock::duration period{};
        bool running{false};
    };

    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
    // Ordered by time, then id, so begin() is the next entry. DelTask leaves its entry here, and
    // Run drops it once its id is no longer in tasks.
    std::set<std::pair<Clock::time_point, std::uint64_t>> due;
    std::uint64_t nextId{1};
    std::atomic<bool> refuse{false};
    tix::bus::WorkerPool workers{4, 0, "tixcm_evtctl"};
    std::thread timer;

    void Run() {
        pthread_setname_np(pthread_self(), "tixcm_timer");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (due.empty()) {
                cv.wait(lock);
                continue;
            }
            auto first = *due.begin();
            if (Clock::now() < first.first) {
                // Loops back instead of going on, because AddTask may have woken the timer for an
                // earlier entry.
                cv.wait_until(lock, first.first);
                continue;
            }
            due.erase(due.begin());
            auto it = tasks.find(first.second);
            if (it == tasks.end()) {
                continue;
            }
            std::shared_ptr<Task> t = it->second;
            std::uint64_t id = first.second;
            if (t->period != Clock::duration::zero()) {
                Clock::time_point next = first.first + t->period;
                // A late timer skips missed periods instead of catching up in a burst. With a 20
                // ms period and a due time of 100 ms, waking at 105 gives 120, but waking at 130
                // gives 150.
                if (next <= Clock::now()) {
                    next = Clock::now() + t->period;
                }
                due.emplace(next, id);
            } else {
                tasks.erase(it);
            }
            if (t->running) {
                continue;  // the previous run of a periodic task is still going
            }
            t->running = true;
            workers.Post([this, t, id] {  // the workers belong to this state
                bool alive;
                {
                    std::lock_guard<std::mutex> l(mutex);
                    // A periodic task deleted while it waited in the queue is skipped here. A
                    // one-shot left the map at dispatch, so its absence says nothing and it runs.
                    alive = t->period == Clock::duration::zero() || tasks.count(id) != 0;
                }
                if (alive) {
                    // Called without the mutex, so a task may itself call AddTask or DelTask.
                    t->fn();
                }
                std::lock_guard<std::mutex> l(mutex);
                t->running = false;
            });
        }
    }
};

EventController::EventController() : impl_(std::make_shared<Impl>()) {
    // The timer keeps its state alive: a controller that goes away leaves it idle.
    std::shared_ptr<Impl> state = impl_;
    impl_->timer = std::thread([state] { state->Run(); });
    impl_->timer.detach();
}

std::shared_ptr<EventController> EventController::GetInstance() {
    // Never destroyed: static objects of other libraries use it until exit.
    static auto* instance = new std::shared_ptr<EventController>(std::make_shared<EventController>());
    return *instance;
}

std::pair<bool, std::uint64_t> EventController::AddTask(std::function<void()> task, Duration firstDelay,
                                                        Duration period) {
    // Ids start at 1, so the 0 returned with a refusal is no task's id. Tasks added earlier keep
    // running while new ones are refused.
    if (!task || impl_->refuse.load()) {
        return {false, 0};
    }
    auto t = std::make_shared<Impl::Task>();
    t->fn = std::move(task);
    t->period = ToDuration(period);
    std::uint64_t id;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        id = impl_->nextId++;
        impl_->tasks[id] = t;
        impl_->due.emplace(Clock::now() + ToDuration(firstDelay), id);
    }
    impl_->cv.notify_all();
    return {true, id};
}

// Does not wait for a run in progress, so whatever the task captured must outlive that run. False
// also for a one-shot already dispatched.
bool EventController::DelTask(std::uint64_t taskId) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->tasks.erase(taskId) != 0;
}

void EventController::SetRefuseTasks(bool refuse) {
    impl_->refuse = refuse;
}

std::size_t EventController::PendingTasks() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->tasks.size();
}

}  // namespace utils
}  // namespace cm
}  // namespace tix
