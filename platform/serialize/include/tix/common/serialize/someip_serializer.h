#ifndef TIX_COMMON_SERIALIZE_SOMEIP_SERIALIZER_H
#define TIX_COMMON_SERIALIZE_SOMEIP_SERIALIZER_H

// SOME/IP layout under one SomeipSerializeConfig:
// - bool 1 byte; integers, enums (underlying type), float and double in their
//   width, big-endian unless the configuration is little-endian;
// - a string: length field (string length-field size; 0 = none, the string
//   then ends at its terminator) holding the count of the bytes after it,
//   the byte-order mark unless legacy (UTF-8 EF BB BF; UTF-16 FE FF big-endian
//   or FF FE little-endian), the content (UTF-8 as it is, or UTF-16 code units
//   in the configured order, converted from and to UTF-8), the terminator
//   (00, or 00 00 for UTF-16). A string serialized on its own under active TLV
//   with dynamic length fields gets a length field of 1 byte if its length is
//   below 256, 2 below 65536, else 4;
// - a vector: length field (vector size) holding the byte length of the
//   elements, then the elements; a map likewise (map size) with key, value
//   pairs in key order; a nested record: length field (struct size, none when
//   suppressed or 0) and its members. A length field of size 0 is left out;
//   the value then runs to the end of the enclosing range.
// Length fields are in the configured byte order. No tag is written: TLV
// tags, alignment and padding belong to the callers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "tix/common/serialize/detail/traits.h"
#include "tix/common/serialize/result.h"
#include "tix/common/serialize/serialize_config.h"

namespace tix {
namespace common {
namespace detail {

bool IsLengthFieldSize(size_t n);
bool FitsLengthField(uint64_t value, size_t n);
// single: the string is the whole value (dynamic length fields apply).
void SomeipWriteString(ByteSink& sink, const std::string& s, const SomeipSerializeConfig& config,
                       bool single);
void SomeipReadString(ByteSource& source, std::string& s, const SomeipSerializeConfig& config, bool single);
const SomeipSerializeConfig& DefaultSomeipConfig();

}  // namespace detail

class SomeipSerializer {
  public:
    SomeipSerializer() : config_(std::make_shared<const SomeipSerializeConfig>()) {}
    // A null configuration means the defaults.
    explicit SomeipSerializer(std::shared_ptr<const SomeipSerializeConfig> config)
        : config_(config ? std::move(config) : std::make_shared<const SomeipSerializeConfig>()) {}
    explicit SomeipSerializer(const SomeipSerializeConfig& config)
        : config_(std::make_shared<const SomeipSerializeConfig>(config)) {}

    template <typename T>
    serialize::SizeResult GetSize(const T& value) const {
        SomeipSerializer worker(*this);
        worker.sink_ = detail::ByteSink();
        worker.WriteTop(value);
        return serialize::SizeResult(worker.Status(), worker.sink_.Position());
    }

    template <typename T>
    serialize::Result Serialize(const T& value, uint8_t* dest, size_t capacity) const {
        static uint8_t none = 0;
        if (dest == nullptr && capacity != 0) {
            return serialize::Result(serialize::ErrorCode::kNullPointer);
        }
        SomeipSerializer worker(*this);
        worker.sink_ = detail::ByteSink(dest != nullptr ? dest : &none, dest != nullptr ? capacity : 0);
        worker.WriteTop(value);
        return worker.Status();
    }

    template <typename T>
    void operator()(const T& member) {
        Write(member);
    }

    const SomeipSerializeConfig& GetConfig() const { return *config_; }

  private:
    serialize::Result Status() const {
        return serialize::Result(static_cast<serialize::ErrorCode>(sink_.Error()));
    }
    void Fail(serialize::ErrorCode code) { sink_.Fail(static_cast<int32_t>(code)); }
    bool BigEndian() const { return config_->IsBigEndian(); }

    template <typename F>
    void WithLengthField(size_t fieldSize, F&& body) {
        if (!detail::IsLengthFieldSize(fieldSize)) {
            Fail(serialize::ErrorCode::kInvalidConfig);
            return;
        }
        size_t at = sink_.Position();
        sink_.Reserve(fieldSize);
        size_t start = sink_.Position();
        body();
        if (sink_.Failed() || fieldSize == 0) {
            return;
        }
        size_t length = sink_.Position() - start;
        if (!detail::FitsLengthField(length, fieldSize)) {
            Fail(serialize::ErrorCode::kSizeOverflow);
            return;
        }
        uint8_t* p = sink_.At(at);
        if (p != nullptr) {
            detail::StoreLength(p, length, fieldSize, BigEndian());
        }
    }

    template <typename T>
    void WriteTop(const T& v) {
        if constexpr (detail::IsString<T>::value) {
            detail::SomeipWriteString(sink_, v, *config_, true);
        } else if constexpr (detail::IsRecord<T>::value) {
            WriteRecord(v, false);
        } else {
            Write(v);
        }
    }

    template <typename T>
    void WriteRecord(const T& v, bool withLengthField) {
        if (depth_ >= serialize::kMaxDepth) {
            Fail(serialize::ErrorCode::kDepthExceeded);
            return;
        }
        ++depth_;
        size_t fieldSize = withLengthField && !config_->IsStructLengthFieldSuppressed()
                               ? config_->GetStructLengthFieldSize()
                               : 0;
        WithLengthField(fieldSize, [&] { v.enumerate(*this); });
        --depth_;
    }

    template <typename T>
    void Write(const T& v) {
        if (sink_.Failed()) {
            return;
        }
        if constexpr (detail::IsScalar<T>::value) {
            uint8_t* p = sink_.Reserve(sizeof(T));
            if (p != nullptr) {
                detail::StoreUint(p, detail::ScalarBits(v), BigEndian());
            }
        } else if constexpr (detail::IsString<T>::value) {
            detail::SomeipWriteString(sink_, v, *config_, false);
        } else if constexpr (detail::IsVector<T>::value) {
            using E = typename T::value_type;
            WithLengthField(config_->GetVectorLengthFieldSize(), [&] {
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
            });
        } else if constexpr (detail::IsMap<T>::value) {
            WithLengthField(config_->GetMapLengthFieldSize(), [&] {
                for (const auto& kv : v) {
                    Write(kv.first);
                    Write(kv.second);
                    if (sink_.Failed()) {
                        return;
                    }
                }
            });
        } else if constexpr (detail::IsRecord<T>::value) {
            WriteRecord(v, true);
        } else {
            static_assert(detail::IsRecord<T>::value, "type not supported by SomeipSerializer");
        }
    }

    std::shared_ptr<const SomeipSerializeConfig> config_;
    detail::ByteSink sink_;
    int depth_ = 0;
};

class SomeipDeserializer {
  public:
    SomeipDeserializer() : config_(std::make_shared<const SomeipSerializeConfig>()) {}
    explicit SomeipDeserializer(std::shared_ptr<const SomeipSerializeConfig> config)
        : config_(config ? std::move(config) : std::make_shared<const SomeipSerializeConfig>()) {}
    explicit SomeipDeserializer(const SomeipSerializeConfig& config)
        : config_(std::make_shared<const SomeipSerializeConfig>(config)) {}

    // Reads one value from the start of [data, data + size). A string read on
    // its own under active TLV with dynamic length fields takes the whole
    // range. On failure value is unchanged.
    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size) const {
        size_t consumed = 0;
        return Deserialize(value, data, size, consumed);
    }

    template <typename T>
    serialize::Result Deserialize(T& value, const uint8_t* data, size_t size, size_t& consumed) const {
        consumed = 0;
        if (data == nullptr && size != 0) {
            return serialize::Result(serialize::ErrorCode::kNullPointer);
        }
        SomeipDeserializer worker(*this);
        worker.source_ = detail::ByteSource(data, data == nullptr ? 0 : size);
        T tmp{};
        worker.ReadTop(tmp);
        serialize::Result r(static_cast<serialize::ErrorCode>(worker.source_.Error()));
        if (r.IsOk()) {
            value = std::move(tmp);
            consumed = worker.source_.Position();
        }
        return r;
    }

    template <typename T>
    void operator()(T& member) {
        Read(member);
    }

    const SomeipSerializeConfig& GetConfig() const { return *config_; }

  private:
    void Fail(serialize::ErrorCode code) { source_.Fail(static_cast<int32_t>(code)); }
    bool BigEndian() const { return config_->IsBigEndian(); }

    // Runs body over the bytes its length field announces (or over the rest
    // of the range without a length field); bytes body leaves are skipped.
    template <typename F>
    void WithinLengthField(size_t fieldSize, F&& body) {
        if (!detail::IsLengthFieldSize(fieldSize)) {
            Fail(serialize::ErrorCode::kInvalidConfig);
            return;
        }
        if (fieldSize == 0) {
            body();
            return;
        }
        const uint8_t* p = source_.Take(fieldSize);
        if (p == nullptr) {
            return;
        }
        uint64_t length = detail::LoadLength(p, fieldSize, BigEndian());
        if (length > source_.Remaining()) {
            Fail(serialize::ErrorCode::kTruncated);
            return;
        }
        size_t outer = source_.Limit(static_cast<size_t>(length));
        body();
        if (!source_.Failed()) {
            source_.Take(source_.Remaining());
        }
        source_.RestoreEnd(outer);
    }

    template <typename T>
    void ReadTop(T& v) {
        if constexpr (detail::IsString<T>::value) {
            detail::SomeipReadString(source_, v, *config_, true);
        } else if constexpr (detail::IsRecord<T>::value) {
            ReadRecord(v, false);
        } else {
            Read(v);
        }
    }

    template <typename T>
    void ReadRecord(T& v, bool withLengthField) {
        if (depth_ >= serialize::kMaxDepth) {
            Fail(serialize::ErrorCode::kDepthExceeded);
            return;
        }
        ++depth_;
        size_t fieldSize = withLengthField && !config_->IsStructLengthFieldSuppressed()
                               ? config_->GetStructLengthFieldSize()
                               : 0;
        WithinLengthField(fieldSize, [&] { v.enumerate(*this); });
        --depth_;
    }

    // Reads one element; an element that takes no bytes cannot end a loop
    // over the remaining bytes, so it is refused.
    template <typename E>
    bool ReadElement(E& e) {
        size_t before = source_.Position();
        Read(e);
        if (source_.Failed()) {
            return false;
        }
        if (source_.Position() == before) {
            Fail(serialize::ErrorCode::kInvalidData);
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
                    detail::LoadUint<typename detail::UintOfSize<sizeof(T)>::type>(p, BigEndian()));
            }
        } else if constexpr (detail::IsString<T>::value) {
            detail::SomeipReadString(source_, v, *config_, false);
        } else if constexpr (detail::IsVector<T>::value) {
            using E = typename T::value_type;
            v.clear();
            WithinLengthField(config_->GetVectorLengthFieldSize(), [&] {
                if constexpr (detail::IsScalar<E>::value && sizeof(E) == 1 && !std::is_same<E, bool>::value) {
                    size_t n = source_.Remaining();
                    const uint8_t* p = source_.Take(n);
                    v.resize(n);
                    if (n != 0) {
                        std::memcpy(v.data(), p, n);
                    }
                } else {
                    while (source_.Remaining() != 0) {
                        E e{};
                        if (!ReadElement(e)) {
                            return;
                        }
                        v.push_back(std::move(e));
                    }
                }
            });
        } else if constexpr (detail::IsMap<T>::value) {
            using K = typename T::key_type;
            using M = typename T::mapped_type;
            v.clear();
            WithinLengthField(config_->GetMapLengthFieldSize(), [&] {
                while (source_.Remaining() != 0) {
                    K k{};
                    M m{};
                    size_t before = source_.Position();
                    Read(k);
                    Read(m);
                    if (source_.Failed()) {
                        return;
                    }
                    if (source_.Position() == before) {
                        Fail(serialize::ErrorCode::kInvalidData);
                        return;
                    }
                    if (!v.emplace(std::move(k), std::move(m)).second) {
                        Fail(serialize::ErrorCode::kInvalidData);
                        return;
                    }
                }
            });
        } else if constexpr (detail::IsRecord<T>::value) {
            ReadRecord(v, true);
        } else {
            static_assert(detail::IsRecord<T>::value, "type not supported by SomeipDeserializer");
        }
    }

    std::shared_ptr<const SomeipSerializeConfig> config_;
    detail::ByteSource source_;
    int depth_ = 0;
};

}  // namespace common
}  // namespace tix

#endif
