#ifndef ARA_CORE_FUTURE_H
#define ARA_CORE_FUTURE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "ara/core/core_error_domain.h"
#include "ara/core/result.h"

namespace ara {
namespace core {

enum class future_status : std::uint8_t {
    kReady = 1,
    kTimeout = 2,
    ready = kReady,
    timeout = kTimeout,
};

namespace internal {

// State shared by one Promise and its Future. Either side may go away first;
// a value set after the future was dropped is simply kept until the state dies.
// A deferred result is made by the first Take, on the taking thread.
template <typename T, typename E>
class FutureState {
  public:
    using ResultType = Result<T, E>;

    bool IsReady() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ReadyLocked();
    }

    // Returns false when a result was already set.
    bool SetResult(ResultType r) { return Set(std::move(r), nullptr); }
    bool SetDeferred(std::function<ResultType()> make) { return Set(std::nullopt, std::move(make)); }

    bool Set(std::optional<ResultType> r, std::function<ResultType()> make) {
        std::function<void()> cont;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ReadyLocked()) {
                return false;
            }
            if (r.has_value()) {
                result_.emplace(std::move(*r));
            } else {
                deferred_ = std::move(make);
            }
            cont = std::move(continuation_);
            continuation_ = nullptr;
        }
        cv_.notify_all();
        if (cont) {
            cont();
        }
        return true;
    }

    void Wait() const {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return ReadyLocked(); });
    }

    template <typename Clock, typename Dur>
    bool WaitUntil(const std::chrono::time_point<Clock, Dur>& deadline) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_until(lock, deadline, [this] { return ReadyLocked(); });
    }

    ResultType Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return ReadyLocked(); });
        if (!result_.has_value()) {
            std::function<ResultType()> make = std::move(deferred_);
            lock.unlock();
            return make();
        }
        ResultType r = std::move(*result_);
        return r;
    }

    // Runs cont now (on this thread) when ready, else on the thread that sets the result.
    void SetContinuation(std::function<void()> cont) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ReadyLocked()) {
                continuation_ = std::move(cont);
                return;
            }
        }
        cont();
    }

    bool retrieved{false};

  private:
    bool ReadyLocked() const { return result_.has_value() || static_cast<bool>(deferred_); }

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<ResultType> result_;
    std::function<ResultType()> deferred_;
    std::function<void()> continuation_;
};

}  // namespace internal

template <typename T, typename E = ErrorCode>
class Promise;

template <typename T, typename E = ErrorCode>
class Future {
  public:
    using State = internal::FutureState<T, E>;

    Future() noexcept = default;
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;
    Future(Future&&) noexcept = default;
    Future& operator=(Future&&) noexcept = default;
    ~Future() = default;

    bool valid() const noexcept { return state_ != nullptr; }
    bool is_ready() const { return state_ && state_->IsReady(); }

    void wait() const {
        if (state_) {
            state_->Wait();
        }
    }

    template <typename Rep, typename Period>
    future_status wait_for(const std::chrono::duration<Rep, Period>& d) const {
        return wait_until(std::chrono::steady_clock::now() + d);
    }

    template <typename Clock, typename Dur>
    future_status wait_until(const std::chrono::time_point<Clock, Dur>& deadline) const {
        if (!state_) {
            return future_status::kTimeout;
        }
        return state_->WaitUntil(deadline) ? future_status::kReady : future_status::kTimeout;
    }

    // Waits, then hands out the value or the error. The future is invalid afterwards.
    Result<T, E> GetResult() {
        if (!state_) {
            return Result<T, E>(E(FutureErrc::kNoState));
        }
        auto state = std::move(state_);
        return state->Take();
    }

    // Waits, then returns the value or throws the error's exception.
    T get() {
        Result<T, E> r = GetResult();
        if constexpr (std::is_void<T>::value) {
            r.ValueOrThrow();
        } else {
            if (!r.HasValue()) {
                r.Error().ThrowAsException();
            }
            return std::move(r).Value();
        }
    }

    // func(Future<T>) runs once the result is set, on the thread that sets it
    // (or here, when it is already set). Returns a future of func's result.
    template <typename F>
    auto then(F&& func) -> Future<std::invoke_result_t<F, Future<T, E>>, E>;

  private:
    friend class Promise<T, E>;
    explicit Future(std::shared_ptr<State> s) noexcept : state_(std::move(s)) {}

    std::shared_ptr<State> state_;
};

template <typename T, typename E>
class Promise {
  public:
    using State = internal::FutureState<T, E>;

    Promise() : state_(std::make_shared<State>()) {}
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    Promise(Promise&&) noexcept = default;
    Promise& operator=(Promise&& o) noexcept {
        if (this != &o) {
            Abandon();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Promise() { Abandon(); }

    Future<T, E> get_future() {
        if (!state_ || state_->retrieved) {
            return Future<T, E>();
        }
        state_->retrieved = true;
        return Future<T, E>(state_);
    }

    template <typename U = T, typename = std::enable_if_t<!std::is_void<U>::value>>
    void set_value(const U& v) {
        Set(Result<T, E>(v));
    }
    template <typename U = T, typename = std::enable_if_t<!std::is_void<U>::value>>
    void set_value(U&& v) {
        Set(Result<T, E>(std::forward<U>(v)));
    }
    template <typename U = T, typename = std::enable_if_t<std::is_void<U>::value>>
    void set_value() {
        Set(Result<T, E>());
    }
    void SetError(const E& e) { Set(Result<T, E>(e)); }
    void SetResult(Result<T, E> r) { Set(std::move(r)); }
    // The result is made by `make` when the future's holder takes it, on its
    // thread (e.g. a reply decoded by its caller rather than by the receiver).
    void SetDeferredResult(std::function<Result<T, E>()> make) {
        if (state_) {
            state_->SetDeferred(std::move(make));
        }
    }

  private:
    void Set(Result<T, E> r) {
        if (state_) {
            state_->SetResult(std::move(r));
        }
    }
    void Abandon() {
        if (state_ && !state_->IsReady()) {
            state_->SetResult(Result<T, E>(E(FutureErrc::kBrokenPromise)));
        }
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

template <typename T, typename E>
template <typename F>
auto Future<T, E>::then(F&& func) -> Future<std::invoke_result_t<F, Future<T, E>>, E> {
    using U = std::invoke_result_t<F, Future<T, E>>;
    auto next = std::make_shared<Promise<U, E>>();
    Future<U, E> out = next->get_future();
    if (!state_) {
        return out;
    }
    auto state = std::move(state_);
    auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(func));
    State* raw = state.get();
    raw->SetContinuation([next, fn, state]() mutable {
        Future<T, E> self(std::move(state));
        if constexpr (std::is_void<U>::value) {
            (*fn)(std::move(self));
            next->set_value();
        } else {
            next->set_value((*fn)(std::move(self)));
        }
    });
    return out;
}

}  // namespace core
}  // namespace ara

#endif
