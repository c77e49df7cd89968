/*
 * Describes a run of elements by pointer and length without owning them, so the storage must
 * outlive the view, and a vector that reallocates leaves it dangling. Vectors and arrays convert
 * implicitly. Smaller views are cut with clamped bounds, while operator[] does no check.
 */
#ifndef ARA_CORE_SPAN_H
#define ARA_CORE_SPAN_H

#include <cstddef>
#include <type_traits>
#include <vector>

namespace ara {
namespace core {

// Non-owning view of a contiguous sequence.
template <typename T>
class Span {
  public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using pointer = T*;
    using reference = T&;
    using iterator = T*;

    constexpr Span() noexcept = default;
    constexpr Span(T* data, size_type size) noexcept : data_(data), size_(size) {}
    // Comparing array pointers admits qualification changes but not derived-to-base ones: a vector
    // of int can give a Span<const int>, whereas stepping through derived objects by the size of
    // their base would go wrong.
    template <typename U, typename A,
              typename = std::enable_if_t<std::is_convertible<U (*)[], T (*)[]>::value>>
    Span(std::vector<U, A>& v) noexcept : data_(v.data()), size_(v.size()) {}
    template <typename U, typename A,
              typename = std::enable_if_t<std::is_convertible<const U (*)[], T (*)[]>::value>>
    Span(const std::vector<U, A>& v) noexcept : data_(v.data()), size_(v.size()) {}
    template <std::size_t N>
    constexpr Span(T (&arr)[N]) noexcept : data_(arr), size_(N) {}

    constexpr pointer data() const noexcept { return data_; }
    constexpr size_type size() const noexcept { return size_; }
    constexpr size_type size_bytes() const noexcept { return size_ * sizeof(T); }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr reference operator[](size_type i) const { return data_[i]; }
    constexpr iterator begin() const noexcept { return data_; }
    constexpr iterator end() const noexcept { return data_ + size_; }
    // Clamped to the view: never points past it.
    constexpr Span subspan(size_type offset, size_type count = static_cast<size_type>(-1)) const {
        // Clamped first so that the subtraction below cannot wrap: with size 5, offset 7 becomes 5
        // and the view is empty.
        if (offset > size_) {
            offset = size_;
        }
        size_type rest = size_ - offset;
        // The default count is the largest size_type, so it selects the whole rest. With size 5,
        // offset 2 and count 10 give 3 elements.
        return Span(data_ + offset, count < rest ? count : rest);
    }
    constexpr Span first(size_type count) const { return subspan(0, count); }

  private:
    T* data_{nullptr};
    size_type size_{0};
};

}  // namespace core
}  // namespace ara

#endif
