#ifndef TIX_WARDEND_RECORD_ENUMERATE_H
#define TIX_WARDEND_RECORD_ENUMERATE_H

// Visitor protocol of the records: every record hands its members, in wire
// order, to a visitor through enumerate(); one overload for mutable access
// (deserializers) and one for const access (serializers, checkers).

namespace tix {
namespace wardend {
namespace detail {

template <typename Visitor, typename... Members>
inline void VisitMembers(Visitor& visitor, Members&... members) {
    // A fold over the comma operator calls the visitor left to right.
    (static_cast<void>(visitor(members)), ...);
}

}  // namespace detail
}  // namespace wardend
}  // namespace tix

// Writes both enumerate() overloads from one member list, given in wire order.
#define TIX_RECORD_ENUMERATE(...)                                   \
    template <typename Visitor>                                     \
    void enumerate(Visitor& visitor) {                              \
        ::tix::wardend::detail::VisitMembers(visitor, __VA_ARGS__); \
    }                                                               \
    template <typename Visitor>                                     \
    void enumerate(Visitor& visitor) const {                        \
        ::tix::wardend::detail::VisitMembers(visitor, __VA_ARGS__); \
    }

#endif
