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

#include "tix/base/json_input.h"

namespace ara {
namespace vandu {
namespace common {
namespace jsonParser {

namespace {

using Reader = tix::base::JsonReader;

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
    kText,           // where its length and bytes start in strings; a hint above kKindBits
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
    Blocks(uint32_t shift, T* first)
        : first_(first), table_(&first_), shift_(shift), mask_((1U << shift) - 1U) {}
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    uint32_t Size() const { return size_; }
    uint32_t Add(const T& value) {
        if (size_ > mask_ && (size_ & mask_) == 0U) {
            Grow();
        }
        table_[size_ >> shift_][size_ & mask_] = value;
        return size_++;
    }
    T& operator[](uint32_t i) { return table_[i >> shift_][i & mask_]; }
    const T& operator[](uint32_t i) const { return table_[i >> shift_][i & mask_]; }
    // Every element, when they all are in the first block; else null.
    const T* Flat() const { return table_ == &first_ ? first_ : nullptr; }

  private:
    void Grow() {
        if (table_ == &first_) {
            blocks_.push_back(first_);
        }
        owned_.emplace_back(new T[mask_ + 1U]);
        blocks_.push_back(owned_.back().get());
        table_ = blocks_.data();
    }

    T* first_;
    T* const* table_;  // every block: &first_ while it is the only one, else blocks_
    std::vector<T*> blocks_;
    std::vector<std::unique_ptr<T[]>> owned_;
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

}  // namespace

namespace detail {

// One value of the tree: its kind and 32 bits, 5 bytes.
#pragma pack(push, 1)
struct Value {
    uint32_t bits;
    Kind kind;
};
#pragma pack(pop)
static_assert(sizeof(Value) == 5, "a value takes 5 bytes");

}  // namespace detail

namespace {

using detail::Value;

// The kind of a value is in its kind's low bits; a string keeps a hint of its
// length and first byte above them, so that a lookup passes over most other
// keys without reading their bytes.
constexpr uint8_t kKindBits = 0x0F;
constexpr unsigned kHintShift = 4;

uint8_t TextKind(const char* text, std::size_t size) {
    const std::size_t first = size != 0 ? static_cast<uint8_t>(text[0]) : 0U;
    return static_cast<uint8_t>(kText | (((size * 7U + first) & 0x0FU) << kHintShift));
}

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

// A string's length before its bytes: one byte below 255, else 255 and four.
constexpr uint8_t kLongText = 255;
constexpr std::size_t kLongTextHead = 5;

// Room for the strings of a text: a decoded string is never longer than its
// quotes and escapes, and only one of 255 bytes or more needs more than those
// two for its length.
std::size_t StringsRoom(std::size_t textSize) {
    return textSize + textSize / 64U + kLongTextHead;
}

// The first blocks of the three tables and the strings, in one allocation.
struct Arena {
    explicit Arena(std::size_t textSize) : shift(BlockBits(textSize)) {
        const std::size_t n = std::size_t{1} << shift;
        // Untouched room costs no memory.
        bytes.reset(
            new char[n * (sizeof(uint64_t) + sizeof(uint32_t) + sizeof(Value)) + StringsRoom(textSize)]);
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
          stringsRoom(StringsRoom(textSize)) {}

    Arena arena;
    Blocks<Value> values;
    Blocks<uint64_t> wide;
    Blocks<uint32_t> positions;
    char* strings;  // every string and key, its length before its bytes, one after another
    std::size_t stringsSize = 0;
    std::size_t stringsRoom;

    uint32_t Count() const { return values.Size(); }
    uint32_t Add(Kind kind, uint32_t bits) { return values.Add({bits, kind}); }
    void Set(uint32_t node, Kind kind, uint32_t bits) { values[node] = {bits, kind}; }
    Kind KindOf(uint32_t node) const { return static_cast<Kind>(values[node].kind & kKindBits); }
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
    // The bytes of a string that starts at offset, and their count.
    const char* Text(uint32_t offset, std::size_t& size) const {
        const char* at = strings + offset;
        const auto head = static_cast<uint8_t>(*at);
        if (head != kLongText) {
            size = head;
            return at + 1;
        }
        uint32_t length = 0;
        std::memcpy(&length, at + 1, sizeof length);
        size = length;
        return at + kLongTextHead;
    }
    std::string TextOf(const Value& v) const {
        std::size_t size = 0;
        const char* bytes = Text(v.bits, size);
        return std::string(bytes, size);
    }
    // Whether the string v, whose kind is textKind (TextKind of text), holds text.
    bool TextIs(const Value& v, uint8_t textKind, const char* text, std::size_t size) const {
        if (static_cast<uint8_t>(v.kind) != textKind) {
            return false;
        }
        std::size_t length = 0;
        const char* bytes = Text(v.bits, length);
        if (length != size) {
            return false;
        }
        if (size > 16U) {
            return std::memcmp(bytes, text, size) == 0;
        }
        // A key is short: compared here rather than by a call.
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] != text[i]) {
                return false;
            }
        }
        return true;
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
        const std::size_t start = tree_.stringsSize;
        const std::size_t head = length < kLongText ? 1U : kLongTextHead;
        if (head + length > tree_.stringsRoom - start || start > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        char* at = tree_.strings + start;
        if (head == 1U) {
            *at = static_cast<char>(length);
        } else {
            *at = static_cast<char>(kLongText);
            std::memcpy(at + 1, &length, sizeof length);
        }
        std::memcpy(at + head, text, length);
        tree_.stringsSize += head + length;
        return Scalar(static_cast<Kind>(TextKind(text, length)), static_cast<uint32_t>(start));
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
    // The thread's reader keeps its room for decoded strings from parse to parse.
    thread_local Reader reader;
    try {
        auto tree = std::make_shared<detail::Tree>(text.size());
        Builder builder(*tree, stacks);
        const bool parsed =
            mode == ParseMode::kAllowTrailingCommas
                ? tix::base::ReadJsonInput<rapidjson::kParseTrailingCommasFlag>(reader, text, builder, why)
                : tix::base::ReadJsonInput<rapidjson::kParseNoFlags>(reader, text, builder, why);
        stacks.Done();
        reader.Trim();
        if (!parsed || tree->Count() == 0) {
            return false;
        }
        value_ = &tree->values[0];
        tree_ = std::move(tree);
        node_ = 0;
        return true;
    } catch (const std::bad_alloc&) {
        stacks.Done();
        reader.Trim();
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
    return value_ != nullptr ? static_cast<int>(value_->kind & kKindBits) : kNone;
}

Document Document::Make(const std::shared_ptr<const detail::Tree>& tree, uint32_t node) {
    return Document(tree, node, &tree->values[node]);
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

namespace {

bool IsIntValue(const Value& v) {
    return v.kind == kSmallNegative ||
           (v.kind == kSmallUnsigned && v.bits <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()));
}

bool IsInt64Value(const detail::Tree& tree, const Value& v) {
    return v.kind == kSmallUnsigned || v.kind == kSmallNegative || v.kind == kNegative ||
           (v.kind == kUnsigned &&
            tree.wide[v.bits] <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

}  // namespace

bool Document::IsInt() const {
    return value_ != nullptr && IsIntValue(*value_);
}
bool Document::IsUint() const {
    return KindHere() == kSmallUnsigned;
}
bool Document::IsInt64() const {
    return value_ != nullptr && IsInt64Value(*tree_, *value_);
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
    if (value_ == nullptr) {
        return 0;
    }
    const Value& v = *value_;
    return IsIntValue(v) ? static_cast<int32_t>(v.bits) : 0;
}
uint32_t Document::GetUint() const {
    if (value_ == nullptr) {
        return 0;
    }
    const Value& v = *value_;
    return v.kind == kSmallUnsigned ? v.bits : 0;
}
int64_t Document::GetInt64() const {
    if (value_ == nullptr) {
        return 0;
    }
    const Value& v = *value_;
    switch (v.kind) {
        case kSmallUnsigned:
            return v.bits;
        case kSmallNegative:
            return static_cast<int32_t>(v.bits);
        case kNegative:
            return static_cast<int64_t>(tree_->wide[v.bits]);
        case kUnsigned:
            return IsInt64Value(*tree_, v) ? static_cast<int64_t>(tree_->wide[v.bits]) : 0;
        default:
            return 0;
    }
}
uint64_t Document::GetUint64() const {
    if (value_ == nullptr) {
        return 0;
    }
    const Value& v = *value_;
    switch (v.kind) {
        case kSmallUnsigned:
            return v.bits;
        case kUnsigned:
            return tree_->wide[v.bits];
        default:
            return 0;
    }
}
double Document::GetDouble() const {
    if (value_ == nullptr) {
        return 0.0;
    }
    const Value& v = *value_;
    switch (v.kind) {
        case kReal: {
            double d = 0.0;
            const uint64_t bits = tree_->wide[v.bits];
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case kUnsigned:
            return static_cast<double>(tree_->wide[v.bits]);
        case kSmallUnsigned:
            return static_cast<double>(v.bits);
        case kSmallNegative:
            return static_cast<double>(static_cast<int32_t>(v.bits));
        case kNegative:
            return static_cast<double>(static_cast<int64_t>(tree_->wide[v.bits]));
        default:
            return 0.0;
    }
}

std::string Document::GetString() const {
    if (value_ == nullptr) {
        return "";
    }
    const Value& v = *value_;
    return (v.kind & kKindBits) == kText ? tree_->TextOf(v) : "";
}

bool Document::HasKey(const char* key, std::size_t size) const {
    uint32_t node = kNoNode;
    return Find(key, size, node) != nullptr;
}

Document Document::Member(const char* key, std::size_t size) const {
    uint32_t node = kNoNode;
    const Value* found = Find(key, size, node);
    return found != nullptr ? Document(tree_, node, found) : Document();
}

const Value* Document::Find(const char* key, std::size_t size, uint32_t& node) const {
    if (value_ == nullptr) {
        return nullptr;
    }
    const Value& v = *value_;
    if (v.kind != kObject && v.kind != kSpreadObject) {
        return nullptr;
    }
    const uint32_t members = tree_->CountOf(v);
    const uint32_t first = tree_->FirstPosition(v);
    const uint8_t textKind = TextKind(key, size);
    const Value* flat = tree_->values.Flat();
    const uint32_t* listed = tree_->positions.Flat();
    if (flat != nullptr && v.kind == kObject) {
        // A small tree's object whose members follow it: keys at every second node.
        const Value* keys = value_ + 1;
        for (uint32_t m = 0; m < members; ++m) {
            if (tree_->TextIs(keys[2U * m], textKind, key, size)) {
                node = node_ + 2U + 2U * m;
                return keys + 2U * m + 1U;
            }
        }
        return nullptr;
    }
    if (flat != nullptr && listed != nullptr) {
        // A small tree's spread object: its members' positions are listed.
        const uint32_t* at = listed + first;
        for (uint32_t m = 0; m < members; ++m) {
            if (tree_->TextIs(flat[at[2U * m]], textKind, key, size)) {
                node = at[2U * m + 1U];
                return flat + node;
            }
        }
        return nullptr;
    }
    for (uint32_t m = 0; m < members; ++m) {
        if (tree_->TextIs(tree_->values[tree_->Child(node_, v, first, 2U * m)], textKind, key, size)) {
            node = tree_->Child(node_, v, first, 2U * m + 1U);
            return &tree_->values[node];
        }
    }
    return nullptr;
}

size_t Document::MemberCount() const {
    return IsObject() ? tree_->CountOf(*value_) : 0;
}

Object Document::GetObject() const {
    return Object(*this);
}

size_t Document::Size() const {
    return IsArray() ? tree_->CountOf(*value_) : 0;
}

Document Document::At(size_t index) const {
    if (value_ == nullptr) {
        return Document();
    }
    const Value& v = *value_;
    if ((v.kind != kArray && v.kind != kSpreadArray) || index >= tree_->CountOf(v)) {
        return Document();
    }
    const auto k = static_cast<uint32_t>(index);
    if (v.kind == kArray && tree_->values.Flat() != nullptr) {
        // A small tree's array whose elements follow it.
        return Document(tree_, node_ + 1U + k, value_ + 1U + k);
    }
    return Make(tree_, tree_->Child(node_, v, tree_->FirstPosition(v), k));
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
    const Value& v = *value_.value_;
    const uint32_t first = tree->FirstPosition(v);
    const auto m = static_cast<uint32_t>(index);
    return Member{tree->TextOf(tree->values[tree->Child(node, v, first, 2U * m)]),
                  Document::Make(tree, tree->Child(node, v, first, 2U * m + 1U))};
}

}  // namespace jsonParser
}  // namespace common
}  // namespace vandu
}  // namespace ara
