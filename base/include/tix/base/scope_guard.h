/*
 * Holds a callable that the destructor runs unless Dismiss was called first; a move hands that
 * duty to the new guard and disarms the old one, so the clean-up runs at most once.
 */
#ifndef TIX_BASE_SCOPE_GUARD_H
#define TIX_BASE_SCOPE_GUARD_H

#include <utility>

namespace tix {
namespace base {

// Runs a clean-up at the end of a scope unless dismissed.
template <typename F>
class ScopeGuard {
  public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    // Destructors are noexcept by default, so a clean-up that throws ends the program.
    ~ScopeGuard() {
        if (active_) {
            f_();
        }
    }
    ScopeGuard(ScopeGuard&& other) noexcept
        : f_(std::move(other.f_)), active_(std::exchange(other.active_, false)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;

    void Dismiss() { active_ = false; }

  private:
    F f_;
    bool active_{true};
};

template <typename F>
[[nodiscard]] ScopeGuard<F> MakeScopeGuard(F f) {
    return ScopeGuard<F>(std::move(f));
}

}  // namespace base
}  // namespace tix

#endif
