#ifndef TIX_COMMON_SERIALIZE_CONFIG_CHECKER_H
#define TIX_COMMON_SERIALIZE_CONFIG_CHECKER_H

// Checks that a serialization configuration matches a record member for
// member. Check(value) walks value's enumerate; the result is kInconsistent
// when nodes and members do not pair up one for one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "tix/common/serialize/detail/traits.h"
#include "tix/common/serialize/result.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/common/serialize/signal_serializer.h"

namespace tix {
namespace common {

// SOME/IP configuration trees. The configuration given stands for the value
// checked; for a record its child list holds one node per member, in order.
// A member takes the next node; a nested record must have a child list with
// one node per member; a vector a node with exactly one child (its element;
// every element is checked against it); a map a node with exactly two
// children (key, value); a scalar or string a node without children.
class SomeipSerializeConfigChecker {
  public:
    explicit SomeipSerializeConfigChecker(std::shared_ptr<const SomeipSerializeConfig> config)
        : root_(std::move(config)) {}

    template <typename T>
    serialize::Result Check(const T& value) {
        error_ = serialize::ErrorCode::kOk;
        frames_.clear();
        depth_ = 0;
        CheckNode(root_.get(), value);
        return serialize::Result(error_);
    }

    bool IsConsistent() const { return error_ == serialize::ErrorCode::kOk; }

    // Visitor entry: the member takes the next node of the current record.
    template <typename T>
    void operator()(const T& member) {
        if (error_ != serialize::ErrorCode::kOk) {
            return;
        }
        if (frames_.empty()) {
            CheckNode(root_.get(), member);
            return;
        }
        Frame& f = frames_.back();
        if (f.next >= f.children->size()) {
            error_ = serialize::ErrorCode::kInconsistent;
            return;
        }
        const SomeipSerializeConfig* node = (*f.children)[f.next++].get();
        CheckNode(node, member);
    }

  private:
    struct Frame {
        const SomeipSerializeConfigList* children;
        size_t next;
    };

    static size_t ChildCount(const SomeipSerializeConfig* node) {
        return node->GetChildren() ? node->GetChildren()->size() : 0;
    }
    static const SomeipSerializeConfig* Child(const SomeipSerializeConfig* node, size_t i) {
        return (*node->GetChildren())[i].get();
    }

    template <typename T>
    void CheckNode(const SomeipSerializeConfig* node, const T& v) {
        if (error_ != serialize::ErrorCode::kOk) {
            return;
        }
        if (node == nullptr) {
            error_ = serialize::ErrorCode::kInconsistent;
            return;
        }
        if constexpr (detail::IsScalar<T>::value || detail::IsString<T>::value) {
            if (ChildCount(node) != 0) {
                error_ = serialize::ErrorCode::kInconsistent;
            }
        } else if constexpr (detail::IsVector<T>::value) {
            using E = typename T::value_type;
            if (ChildCount(node) != 1) {
                error_ = serialize::ErrorCode::kInconsistent;
                return;
            }
            for (const auto& e : v) {
                CheckNode(Child(node, 0), static_cast<const E&>(e));
                if (error_ != serialize::ErrorCode::kOk) {
                    return;
                }
            }
        } else if constexpr (detail::IsMap<T>::value) {
            if (ChildCount(node) != 2) {
                error_ = serialize::ErrorCode::kInconsistent;
                return;
            }
            for (const auto& kv : v) {
                CheckNode(Child(node, 0), kv.first);
                CheckNode(Child(node, 1), kv.second);
                if (error_ != serialize::ErrorCode::kOk) {
                    return;
                }
            }
        } else if constexpr (detail::IsRecord<T>::value) {
            if (!node->GetChildren()) {
                error_ = serialize::ErrorCode::kInconsistent;
                return;
            }
            if (depth_ >= serialize::kMaxDepth) {
                error_ = serialize::ErrorCode::kDepthExceeded;
                return;
            }
            ++depth_;
            frames_.push_back(Frame{node->GetChildren().get(), 0});
            v.enumerate(*this);
            if (error_ == serialize::ErrorCode::kOk &&
                frames_.back().next != frames_.back().children->size()) {
                error_ = serialize::ErrorCode::kInconsistent;
            }
            frames_.pop_back();
            --depth_;
        } else {
            static_assert(detail::IsRecord<T>::value, "type not supported by SomeipSerializeConfigChecker");
        }
    }

    std::shared_ptr<const SomeipSerializeConfig> root_;
    std::vector<Frame> frames_;
    int depth_ = 0;
    serialize::ErrorCode error_ = serialize::ErrorCode::kOk;
};

// Signal configurations: the leaves of the value, nested records walked
// through depth first, take the signals one for one, as SignalSerializer
// places them: a scalar a value signal whose bit length fits it (float 32,
// double 64), a string or byte vector an array signal; other vectors and maps
// have no signal form. Every signal must be taken.
class SignalSerializeConfigChecker {
  public:
    explicit SignalSerializeConfigChecker(std::shared_ptr<const SignalSerializeConfig> config)
        : config_(std::move(config)) {}

    template <typename T>
    serialize::Result Check(const T& value) {
        error_ = serialize::ErrorCode::kOk;
        next_ = 0;
        depth_ = 0;
        if (!config_) {
            error_ = serialize::ErrorCode::kInconsistent;
            return serialize::Result(error_);
        }
        Leaf(value);
        if (error_ == serialize::ErrorCode::kOk && next_ != config_->GetSignalCount()) {
            error_ = serialize::ErrorCode::kInconsistent;
        }
        return serialize::Result(error_);
    }

    bool IsConsistent() const { return error_ == serialize::ErrorCode::kOk; }

    template <typename T>
    void operator()(const T& member) {
        Leaf(member);
    }

  private:
    template <typename T>
    void Leaf(const T& v) {
        if (error_ != serialize::ErrorCode::kOk) {
            return;
        }
        if (!config_) {
            error_ = serialize::ErrorCode::kInconsistent;
            return;
        }
        if constexpr (detail::IsRecord<T>::value) {
            if (depth_ >= serialize::kMaxDepth) {
                error_ = serialize::ErrorCode::kDepthExceeded;
                return;
            }
            ++depth_;
            v.enumerate(*this);
            --depth_;
        } else if constexpr (detail::IsScalar<T>::value) {
            using B = typename detail::Underlying<T>::type;
            const SignalInfo* s = config_->GetSignal(next_++);
            if (s == nullptr || s->isArray ||
                detail::SignalCheckValue(*s, std::is_same<B, bool>::value ? 8 : sizeof(T) * 8,
                                         std::is_floating_point<B>::value) != serialize::ErrorCode::kOk) {
                error_ = serialize::ErrorCode::kInconsistent;
            }
        } else if constexpr (detail::IsSignalBytes<T>::value) {
            const SignalInfo* s = config_->GetSignal(next_++);
            if (s == nullptr || !s->isArray) {
                error_ = serialize::ErrorCode::kInconsistent;
            }
        } else if constexpr (detail::IsVector<T>::value || detail::IsMap<T>::value ||
                             detail::IsString<T>::value) {
            error_ = serialize::ErrorCode::kInconsistent;
        } else {
            static_assert(detail::IsRecord<T>::value, "type not supported by SignalSerializeConfigChecker");
        }
    }

    std::shared_ptr<const SignalSerializeConfig> config_;
    size_t next_ = 0;
    int depth_ = 0;
    serialize::ErrorCode error_ = serialize::ErrorCode::kOk;
};

}  // namespace common
}  // namespace tix

#endif
