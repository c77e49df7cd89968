// The platform JSON document as it stood at commit 452807c (its own tree of
// 5-byte values, built from RapidJSON's reader with full precision), unchanged
// but for its namespace and header name, so that bench_json weighs today's
// reader against it in the same run, on the same texts, built with the same
// flags. Not used outside the benchmark.
#include "baseline_452807c.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace baseline_452807c {
namespace jsonParser {

namespace {

// RapidJSON's own allocator returns null when memory runs out and the reader
// then writes through it; this one throws instead, so running out of memory
// ends the parse with std::bad_alloc, which ParseStringToDocument reports as
// a failure.
struct ThrowingAllocator {
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(size_t size) {
        if (size == 0) {
            return nullptr;
        }
        void* p = std::malloc(size);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return p;
    }
    void* Realloc(void* original, size_t /*originalSize*/, size_t newSize) {
        if (newSize == 0) {
            std::free(original);
            return nullptr;
        }
        void* p = std::realloc(original, newSize);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return p;
    }
    static void Free(void* p) { std::free(p); }
};

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

// Iterative parsing keeps deeply nested input off the call stack; full
// precision gives the correctly rounded double of every number token.
constexpr unsigned kStrictFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
constexpr unsigned kTrailingCommaFlags = kStrictFlags | rapidjson::kParseTrailingCommasFlag;

// A node's kind and its 32 bits. Numbers that need more than 32 bits, and
// strings, keep the rest in a table of their own; a container is "spread"
// when one of its children is a container too: its children then do not
// follow it one after another, and their positions are listed.
enum Kind : uint8_t {
    kNull,
    kFalse,
    kTrue,
    kSmallUnsigned,  // an integer in [0, 2^32): the bits
    kSmallNegative,  // an integer in [-2^31, 0): int32 bits
    kUnsigned,       // an integer from 2^32 (uint64 in wide)
    kNegative,       // an integer below -2^31 (int64 bits in wide)
    kReal,           // a number with a fraction or exponent, or beyond 64 bits (double bits in wide)
    kText,           // index of its offset and length in texts
    kArray,          // element count
    kObject,         // member count; the children are key, value, key, value, ...
    kSpreadArray,    // index of its count and positions in spread
    kSpreadObject,
};

// Elements in blocks that never move: growing copies nothing. A block holds
// 2^shift elements (a small text gets small ones); the first is kept apart,
// so that a small tree needs no list of blocks.
template <typename T>
class Blocks {
  public:
    explicit Blocks(uint32_t shift) : shift_(shift), mask_((1U << shift) - 1U) {}

    uint32_t Size() const { return size_; }
    uint32_t Add(const T& value) {
        if ((size_ & mask_) == 0U) {
            std::unique_ptr<T[]> block(new T[mask_ + 1U]);
            if (size_ == 0U) {
                first_ = std::move(block);
            } else {
                more_.push_back(std::move(block));
            }
        }
        Block(size_)[size_ & mask_] = value;
        return size_++;
    }
    T& operator[](uint32_t i) { return Block(i)[i & mask_]; }
    const T& operator[](uint32_t i) const { return Block(i)[i & mask_]; }

  private:
    T* Block(uint32_t i) const {
        const uint32_t b = i >> shift_;
        return b == 0U ? first_.get() : more_[b - 1U].get();
    }

    std::unique_ptr<T[]> first_;
    std::vector<std::unique_ptr<T[]>> more_;
    uint32_t shift_;
    uint32_t mask_;
    uint32_t size_ = 0;
};

// Blocks of 64 to 4096 elements: about as many as a text of that size has values.
uint32_t BlockBits(std::size_t textSize) {
    uint32_t bits = 6;
    while (bits < 12 && (std::size_t{1} << bits) < textSize / 2U) {
        ++bits;
    }
    return bits;
}

// A count and where something starts: a string's bytes, a spread container's
// positions.
struct Span {
    uint32_t start;
    uint32_t size;
};

// One value of the tree: its kind and 32 bits, 5 bytes.
#pragma pack(push, 1)
struct Value {
    uint32_t bits;
    Kind kind;
};
#pragma pack(pop)
static_assert(sizeof(Value) == 5, "a value takes 5 bytes");

}  // namespace

namespace detail {

// The values in document order (a container before its children): 5 bytes
// each, and what does not fit into them in the tables beside.
struct Tree {
    explicit Tree(uint32_t shift)
        : values(shift), wide(shift), texts(shift), spread(shift), positions(shift) {}

    Blocks<Value> values;
    Blocks<uint64_t> wide;
    Blocks<Span> texts;   // into strings
    std::string strings;  // every string and key
    Blocks<Span> spread;  // into positions
    Blocks<uint32_t> positions;

    uint32_t Count() const { return values.Size(); }
    uint32_t Add(Kind kind, uint32_t bits) { return values.Add({bits, kind}); }
    void Set(uint32_t node, Kind kind, uint32_t bits) { values[node] = {bits, kind}; }
    Kind KindOf(uint32_t node) const { return values[node].kind; }
    uint32_t BitsOf(uint32_t node) const { return values[node].bits; }
    uint64_t Wide(uint32_t node) const { return wide[BitsOf(node)]; }
    // The number of elements, or of members, of a container.
    uint32_t CountOf(uint32_t node) const {
        const Kind kind = KindOf(node);
        return kind == kSpreadArray || kind == kSpreadObject ? spread[BitsOf(node)].size : BitsOf(node);
    }
    // Child k of a container (of an object: key k/2 when k is even, else its value).
    uint32_t Child(uint32_t node, uint32_t k) const {
        const Kind kind = KindOf(node);
        if (kind == kSpreadArray || kind == kSpreadObject) {
            return positions[spread[BitsOf(node)].start + k];
        }
        return node + 1U + k;
    }
    std::string TextOf(uint32_t node) const {
        const Span& span = texts[BitsOf(node)];
        return strings.substr(span.start, span.size);
    }
    bool TextIs(uint32_t node, const std::string& text) const {
        const Span& span = texts[BitsOf(node)];
        return span.size == text.size() && strings.compare(span.start, span.size, text) == 0;
    }
};

}  // namespace detail

namespace {

// Builds a Tree from the reader's events, with no second copy of the values:
// each goes to its place as it is read.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
  public:
    // The stacks of open containers and of pending positions are the thread's,
    // kept from parse to parse (a big one is given back).
    struct Stacks;
    Builder(detail::Tree& tree, Stacks& stacks);

    bool Null() { return Scalar(kNull, 0); }
    bool Bool(bool b) { return Scalar(b ? kTrue : kFalse, 0); }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Scalar(kSmallUnsigned, u); }
    bool Int64(int64_t i) {
        if (i >= 0) {
            return Uint64(static_cast<uint64_t>(i));
        }
        if (i >= std::numeric_limits<int32_t>::min()) {
            return Scalar(kSmallNegative, static_cast<uint32_t>(static_cast<int32_t>(i)));
        }
        return Scalar(kNegative, tree_.wide.Add(static_cast<uint64_t>(i)));
    }
    bool Uint64(uint64_t u) {
        if (u <= std::numeric_limits<uint32_t>::max()) {
            return Scalar(kSmallUnsigned, static_cast<uint32_t>(u));
        }
        return Scalar(kUnsigned, tree_.wide.Add(u));
    }
    bool Double(double d) {
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return Scalar(kReal, tree_.wide.Add(bits));
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const auto start = static_cast<uint32_t>(tree_.strings.size());
        tree_.strings.append(text, length);
        return Scalar(kText, tree_.texts.Add({start, length}));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return String(text, length, copy); }
    bool StartObject() { return Open(kObject); }
    bool EndObject(rapidjson::SizeType members) { return Close(members); }
    bool StartArray() { return Open(kArray); }
    bool EndArray(rapidjson::SizeType elements) { return Close(elements); }

  private:
    struct Container {
        uint32_t node;
        uint32_t children;
        bool spread;
        size_t listed;  // where its positions start in pending_ when spread
    };

    bool Scalar(Kind kind, uint32_t value) {
        Noted(tree_.Add(kind, value), false);
        return true;
    }
    bool Open(Kind kind) {
        const uint32_t node = tree_.Add(kind, 0);
        Noted(node, true);
        open_.push_back({node, 0, false, 0});
        return true;
    }
    bool Close(rapidjson::SizeType count) {
        const Container done = open_.back();
        open_.pop_back();
        const bool object = tree_.KindOf(done.node) == kObject;
        if (!done.spread) {
            tree_.Set(done.node, object ? kObject : kArray, count);
            return true;
        }
        const uint32_t first = tree_.positions.Size();
        for (size_t i = done.listed; i < pending_.size(); ++i) {
            (void)tree_.positions.Add(pending_[i]);
        }
        pending_.resize(done.listed);
        tree_.Set(done.node, object ? kSpreadObject : kSpreadArray, tree_.spread.Add({first, count}));
        return true;
    }
    // The new node is a child of the innermost open container.
    void Noted(uint32_t node, bool container) {
        if (open_.empty()) {
            return;
        }
        Container& parent = open_.back();
        if (container && !parent.spread) {
            parent.spread = true;
            parent.listed = pending_.size();
            for (uint32_t k = 0; k < parent.children; ++k) {
                pending_.push_back(parent.node + 1U + k);
            }
        }
        if (parent.spread) {
            pending_.push_back(node);
        }
        ++parent.children;
    }

    detail::Tree& tree_;
    std::vector<Container>& open_;
    std::vector<uint32_t>& pending_;  // positions of the children of open spread containers
};

struct Builder::Stacks {
    std::vector<Container> open;
    std::vector<uint32_t> pending;

    // After a parse: empty, and no more than a small amount kept.
    void Done() {
        constexpr std::size_t kKept = 4096;
        open.clear();
        pending.clear();
        if (open.capacity() > kKept) {
            std::vector<Container>().swap(open);
        }
        if (pending.capacity() > kKept) {
            std::vector<uint32_t>().swap(pending);
        }
    }
};

Builder::Builder(detail::Tree& tree, Stacks& stacks)
    : tree_(tree), open_(stacks.open), pending_(stacks.pending) {
    stacks.Done();
}

}  // namespace

bool Document::ParseStringToDocument(const std::string& text, ParseMode mode) {
    // A raw NUL is never valid JSON; the parser would take it for the end of
    // the text and accept what stands before it. Positions and lengths are
    // 32 bits: a text of 4 GiB or more is refused.
    if (text.find('\0') != std::string::npos || text.size() >= std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    try {
        auto tree = std::make_shared<detail::Tree>(BlockBits(text.size()));
        // The strings never take more than the text (untouched room costs no memory).
        tree->strings.reserve(text.size());
        thread_local Builder::Stacks stacks;
        Builder builder(*tree, stacks);
        Reader reader;
        rapidjson::MemoryStream bytes(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
        const rapidjson::ParseResult parsed = mode == ParseMode::kAllowTrailingCommas
                                                  ? reader.Parse<kTrailingCommaFlags>(in, builder)
                                                  : reader.Parse<kStrictFlags>(in, builder);
        stacks.Done();
        if (parsed.IsError() || tree->Count() == 0) {
            return false;
        }
        tree_ = std::move(tree);
        node_ = 0;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Document::Parse(const std::string& path, uint32_t crcType) {
    if (crcType != 0) {
        return false;
    }
    std::string text = ParseFileToString(path);
    if (text.empty()) {
        return false;
    }
    return ParseStringToDocument(text);
}

std::string Document::ParseFileToString(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        return "";
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "";
    }
    std::string text;
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return "";
        }
        if (st.st_size > 0) {
            text.reserve(static_cast<size_t>(st.st_size));
        }
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                text.clear();
                break;
            }
            if (n == 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        text.clear();
        text.shrink_to_fit();
    }
    ::close(fd);
    return text;
}

namespace {

// The kind of a handle's value; kNone when there is none.
constexpr int kNone = -1;

}  // namespace

int Document::KindHere() const {
    return tree_ != nullptr && node_ < tree_->Count() ? static_cast<int>(tree_->KindOf(node_)) : kNone;
}

bool Document::IsNull() const {
    return KindHere() == kNull;
}
bool Document::IsBool() const {
    const int kind = KindHere();
    return kind == kTrue || kind == kFalse;
}
bool Document::IsObject() const {
    const int kind = KindHere();
    return kind == kObject || kind == kSpreadObject;
}
bool Document::IsArray() const {
    const int kind = KindHere();
    return kind == kArray || kind == kSpreadArray;
}
bool Document::IsString() const {
    return KindHere() == kText;
}
bool Document::IsNumber() const {
    const int kind = KindHere();
    return kind >= kSmallUnsigned && kind <= kReal;
}
bool Document::IsInt() const {
    const int kind = KindHere();
    return kind == kSmallNegative ||
           (kind == kSmallUnsigned &&
            tree_->BitsOf(node_) <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()));
}
bool Document::IsUint() const {
    return KindHere() == kSmallUnsigned;
}
bool Document::IsInt64() const {
    const int kind = KindHere();
    return kind == kSmallUnsigned || kind == kSmallNegative || kind == kNegative ||
           (kind == kUnsigned &&
            tree_->Wide(node_) <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}
bool Document::IsUint64() const {
    const int kind = KindHere();
    return kind == kSmallUnsigned || kind == kUnsigned;
}
bool Document::IsDouble() const {
    return KindHere() == kReal;
}

bool Document::GetBool() const {
    return KindHere() == kTrue;
}
int32_t Document::GetInt() const {
    return IsInt() ? static_cast<int32_t>(tree_->BitsOf(node_)) : 0;
}
uint32_t Document::GetUint() const {
    return IsUint() ? tree_->BitsOf(node_) : 0;
}
int64_t Document::GetInt64() const {
    switch (KindHere()) {
        case kSmallUnsigned:
            return tree_->BitsOf(node_);
        case kSmallNegative:
            return static_cast<int32_t>(tree_->BitsOf(node_));
        case kNegative:
            return static_cast<int64_t>(tree_->Wide(node_));
        case kUnsigned:
            return IsInt64() ? static_cast<int64_t>(tree_->Wide(node_)) : 0;
        default:
            return 0;
    }
}
uint64_t Document::GetUint64() const {
    switch (KindHere()) {
        case kSmallUnsigned:
            return tree_->BitsOf(node_);
        case kUnsigned:
            return tree_->Wide(node_);
        default:
            return 0;
    }
}
double Document::GetDouble() const {
    switch (KindHere()) {
        case kReal: {
            double d = 0.0;
            const uint64_t bits = tree_->Wide(node_);
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case kUnsigned:
            return static_cast<double>(tree_->Wide(node_));
        case kSmallUnsigned:
        case kSmallNegative:
        case kNegative:
            return static_cast<double>(GetInt64());
        default:
            return 0.0;
    }
}

std::string Document::GetString() const {
    return IsString() ? tree_->TextOf(node_) : "";
}

bool Document::HasMember(const std::string& key) const {
    return (*this)[key].Has();
}

Document Document::operator[](const std::string& key) const {
    if (!IsObject() || key.size() > 0xFFFFFFFFu) {
        return Document();
    }
    const uint32_t members = tree_->CountOf(node_);
    for (uint32_t m = 0; m < members; ++m) {
        if (tree_->TextIs(tree_->Child(node_, 2U * m), key)) {
            return Document(tree_, tree_->Child(node_, 2U * m + 1U));
        }
    }
    return Document();
}

size_t Document::MemberCount() const {
    return IsObject() ? tree_->CountOf(node_) : 0;
}

Object Document::GetObject() const {
    return Object(*this);
}

size_t Document::Size() const {
    return IsArray() ? tree_->CountOf(node_) : 0;
}

Document Document::At(size_t index) const {
    if (index >= Size()) {
        return Document();
    }
    return Document(tree_, tree_->Child(node_, static_cast<uint32_t>(index)));
}

Array Document::GetArray() const {
    return Array(*this);
}

Array::Array(Document value) : value_(std::move(value)), size_(value_.Size()) {}

Document Array::operator[](size_t index) const {
    return value_.At(index);
}

Object::Object(Document value) : value_(std::move(value)), size_(value_.MemberCount()) {}

Object::Member Object::At(size_t index) const {
    if (index >= size_) {
        return Member();
    }
    const auto& tree = value_.tree_;
    const auto m = static_cast<uint32_t>(index);
    return Member{tree->TextOf(tree->Child(value_.node_, 2U * m)),
                  Document(tree, tree->Child(value_.node_, 2U * m + 1U))};
}

}  // namespace jsonParser
}  // namespace baseline_452807c
