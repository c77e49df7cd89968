// The platform JSON document as it stood at commit d425ecb (RapidJSON's DOM
// behind the same handles), unchanged but for its namespace and header name,
// so that bench_json weighs today's document against it in the same run, on
// the same texts, built with the same flags. Not used outside the benchmark.
#include "baseline_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <rapidjson/document.h>

namespace baseline_d425ecb {
namespace jsonParser {

namespace {

// RapidJSON's own allocator returns null when memory runs out and the parser
// then writes through it; this one throws instead, so running out of memory
// ends the parse with std::bad_alloc, which ParseStringToDocument reports as
// a failure.
struct ThrowingAllocator {
    // RapidJSON's allocator interface asks for this constant: true says that blocks must be handed
    // back through Free.
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(size_t size) {
        // malloc(0) may return null or a real pointer. Answering it here leaves a null from malloc
        // below with one meaning: memory ran out.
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
        // Size zero frees the block, so a null from realloc below can only be a failure. On such a
        // failure the original block is still allocated and still belongs to the caller.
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

using Pool = rapidjson::MemoryPoolAllocator<ThrowingAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Pool>;
using Dom = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, ThrowingAllocator>;

// Gives a handle's untyped pointer its type back. The pointer must have been stored from a Value:
// a Dom has to be converted to its Value base first, as ParseStringToDocument does.
const Value* Node(const void* p) {
    return static_cast<const Value*>(p);
}

// Iterative parsing keeps deeply nested input off the call stack; full
// precision gives the correctly rounded double of every number token.
constexpr unsigned kStrictFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
constexpr unsigned kTrailingCommaFlags = kStrictFlags | rapidjson::kParseTrailingCommasFlag;

}  // namespace

namespace detail {
// Owns the values that handles point into. Handles keep raw pointers beside a shared_ptr to this
// struct, so doc must neither move nor change once a handle refers to it.
struct Tree {
    Dom doc;
};
}  // namespace detail

bool Document::ParseStringToDocument(const std::string& text, ParseMode mode) {
    // A raw NUL is never valid JSON; the parser would take it for the end of
    // the text and accept what stands before it.
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    try {
        // The new tree is built aside, so a parse error or std::bad_alloc leaves tree_ and value_
        // as they were.
        auto tree = std::make_shared<detail::Tree>();
        if (mode == ParseMode::kAllowTrailingCommas) {
            tree->doc.Parse<kTrailingCommaFlags>(text.data(), text.size());
        } else {
            tree->doc.Parse<kStrictFlags>(text.data(), text.size());
        }
        if (tree->doc.HasParseError()) {
            return false;
        }
        // Taken before the move below, which leaves tree null. The cast goes to the Value base
        // because Node casts the void pointer back to exactly that type.
        const void* root = static_cast<const Value*>(&tree->doc);
        tree_ = std::move(tree);
        value_ = root;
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
    // An unreadable file and an empty one both arrive as "", and both count as failure.
    if (text.empty()) {
        return false;
    }
    return ParseStringToDocument(text);
}

std::string Document::ParseFileToString(const std::string& path) {
    // c_str() would end at an embedded NUL, so "a\0b" would open the file "a".
    if (path.empty() || path.find('\0') != std::string::npos) {
        return "";
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
    // turns the FIFO away. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "";
    }
    std::string text;
    try {
        struct stat st {};
        // Asks the open descriptor, not the path, so the file checked is the file read. A
        // directory opens read-only without error and is rejected here.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return "";
        }
        // The size only saves reallocations. Files under /proc can report 0 and still have
        // content, so the loop reads until end of file whatever the size says.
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
                // Drops what was read so far, so a read error never yields a truncated text.
                text.clear();
                break;
            }
            if (n == 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        // clear() alone keeps the capacity; shrink_to_fit() asks for the buffer to be released
        // too. Control then reaches the close below, as after a normal read.
        text.clear();
        text.shrink_to_fit();
    }
    ::close(fd);
    return text;
}

// A handle without a value answers false, which keeps a missing member apart from a member that is
// null.
bool Document::IsNull() const {
    return value_ != nullptr && Node(value_)->IsNull();
}
bool Document::IsBool() const {
    return value_ != nullptr && Node(value_)->IsBool();
}
bool Document::IsObject() const {
    return value_ != nullptr && Node(value_)->IsObject();
}
bool Document::IsArray() const {
    return value_ != nullptr && Node(value_)->IsArray();
}
bool Document::IsString() const {
    return value_ != nullptr && Node(value_)->IsString();
}
bool Document::IsNumber() const {
    return value_ != nullptr && Node(value_)->IsNumber();
}
// The integer classes overlap: 5 passes all four integer tests, while 3000000000 fails IsInt but
// passes IsUint, IsInt64 and IsUint64.
bool Document::IsInt() const {
    return value_ != nullptr && Node(value_)->IsInt();
}
bool Document::IsUint() const {
    return value_ != nullptr && Node(value_)->IsUint();
}
bool Document::IsInt64() const {
    return value_ != nullptr && Node(value_)->IsInt64();
}
bool Document::IsUint64() const {
    return value_ != nullptr && Node(value_)->IsUint64();
}
bool Document::IsDouble() const {
    return value_ != nullptr && Node(value_)->IsDouble();
}

bool Document::GetBool() const {
    return IsBool() && Node(value_)->GetBool();
}
// The kind test covers both the null pointer and the range: 3000000000 gives 0, not a wrapped
// negative number.
int32_t Document::GetInt() const {
    return IsInt() ? Node(value_)->GetInt() : 0;
}
uint32_t Document::GetUint() const {
    return IsUint() ? Node(value_)->GetUint() : 0;
}
int64_t Document::GetInt64() const {
    return IsInt64() ? Node(value_)->GetInt64() : 0;
}
uint64_t Document::GetUint64() const {
    return IsUint64() ? Node(value_)->GetUint64() : 0;
}
// Integers are converted too, and beyond 2^53 they may round: 9007199254740993 gives
// 9007199254740992.
double Document::GetDouble() const {
    return IsNumber() ? Node(value_)->GetDouble() : 0.0;
}

std::string Document::GetString() const {
    if (!IsString()) {
        return "";
    }
    const Value* v = Node(value_);
    return std::string(v->GetString(), v->GetStringLength());
}

bool Document::HasMember(const std::string& key) const {
    // RapidJSON holds string lengths in 32 bits by default, so a longer key would be cut to a
    // wrong length.
    if (!IsObject() || key.size() > 0xFFFFFFFFu) {
        return false;
    }
    const Value* v = Node(value_);
    // StringRef borrows the key's bytes without a copy; name must not outlive key.
    Value name(rapidjson::StringRef(key.data(), key.size()));
    return v->FindMember(name) != v->MemberEnd();
}

Document Document::operator[](const std::string& key) const {
    if (!IsObject() || key.size() > 0xFFFFFFFFu) {
        return Document();
    }
    const Value* v = Node(value_);
    Value name(rapidjson::StringRef(key.data(), key.size()));
    // The search runs from the first member, so {"a":1,"a":2} gives 1 for "a", and its cost grows
    // with the member count.
    auto it = v->FindMember(name);
    if (it == v->MemberEnd()) {
        return Document();
    }
    // The result shares tree_, so it stays usable after the handle it came from is gone.
    return Document(tree_, &it->value);
}

size_t Document::MemberCount() const {
    return IsObject() ? Node(value_)->MemberCount() : 0;
}

Object Document::GetObject() const {
    return Object(*this);
}

size_t Document::Size() const {
    return IsArray() ? Node(value_)->Size() : 0;
}

Document Document::At(size_t index) const {
    if (!IsArray()) {
        return Document();
    }
    const Value* v = Node(value_);
    // This check must precede the cast: an index below Size() fits SizeType, while a larger one
    // could wrap to a valid element.
    if (index >= v->Size()) {
        return Document();
    }
    return Document(tree_, &(*v)[static_cast<rapidjson::SizeType>(index)]);
}

Array Document::GetArray() const {
    return Array(*this);
}

// size_ is computed from value_ because the parameter has been moved from, which requires value_
// to be declared before size_.
Array::Array(Document value) : value_(std::move(value)), size_(value_.Size()) {}

Document Array::operator[](size_t index) const {
    return value_.At(index);
}

Object::Object(Document value) : value_(std::move(value)), size_(value_.MemberCount()) {}

Object::Member Object::At(size_t index) const {
    // Also guards the pointer: size_ is 0 for anything but an object, so Node is not reached with
    // a null or a value of another kind.
    if (index >= size_) {
        return Member();
    }
    const Value* v = Node(value_.value_);
    auto it = v->MemberBegin() + static_cast<rapidjson::SizeType>(index);
    // The name is copied out, while the value is a handle that shares the tree.
    return Member{std::string(it->name.GetString(), it->name.GetStringLength()),
                  Document(value_.tree_, &it->value)};
}

}  // namespace jsonParser
}  // namespace baseline_d425ecb
