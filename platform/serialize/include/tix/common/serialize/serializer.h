#ifndef TIX_COMMON_SERIALIZE_SERIALIZER_H
#define TIX_COMMON_SERIALIZE_SERIALIZER_H

// Fronts over one serializer flavour, and the helpers the runtime uses to
// carry records between processes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "tix/common/serialize/result.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/common/serialize/shm_serializer.h"
#include "tix/common/serialize/signal_serializer.h"
#include "tix/common/serialize/someip_serializer.h"

namespace tix {
namespace common {

// Holds one serializer; default: ShmSerializer with a default
// ShmSerializeConfig.
class Serializer {
  public:
    Serializer() = default;
    Serializer(ShmSerializer s) : impl_(std::move(s)) {}     // NOLINT(runtime/explicit)
    Serializer(SomeipSerializer s) : impl_(std::move(s)) {}  // NOLINT(runtime/explicit)
    Serializer(SignalSerializer s) : impl_(std::move(s)) {}  // NOLINT(runtime/explicit)

    template <typename T>
    serialize::SizeResult GetSize(const T& value) const {
        return std::visit([&](const auto& s) { return s.GetSize(value); }, impl_);
    }

    template <typename T>
    serialize::Result Serialize(const T& value, uint8_t* dest, size_t capacity) const {
        return std::visit([&](const auto& s) { return s.Serialize(value, dest, capacity); }, impl_);
    }

    // Serializes into out (resized to exactly the encoded size; emptied on
    // failure).
    template <typename T>
    serialize::Result Serialize(const T& value, std::vector<uint8_t>& out) const {
        out.clear();
        serialize::SizeResult size = GetSize(value);
        if (size.HasError()) {
            return size.GetResult();
        }
        out.resize(size.GetSize());
        serialize::Result r = Serialize(value, out.data(), out.size());
        if (r.HasError()) {
            out.clear();
        }
        return r;
    }

  private:
    std::variant<ShmSerializer, SomeipSerializer, SignalSerializer> impl_;
};

// Holds one deserializer; default: ShmDeserializer with a default
// ShmSerializeConfig.
class Deserializer {
  public:
    Deserializer() = default;
    Deserializer(ShmDeserializer d) : impl_(std::move(d)) {}     // NOLINT(runtime/explicit)
    Deserializer(SomeipDeserializer d) : impl_(std::move(d)) {}  // NOLINT(runtime/explicit)
    Deserializer(SignalDeserializer d) : impl_(std::move(d)) {}  // NOLINT(runtime/explicit)

    // Reads one value from the start of [data, data + size); a scalar takes
    // its width, a string its length field and what it announces.
    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size) const {
        return std::visit([&](const auto& d) { return d.Deserialize(value, data, size); }, impl_);
    }

    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size, size_t& consumed) const {
        return std::visit([&](const auto& d) { return d.Deserialize(value, data, size, consumed); }, impl_);
    }

    // As above, but every byte of the input must belong to the value.
    template <typename T>
    serialize::Result DeserializeAll(T& value, const uint8_t* data, size_t size) const {
        T tmp{};
        size_t consumed = 0;
        serialize::Result r = Deserialize(tmp, data, size, consumed);
        if (r.HasError()) {
            return r;
        }
        if (consumed != size) {
            return serialize::Result(serialize::ErrorCode::kTrailingBytes);
        }
        value = std::move(tmp);
        return r;
    }

  private:
    std::variant<ShmDeserializer, SomeipDeserializer, SignalDeserializer> impl_;
};

// Plain-layout bytes of value; empty when it cannot be serialized (see the
// overload with a Result for why).
template <typename T>
std::vector<uint8_t> ShmSerialize(const T& value) {
    std::vector<uint8_t> out;
    Serializer().Serialize(value, out);
    return out;
}

template <typename T>
serialize::Result ShmSerialize(const T& value, std::vector<uint8_t>& out) {
    return Serializer().Serialize(value, out);
}

// Reads value from all of [data, data + size); value is unchanged on failure.
template <typename T>
serialize::Result ShmDeserialize(T& value, const uint8_t* data, size_t size) {
    return Deserializer().DeserializeAll(value, data, size);
}

template <typename T>
std::vector<uint8_t> SomeipSerialize(const T& value,
                                     const SomeipSerializeConfig& config = SomeipSerializeConfig()) {
    std::vector<uint8_t> out;
    Serializer(SomeipSerializer(config)).Serialize(value, out);
    return out;
}

template <typename T>
serialize::Result SomeipSerialize(const T& value, std::vector<uint8_t>& out,
                                  const SomeipSerializeConfig& config = SomeipSerializeConfig()) {
    return Serializer(SomeipSerializer(config)).Serialize(value, out);
}

template <typename T>
serialize::Result SomeipDeserialize(T& value, const uint8_t* data, size_t size,
                                    const SomeipSerializeConfig& config = SomeipSerializeConfig()) {
    return Deserializer(SomeipDeserializer(config)).DeserializeAll(value, data, size);
}

}  // namespace common
}  // namespace tix

#endif
