#ifndef TIX_BENCH_BAG_PLAY_PACING_H
#define TIX_BENCH_BAG_PLAY_PACING_H

// The arrivals of a played stream at a subscriber, and how well they kept
// their schedule, as the player's pacing benchmarks report it
// (ReportPacing). at[i] is the arrival of message i, dueUs[i] its due
// time in microseconds after message 0 (the bag's offsets over the rate).
//  - p50_us, p99_us: |arrival - due| with both anchored on message 0;
//  - late_p50_us, late_p99_us: the lateness against the offsets on the
//    earliest schedule every arrival keeps (not anchored on message 0, whose
//    own delay would otherwise show as the others being early);
//  - burst: the largest number of messages that arrived within 0.2 ms of
//    each other (ahead of a 1 ms schedule).
// The counters get `prefix` before their names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tix {
namespace bench {

// Arrival times by message index, taken in a receive callback. A message
// that is out of range, not as expected or seen twice counts as bad.
class Arrivals {
  public:
    explicit Arrivals(std::uint32_t count) : at_(count), seen_(count) {}
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = 0;
        bad_ = 0;
        seen_.assign(seen_.size(), false);
    }
    void Take(std::uint32_t index, bool ok) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok && index < seen_.size() && !seen_[index]) {
            seen_[index] = true;
            at_[index] = now;
            ++received_;
        } else {
            ++bad_;
        }
        cv_.notify_all();
    }
    // True once every message arrived within the limit.
    bool WaitAll(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return received_ >= seen_.size(); });
    }
    std::vector<std::chrono::steady_clock::time_point> At() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return at_;
    }
    std::uint32_t Bad() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bad_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::chrono::steady_clock::time_point> at_;
    std::vector<bool> seen_;
    std::size_t received_{0};
    std::uint32_t bad_{0};
};

inline void ReportPacing(benchmark::State& state,
                         const std::vector<std::chrono::steady_clock::time_point>& at,
                         const std::vector<double>& dueUs, const std::string& prefix = "") {
    const std::size_t n = std::min(at.size(), dueUs.size());
    if (n == 0U) {
        return;
    }
    std::vector<double> err;
    std::vector<double> shift;
    for (std::size_t i = 0; i < n; ++i) {
        const double got = std::chrono::duration<double, std::micro>(at[i] - at[0]).count();
        err.push_back(std::fabs(got - dueUs[i]));
        shift.push_back(got - dueUs[i]);
    }
    std::sort(err.begin(), err.end());
    state.counters[prefix + "p50_us"] = err[n / 2];
    state.counters[prefix + "p99_us"] = err[n * 99 / 100];
    const double anchor = *std::min_element(shift.begin(), shift.end());
    for (auto& v : shift) {
        v -= anchor;
    }
    std::sort(shift.begin(), shift.end());
    state.counters[prefix + "late_p50_us"] = shift[n / 2];
    state.counters[prefix + "late_p99_us"] = shift[n * 99 / 100];
    std::size_t burst = 1;
    std::size_t run = 1;
    for (std::size_t i = 1; i < n; ++i) {
        const double gap = std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count();
        run = gap < 200.0 ? run + 1 : 1;
        burst = std::max(burst, run);
    }
    state.counters[prefix + "burst"] = static_cast<double>(burst);
}

}  // namespace bench
}  // namespace tix

#endif
