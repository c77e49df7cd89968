// The platform JSON document as it stood at commit 452807c (its own tree of
// 5-byte values, built from RapidJSON's reader with full precision), unchanged
// but for its namespace and header name, so that bench_json weighs today's
// reader against it in the same run, on the same texts, built with the same
// flags. Not used outside the benchmark.
#ifndef TIX_BENCH_JSON_BASELINE_452807C_H
#define TIX_BENCH_JSON_BASELINE_452807C_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

namespace baseline_452807c {
namespace jsonParser {

namespace detail {
struct Tree;
}  // namespace detail

class Array;
class Object;

enum class ParseMode : uint8_t {
    kStrict = 0,               // RFC 8259: no comments, no trailing commas, one root value
    kAllowTrailingCommas = 1,  // as strict, but "[1, 2, ]" and "{"a": 1, }" are accepted
};

// A handle to one value of a parsed JSON tree. Copying a handle, taking a
// member or taking an element shares the tree; the tree lives as long as any
// handle to it. Parsing into a handle gives that handle a new tree and leaves
// other handles on the old one untouched.
//
// The tree keeps 5 bytes per value, and beside them the bytes of the strings
// and of numbers beyond 32 bits: a text of small numbers ("0,") takes 2.5
// times its size, and building the tree copies no value twice.
//
// Kind tests follow RapidJSON's number classes exactly:
//   IsInt     integer token in [-2^31, 2^31-1]
//   IsUint    integer token in [0, 2^32-1]            (IsUint32 is the same)
//   IsInt64   integer token in [-2^63, 2^63-1]
//   IsUint64  integer token in [0, 2^64-1]
//   IsDouble  number written with a fraction or exponent, or an integer
//             beyond the 64-bit ranges ("5.0" is a double, "5" is not)
//   IsNumber  any of the above
// A missing member, an element past the end, and a handle that was never
// parsed answer false to every kind test (IsNull included), give 0, false or
// "" from every getter, and have no members or elements. A getter of another
// kind than the value's (GetInt on a string, GetInt on 5.0) gives 0. As in
// RapidJSON, GetDouble converts any number.
class Document {
  public:
    Document() = default;

    // Parses text into this handle. On failure the handle keeps the tree it
    // had. Running out of memory is a failure, not an exception.
    bool ParseStringToDocument(const std::string& text, ParseMode mode = ParseMode::kStrict);
    // Parses the file at path (read with ParseFileToString). crcType 0 means
    // no integrity check; no other type is supported (false).
    bool Parse(const std::string& path, uint32_t crcType);
    // The whole content of a readable regular file; "" when the file cannot be
    // opened or read, is not a regular file, or is empty. Never throws.
    static std::string ParseFileToString(const std::string& path);

    bool IsNull() const;
    bool IsBool() const;
    bool IsObject() const;
    bool IsArray() const;
    bool IsString() const;
    bool IsNumber() const;
    bool IsInt() const;
    bool IsUint() const;
    bool IsUint32() const { return IsUint(); }
    bool IsInt64() const;
    bool IsUint64() const;
    bool IsDouble() const;

    bool GetBool() const;
    int32_t GetInt() const;
    uint32_t GetUint() const;
    uint32_t GetUint32() const { return GetUint(); }
    int64_t GetInt64() const;
    uint64_t GetUint64() const;
    double GetDouble() const;
    // The string's bytes, embedded NULs included.
    std::string GetString() const;

    // Objects. Keys compare case-sensitively and bytewise; with duplicate
    // keys the first one counts.
    bool HasMember(const std::string& key) const;
    bool HasMember(const char* key) const { return HasMember(std::string(key != nullptr ? key : "")); }
    Document operator[](const std::string& key) const;
    Document operator[](const char* key) const { return (*this)[std::string(key != nullptr ? key : "")]; }
    size_t MemberCount() const;
    // Members in document order.
    Object GetObject() const;

    // Arrays.
    size_t Size() const;
    bool Empty() const { return Size() == 0; }
    template <typename I,
              std::enable_if_t<std::is_integral<I>::value && !std::is_same<I, bool>::value, int> = 0>
    Document operator[](I index) const {
        if constexpr (std::is_signed<I>::value) {
            if (index < 0) {
                return Document();
            }
        }
        return At(static_cast<size_t>(index));
    }
    Array GetArray() const;

  private:
    friend class Array;
    friend class Object;
    static constexpr uint32_t kNoNode = 0xFFFFFFFFu;
    Document(std::shared_ptr<const detail::Tree> tree, uint32_t node) : tree_(std::move(tree)), node_(node) {}
    Document At(size_t index) const;
    bool Has() const { return tree_ != nullptr && node_ != kNoNode; }
    int KindHere() const;
    bool SameValue(const Document& other) const { return tree_ == other.tree_ && node_ == other.node_; }

    std::shared_ptr<const detail::Tree> tree_;
    uint32_t node_ = kNoNode;  // a node of *tree_, kNoNode when there is none
};

// The elements of an array value (empty for anything else).
class Array {
  public:
    class const_iterator;
    using iterator = const_iterator;

    Array() = default;
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    Document operator[](size_t index) const;
    const_iterator begin() const;
    const_iterator end() const;

  private:
    friend class Document;
    explicit Array(Document value);
    bool Same(const Array& other) const { return value_.SameValue(other.value_); }
    Document value_;
    size_t size_ = 0;
};

// Holds its own handle to the array, so it stays usable after the Array it
// came from is gone.
class Array::const_iterator {
  public:
    using iterator_category = std::input_iterator_tag;  // yields values, not references
    using value_type = Document;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Document;

    const_iterator() = default;
    Document operator*() const { return array_[index_]; }
    const_iterator& operator++() {
        ++index_;
        return *this;
    }
    const_iterator operator++(int) {
        const_iterator old = *this;
        ++index_;
        return old;
    }
    bool operator==(const const_iterator& o) const { return array_.Same(o.array_) && index_ == o.index_; }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

  private:
    friend class Array;
    const_iterator(const Array& array, size_t index) : array_(array), index_(index) {}
    Array array_;
    size_t index_ = 0;
};

inline Array::const_iterator Array::begin() const {
    return const_iterator(*this, 0);
}
inline Array::const_iterator Array::end() const {
    return const_iterator(*this, size_);
}

// The members of an object value in document order (empty for anything else).
class Object {
  public:
    struct Member {
        std::string name;
        Document value;
    };
    class const_iterator;
    using iterator = const_iterator;

    Object() = default;
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    // Member number index in document order; an empty member past the end.
    Member At(size_t index) const;
    const_iterator begin() const;
    const_iterator end() const;

  private:
    friend class Document;
    explicit Object(Document value);
    bool Same(const Object& other) const { return value_.SameValue(other.value_); }
    Document value_;
    size_t size_ = 0;
};

class Object::const_iterator {
  public:
    using iterator_category = std::input_iterator_tag;  // yields values, not references
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Member;

    const_iterator() = default;
    Member operator*() const { return object_.At(index_); }
    const_iterator& operator++() {
        ++index_;
        return *this;
    }
    const_iterator operator++(int) {
        const_iterator old = *this;
        ++index_;
        return old;
    }
    bool operator==(const const_iterator& o) const { return object_.Same(o.object_) && index_ == o.index_; }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

  private:
    friend class Object;
    const_iterator(const Object& object, size_t index) : object_(object), index_(index) {}
    Object object_;
    size_t index_ = 0;
};

inline Object::const_iterator Object::begin() const {
    return const_iterator(*this, 0);
}
inline Object::const_iterator Object::end() const {
    return const_iterator(*this, size_);
}

}  // namespace jsonParser
}  // namespace baseline_452807c

#endif
