#include "ara/vandu/common/jsonParser/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <rapidjson/reader.h>

#include "tix/base/json_input.h"

namespace ara {
namespace vandu {
namespace common {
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

// A node's kind and its 32 bits. What needs more than 32 bits (numbers beyond
// them, where a string's bytes start and end, a spread container's positions)
// is kept in the table of wide values; a container is "spread" when one of its
// children is a container too: its children then do not follow it one after
// another, and their positions are listed.
enum Kind : uint8_t {
    kNull,
    kFalse,
    kTrue,
    kSmallUnsigned,  // an integer in [0, 2^32): the bits
    kSmallNegative,  // an integer in [-2^31, 0): int32 bits
    kUnsigned,       // an integer from 2^32 (uint64 in wide)
    kNegative,       // an integer below -2^31 (int64 bits in wide)
    kReal,           // a number with a fraction or exponent, or beyond 64 bits (double bits in wide)
    kText,           // a span of strings in wide
    kArray,          // element count
    kObject,         // member count; the children are key, value, key, value, ...
    kSpreadArray,    // a span of positions in wide: where they start, and the count
    kSpreadObject,
};

// Elements in blocks that never move: growing copies nothing. A block holds
// 2^shift elements; the first is given by the tree (beside the others' first
// blocks in one allocation), so that a small tree needs no list of blocks.
template <typename T>
class Blocks {
  public:
    Blocks(uint32_t shift, T* first) : first_(first), shift_(shift), mask_((1U << shift) - 1U) {}

    uint32_t Size() const { return size_; }
    uint32_t Add(const T& value) {
        if (size_ > mask_ && (size_ & mask_) == 0U) {
            more_.emplace_back(new T[mask_ + 1U]);
        }
        Block(size_)[size_ & mask_] = value;
        return size_++;
    }
    T& operator[](uint32_t i) { return Block(i)[i & mask_]; }
    const T& operator[](uint32_t i) const { return Block(i)[i & mask_]; }

  private:
    T* Block(uint32_t i) const {
        const uint32_t b = i >> shift_;
        return b == 0U ? first_ : more_[b - 1U].get();
    }

    T* first_;
    std::vector<std::unique_ptr<T[]>> more_;
    uint32_t shift_;
    uint32_t mask_;
    uint32_t size_ = 0;
};

// Blocks of 16 to 4096 elements: about as many as a text of that size has values.
uint32_t BlockBits(std::size_t textSize) {
    uint32_t bits = 4;
    while (bits < 12 && (std::size_t{1} << bits) < textSize / 2U) {
        ++bits;
    }
    return bits;
}

// One value of the tree: its kind and 32 bits, 5 bytes.
#pragma pack(push, 1)
struct Value {
    uint32_t bits;
    Kind kind;
};
#pragma pack(pop)
static_assert(sizeof(Value) == 5, "a value takes 5 bytes");

// Two 32-bit halves of a wide value: where something starts, and its count.
uint64_t SpanOf(uint32_t start, uint32_t size) {
    return static_cast<uint64_t>(start) << 32U | size;
}
uint32_t SpanStart(uint64_t span) {
    return static_cast<uint32_t>(span >> 32U);
}
uint32_t SpanSize(uint64_t span) {
    return static_cast<uint32_t>(span);
}

// The first blocks of the three tables and the strings' bytes, in one allocation.
struct Arena {
    explicit Arena(std::size_t textSize) : shift(BlockBits(textSize)) {
        const std::size_t n = std::size_t{1} << shift;
        // The strings never take more than the text (untouched room costs no memory).
        bytes.reset(new char[n * (sizeof(uint64_t) + sizeof(uint32_t) + sizeof(Value)) + textSize + 1U]);
    }
    uint64_t* Wide() const { return reinterpret_cast<uint64_t*>(bytes.get()); }
    uint32_t* Positions() const { return reinterpret_cast<uint32_t*>(Wide() + (std::size_t{1} << shift)); }
    Value* Values() const { return reinterpret_cast<Value*>(Positions() + (std::size_t{1} << shift)); }
    char* Strings() const { return reinterpret_cast<char*>(Values() + (std::size_t{1} << shift)); }

    uint32_t shift;
    std::unique_ptr<char[]> bytes;
};

}  // namespace

namespace detail {

// The values in document order (a container before its children): 5 bytes
// each, and what does not fit into them in the tables beside.
struct Tree {
    explicit Tree(std::size_t textSize)
        : arena(textSize),
          values(arena.shift, arena.Values()),
          wide(arena.shift, arena.Wide()),
          positions(arena.shift, arena.Positions()),
          strings(arena.Strings()),
          stringsRoom(static_cast<uint32_t>(textSize)) {}

    Arena arena;
    Blocks<Value> values;
    Blocks<uint64_t> wide;
    Blocks<uint32_t> positions;
    char* strings;  // every string and key, one after another
    uint32_t stringsSize = 0;
    uint32_t stringsRoom;  // the text's size: decoded strings are never longer

    uint32_t Count() const { return values.Size(); }
    uint32_t Add(Kind kind, uint32_t bits) { return values.Add({bits, kind}); }
    void Set(uint32_t node, Kind kind, uint32_t bits) { values[node] = {bits, kind}; }
    Kind KindOf(uint32_t node) const { return values[node].kind; }
    uint32_t BitsOf(uint32_t node) const { return values[node].bits; }
    uint64_t Wide(uint32_t node) const { return wide[BitsOf(node)]; }
    static bool Spread(Kind kind) { return kind == kSpreadArray || kind == kSpreadObject; }
    // The number of elements, or of members, of a container of that kind.
    uint32_t CountOf(const Value& v) const { return Spread(v.kind) ? SpanSize(wide[v.bits]) : v.bits; }
    // Where a spread container's positions start; unused for another.
    uint32_t FirstPosition(const Value& v) const { return Spread(v.kind) ? SpanStart(wide[v.bits]) : 0U; }
    // Child k of a container (of an object: key k/2 when k is even, else its value).
    uint32_t Child(uint32_t node, const Value& v, uint32_t first, uint32_t k) const {
        return Spread(v.kind) ? positions[first + k] : node + 1U + k;
    }
    std::string TextOf(uint32_t node) const {
        const uint64_t span = Wide(node);
        return std::string(strings + SpanStart(span), SpanSize(span));
    }
    bool TextIs(uint32_t node, const char* text, std::size_t size) const {
        const uint64_t span = Wide(node);
        return SpanSize(span) == size && std::memcmp(strings + SpanStart(span), text, size) == 0;
    }
};

}  // namespace detail

namespace {

// Builds a Tree from the reader's events, with no second copy of the values:
// each goes to its place as it is read.
class Builder {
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
        const uint32_t start = tree_.stringsSize;
        if (length > tree_.stringsRoom - start) {
            return false;
        }
        std::memcpy(tree_.strings + start, text, length);
        tree_.stringsSize += length;
        return Scalar(kText, tree_.wide.Add(SpanOf(start, length)));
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
        tree_.Set(done.node, object ? kSpreadObject : kSpreadArray, tree_.wide.Add(SpanOf(first, count)));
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

// The thread's reader, kept from parse to parse for its stack (where it puts
// a string or a number before giving it on); made anew after a large text.
class Readers {
  public:
    Reader& Get() {
        if (!reader_) {
            reader_.reset(new Reader());
        }
        return *reader_;
    }
    void Done(std::size_t textSize) {
        constexpr std::size_t kKeptFor = 64 * 1024;
        if (textSize > kKeptFor) {
            reader_.reset();
        }
    }

  private:
    std::unique_ptr<Reader> reader_;
};

}  // namespace

bool Document::ParseStringToDocument(const std::string& text, ParseMode mode) {
    return ParseText(text, mode, nullptr);
}

bool Document::ParseStringToDocument(const std::string& text, ParseMode mode, std::string& why) {
    return ParseText(text, mode, &why);
}

bool Document::ParseText(const std::string& text, ParseMode mode, std::string* why) {
    // Positions and lengths are 32 bits: a text of 4 GiB or more is refused.
    if (text.size() >= std::numeric_limits<uint32_t>::max()) {
        if (why != nullptr) {
            *why = "a JSON text of 4 GiB or more";
        }
        return false;
    }
    thread_local Builder::Stacks stacks;
    thread_local Readers readers;
    try {
        auto tree = std::make_shared<detail::Tree>(text.size());
        Builder builder(*tree, stacks);
        Reader& reader = readers.Get();
        const bool parsed = mode == ParseMode::kAllowTrailingCommas
                                ? tix::base::ReadJsonInput<rapidjson::kParseTrailingCommasFlag>(
                                      reader, text.data(), text.size(), builder, why)
                                : tix::base::ReadJsonInput<rapidjson::kParseNoFlags>(
                                      reader, text.data(), text.size(), builder, why);
        stacks.Done();
        readers.Done(text.size());
        if (!parsed || tree->Count() == 0) {
            return false;
        }
        tree_ = std::move(tree);
        node_ = 0;
        return true;
    } catch (const std::bad_alloc&) {
        stacks.Done();
        readers.Done(std::numeric_limits<std::size_t>::max());
        if (why != nullptr) {
            *why = "out of memory";
        }
        return false;
    }
}

bool Document::Parse(const std::string& path, uint32_t crcType) {
    return ParseFile(path, crcType, nullptr);
}

bool Document::Parse(const std::string& path, uint32_t crcType, std::string& why) {
    return ParseFile(path, crcType, &why);
}

bool Document::ParseFile(const std::string& path, uint32_t crcType, std::string* why) {
    if (crcType != 0) {
        if (why != nullptr) {
            *why = "no integrity check is supported";
        }
        return false;
    }
    std::string text = ParseFileToString(path);
    if (text.empty()) {
        if (why != nullptr) {
            *why = "the file cannot be read, or is empty";
        }
        return false;
    }
    return ParseText(text, ParseMode::kStrict, why);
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
    return node_ != kNoNode ? static_cast<int>(tree_->KindOf(node_)) : kNone;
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
    return Find(key.data(), key.size()) != kNoNode;
}

bool Document::HasMember(const char* key) const {
    return key != nullptr ? Find(key, std::strlen(key)) != kNoNode : HasMember(std::string());
}

Document Document::operator[](const std::string& key) const {
    const uint32_t found = Find(key.data(), key.size());
    return found != kNoNode ? Document(tree_, found) : Document();
}

Document Document::operator[](const char* key) const {
    const uint32_t found = key != nullptr ? Find(key, std::strlen(key)) : Find("", 0);
    return found != kNoNode ? Document(tree_, found) : Document();
}

uint32_t Document::Find(const char* key, std::size_t size) const {
    if (node_ == kNoNode) {
        return kNoNode;
    }
    const Value& v = tree_->values[node_];
    if (v.kind != kObject && v.kind != kSpreadObject) {
        return kNoNode;
    }
    const uint32_t members = tree_->CountOf(v);
    const uint32_t first = tree_->FirstPosition(v);
    for (uint32_t m = 0; m < members; ++m) {
        if (tree_->TextIs(tree_->Child(node_, v, first, 2U * m), key, size)) {
            return tree_->Child(node_, v, first, 2U * m + 1U);
        }
    }
    return kNoNode;
}

size_t Document::MemberCount() const {
    return IsObject() ? tree_->CountOf(tree_->values[node_]) : 0;
}

Object Document::GetObject() const {
    return Object(*this);
}

size_t Document::Size() const {
    return IsArray() ? tree_->CountOf(tree_->values[node_]) : 0;
}

Document Document::At(size_t index) const {
    if (node_ == kNoNode) {
        return Document();
    }
    const Value& v = tree_->values[node_];
    if ((v.kind != kArray && v.kind != kSpreadArray) || index >= tree_->CountOf(v)) {
        return Document();
    }
    return Document(tree_, tree_->Child(node_, v, tree_->FirstPosition(v), static_cast<uint32_t>(index)));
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
    const uint32_t node = value_.node_;
    const Value& v = tree->values[node];
    const uint32_t first = tree->FirstPosition(v);
    const auto m = static_cast<uint32_t>(index);
    return Member{tree->TextOf(tree->Child(node, v, first, 2U * m)),
                  Document(tree, tree->Child(node, v, first, 2U * m + 1U))};
}

}  // namespace jsonParser
}  // namespace common
}  // namespace vandu
}  // namespace ara
