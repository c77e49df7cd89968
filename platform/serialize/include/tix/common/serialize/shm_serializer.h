#ifndef TIX_COMMON_SERIALIZE_SHM_SERIALIZER_H
#define TIX_COMMON_SERIALIZE_SHM_SERIALIZER_H

// Plain shared-memory layout: members in order with nothing between them;
// integers, enums (as their underlying type) and IEEE 754 floats in
// little-endian byte order; bool as one byte 0/1 (read: non-zero = true);
// a text as a u32 byte count and the bytes, no terminator; a vector as a u32
// element count and the elements; a map as a u32 entry count and key, value
// pairs in increasing key order; a nested record as its members.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "tix/common/serialize/detail/traits.h"
#include "tix/common/serialize/result.h"
#include "tix/common/serialize/serialize_config.h"

namespace tix {
namespace common {

class ShmSerializer {
  public:
    ShmSerializer() = default;
    explicit ShmSerializer(const ShmSerializeConfig& config) : config_(config) {}
    explicit ShmSerializer(const std::shared_ptr<const ShmSerializeConfig>& config)
        : config_(config ? *config : ShmSerializeConfig()) {}

    // Exactly the number of bytes Serialize writes for value.
    template <typename T>
    serialize::SizeResult GetSize(const T& value) const {
        ShmSerializer worker(*this);
        worker.sink_ = detail::ByteSink();
        worker.Write(value);
        return serialize::SizeResult(worker.Status(), worker.sink_.Position());
    }

    // Writes value at dest; fails with kBufferTooSmall when capacity is below
    // GetSize(value) (the bytes at dest are then unspecified).
    template <typename T>
    serialize::Result Serialize(const T& value, uint8_t* dest, size_t capacity) const {
        static uint8_t none = 0;
        if (dest == nullptr && capacity != 0) {
            return serialize::Result(serialize::ErrorCode::kNullPointer);
        }
        ShmSerializer worker(*this);
        worker.sink_ = detail::ByteSink(dest != nullptr ? dest : &none, dest != nullptr ? capacity : 0);
        worker.Write(value);
        return worker.Status();
    }

    // As Serialize into [dest, dest + capacity), dest not null; tells how
    // many bytes the value took.
    template <typename T>
    serialize::SizeResult SerializeSized(const T& value, uint8_t* dest, size_t capacity) const {
        ShmSerializer worker(*this);
        worker.sink_ = detail::ByteSink(dest, capacity);
        worker.Write(value);
        return serialize::SizeResult(worker.Status(), worker.sink_.Position());
    }

    // Visitor entry: one record member.
    template <typename T>
    void operator()(const T& member) {
        Write(member);
    }

    const ShmSerializeConfig& GetConfig() const { return config_; }

  private:
    serialize::Result Status() const {
        return serialize::Result(static_cast<serialize::ErrorCode>(sink_.Error()));
    }
    void Fail(serialize::ErrorCode code) { sink_.Fail(static_cast<int32_t>(code)); }

    void WriteCount(size_t n) {
        if (n > UINT32_MAX) {
            Fail(serialize::ErrorCode::kSizeOverflow);
            return;
        }
        uint8_t* p = sink_.Reserve(4);
        if (p != nullptr) {
            detail::StoreUint<uint32_t>(p, static_cast<uint32_t>(n), false);
        }
    }

    template <typename T>
    void Write(const T& v) {
        if (sink_.Failed()) {
            return;
        }
        if constexpr (detail::IsScalar<T>::value) {
            uint8_t* p = sink_.Reserve(sizeof(T));
            if (p != nullptr) {
                detail::StoreUint(p, detail::ScalarBits(v), false);
            }
        } else if constexpr (detail::IsString<T>::value) {
            WriteCount(v.size());
            sink_.Put(v.data(), v.size());
        } else if constexpr (detail::IsVector<T>::value) {
            using E = typename T::value_type;
            WriteCount(v.size());
            if constexpr (detail::IsScalar<E>::value && sizeof(E) == 1 && !std::is_same<E, bool>::value) {
                sink_.Put(v.data(), v.size());
            } else {
                for (const auto& e : v) {
                    Write(static_cast<const E&>(e));
                    if (sink_.Failed()) {
                        return;
                    }
                }
            }
        } else if constexpr (detail::IsMap<T>::value) {
            WriteCount(v.size());
            for (const auto& kv : v) {
                Write(kv.first);
                Write(kv.second);
                if (sink_.Failed()) {
                    return;
                }
            }
        } else if constexpr (detail::IsRecord<T>::value) {
            if (depth_ >= serialize::kMaxDepth) {
                Fail(serialize::ErrorCode::kDepthExceeded);
                return;
            }
            ++depth_;
            v.enumerate(*this);
            --depth_;
        } else {
            static_assert(detail::IsRecord<T>::value, "type not supported by ShmSerializer");
        }
    }

    ShmSerializeConfig config_;
    detail::ByteSink sink_;
    int depth_ = 0;
};

class ShmDeserializer {
  public:
    ShmDeserializer() = default;
    explicit ShmDeserializer(const ShmSerializeConfig& config) : config_(config) {}
    explicit ShmDeserializer(const std::shared_ptr<const ShmSerializeConfig>& config)
        : config_(config ? *config : ShmSerializeConfig()) {}

    // Reads one value from the start of [data, data + size); bytes after it
    // are left. On failure value is unchanged.
    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size) const {
        size_t consumed = 0;
        return Deserialize(value, data, size, consumed);
    }

    // As above; consumed receives the number of bytes the value took.
    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size, size_t& consumed) const {
        consumed = 0;
        if (data == nullptr && size != 0) {
            return serialize::Result(serialize::ErrorCode::kNullPointer);
        }
        ShmDeserializer worker(*this);
        worker.source_ = detail::ByteSource(data, data == nullptr ? 0 : size);
        T tmp{};
        worker.Read(tmp);
        serialize::Result r(static_cast<serialize::ErrorCode>(worker.source_.Error()));
        if (r.IsOk()) {
            value = std::move(tmp);
            consumed = worker.source_.Position();
        }
        return r;
    }

    // Visitor entry: one record member.
    template <typename T>
    void operator()(T& member) {
        Read(member);
    }

    const ShmSerializeConfig& GetConfig() const { return config_; }

  private:
    void Fail(serialize::ErrorCode code) { source_.Fail(static_cast<int32_t>(code)); }

    // Reads a u32 count of elements that take at least minSize bytes each and
    // checks it against the bytes that remain.
    bool ReadCount(size_t minSize, size_t& n) {
        const uint8_t* p = source_.Take(4);
        if (p == nullptr) {
            return false;
        }
        n = detail::LoadUint<uint32_t>(p, false);
        if (n > source_.Remaining() / minSize) {
            Fail(serialize::ErrorCode::kTruncated);
            return false;
        }
        return true;
    }

    template <typename T>
    void Read(T& v) {
        if (source_.Failed()) {
            return;
        }
        if constexpr (detail::IsScalar<T>::value) {
            const uint8_t* p = source_.Take(sizeof(T));
            if (p != nullptr) {
                v = detail::ScalarFromBits<T>(
                    detail::LoadUint<typename detail::UintOfSize<sizeof(T)>::type>(p, false));
            }
        } else if constexpr (detail::IsString<T>::value) {
            size_t n = 0;
            if (!ReadCount(1, n)) {
                return;
            }
            const uint8_t* p = source_.Take(n);
            if (p != nullptr) {
                v.assign(reinterpret_cast<const char*>(p), n);
            }
        } else if constexpr (detail::IsVector<T>::value) {
            using E = typename T::value_type;
            size_t n = 0;
            if (!ReadCount(detail::ShmMinWireSize<E>(), n)) {
                return;
            }
            v.clear();
            if constexpr (detail::IsScalar<E>::value && sizeof(E) == 1 && !std::is_same<E, bool>::value) {
                const uint8_t* p = source_.Take(n);
                if (p != nullptr && n != 0) {
                    v.resize(n);
                    std::memcpy(v.data(), p, n);
                }
            } else if constexpr (std::is_same<E, bool>::value) {
                v.reserve(n);
                for (size_t i = 0; i < n; ++i) {
                    bool e = false;
                    Read(e);
                    if (source_.Failed()) {
                        return;
                    }
                    v.push_back(e);
                }
            } else {
                // Read in place: a large element is not moved afterwards.
                v.reserve(n);
                for (size_t i = 0; i < n; ++i) {
                    Read(v.emplace_back());
                    if (source_.Failed()) {
                        return;
                    }
                }
            }
        } else if constexpr (detail::IsMap<T>::value) {
            using K = typename T::key_type;
            using M = typename T::mapped_type;
            size_t n = 0;
            if (!ReadCount(detail::ShmMinWireSize<K>() + detail::ShmMinWireSize<M>(), n)) {
                return;
            }
            v.clear();
            for (size_t i = 0; i < n; ++i) {
                K k{};
                Read(k);
                if (source_.Failed()) {
                    return;
                }
                // Keys come in increasing order: the end is the place to insert.
                const size_t before = v.size();
                auto it = v.try_emplace(v.end(), std::move(k));
                if (v.size() == before) {
                    M m{};
                    Read(m);
                    if (!source_.Failed()) {
                        Fail(serialize::ErrorCode::kInvalidData);  // a repeated key would lose an entry
                    }
                    return;
                }
                Read(it->second);
                if (source_.Failed()) {
                    return;
                }
            }
        } else if constexpr (detail::IsRecord<T>::value) {
            if (depth_ >= serialize::kMaxDepth) {
                Fail(serialize::ErrorCode::kDepthExceeded);
                return;
            }
            ++depth_;
            v.enumerate(*this);
            --depth_;
        } else {
            static_assert(detail::IsRecord<T>::value, "type not supported by ShmDeserializer");
        }
    }

    ShmSerializeConfig config_;
    detail::ByteSource source_;
    int depth_ = 0;
};

}  // namespace common
}  // namespace tix

#endif
