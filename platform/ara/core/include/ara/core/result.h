/*
 * Carries the outcome of a call as a value or an error, so that failure can be returned instead of
 * thrown. The general template keeps both in one variant, with index 0 for the value and index 1
 * for the error, while the void form keeps a flag and an optional error. Callers test HasValue
 * before reading, or use ValueOrThrow to turn the error into an exception.
 */
#ifndef ARA_CORE_RESULT_H
#define ARA_CORE_RESULT_H

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "ara/core/error_code.h"

namespace ara {
namespace core {

// Either a value or an error.
template <typename T, typename E = ErrorCode>
class Result {
  public:
    using value_type = T;
    using error_type = E;

    // These constructors are implicit so that a function can return a bare value or a bare error.
    Result(const T& v) : data_(std::in_place_index<0>, v) {}
    Result(T&& v) : data_(std::in_place_index<0>, std::move(v)) {}
    Result(const E& e) : data_(std::in_place_index<1>, e) {}
    Result(E&& e) : data_(std::in_place_index<1>, std::move(e)) {}

    static Result FromValue(const T& v) { return Result(v); }
    static Result FromValue(T&& v) { return Result(std::move(v)); }
    static Result FromError(const E& e) { return Result(e); }
    static Result FromError(E&& e) { return Result(std::move(e)); }

    bool HasValue() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return HasValue(); }

    // On an error, std::get throws std::bad_variant_access.
    const T& Value() const& { return std::get<0>(data_); }
    T& Value() & { return std::get<0>(data_); }
    // Moving the value out does not change the index, so HasValue stays true afterwards.
    T&& Value() && { return std::get<0>(std::move(data_)); }
    const T& operator*() const& { return Value(); }
    const T* operator->() const { return &Value(); }

    const E& Error() const& { return std::get<1>(data_); }
    E&& Error() && { return std::get<1>(std::move(data_)); }

    template <typename U>
    T ValueOr(U&& def) const& {
        // The default is converted to T on the error path only.
        return HasValue() ? Value() : static_cast<T>(std::forward<U>(def));
    }
    // Throws the error's exception when there is no value.
    const T& ValueOrThrow() const& {
        if (!HasValue()) {
            ThrowError(Error());
        }
        return Value();
    }

  private:
    template <typename X = E>
    [[noreturn]] static void ThrowError(const X& e) {
        e.ThrowAsException();
    }

    std::variant<T, E> data_;
};

template <typename E>
class Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() noexcept : hasValue_(true), error_() {}
    Result(const E& e) : hasValue_(false), error_(e) {}

    static Result FromValue() { return Result(); }
    static Result FromError(const E& e) { return Result(e); }

    bool HasValue() const noexcept { return hasValue_; }
    explicit operator bool() const noexcept { return hasValue_; }
    // Does nothing even on an error, unlike Value in the general template.
    void Value() const {}
    // Throws std::bad_optional_access on success, when no error is stored.
    const E& Error() const& { return error_.value(); }
    void ValueOrThrow() const {
        if (!hasValue_) {
            error_.value().ThrowAsException();
        }
    }

  private:
    bool hasValue_;
    std::optional<E> error_;
};

}  // namespace core
}  // namespace ara

#endif
