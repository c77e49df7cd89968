// Arbitrary bytes into the JSON document in both parse modes. Beside it
// RapidJSON's reader, another scanner, fills its DOM from the same text with
// numbers kept as their literals, and each literal's value is taken from
// strtoull and strtod directly; where RapidJSON refuses a literal as too big
// although strtod finds a double, the literal is read by its value all the
// same. The document must accept exactly what the DOM accepts within 64 levels
// and the finite doubles, give a reason for every refusal (RapidJSON's, where
// it refuses the text for its grammar), and hold the same tree: kinds, numbers
// to the bit, strings to the byte, members in order and the first of
// duplicate names found by a lookup. Before the first input, the literals of
// number_literals.h (values computed outside) check strtod and the document.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "../test/number_literals.h"
#include "ara/vandu/common/jsonParser/document.h"
#include "tix/base/json_input.h"

namespace {

using ara::vandu::common::jsonParser::Document;
using ara::vandu::common::jsonParser::ParseMode;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_json_document: %s\n", what);
    std::abort();
}

// A number literal's value by the C library alone.
struct Expected {
    enum Kind { kUnsigned, kNegative, kReal, kRefused } kind;
    uint64_t magnitude;
    double real;
};

Expected ValueOf(const std::string& literal) {
    const bool integer = literal.find_first_of(".eE") == std::string::npos;
    if (integer) {
        const bool minus = literal[0] == '-';
        errno = 0;
        const unsigned long long m = std::strtoull(literal.c_str() + (minus ? 1 : 0), nullptr, 10);
        if (errno != ERANGE) {
            if (!minus || m == 0) {
                return {Expected::kUnsigned, m, 0.0};
            }
            if (m <= (uint64_t{1} << 63)) {
                return {Expected::kNegative, m, 0.0};
            }
        }
    }
    const double d = std::strtod(literal.c_str(), nullptr);
    return std::isfinite(d) ? Expected{Expected::kReal, 0, d} : Expected{Expected::kRefused, 0, 0.0};
}

// Hands the reader's events to the DOM, numbers as strings; notes each
// value string's origin in document order, the numbers' literals (a literal
// put in place of one RapidJSON refused is read as that one), and the deepest
// nesting.
struct Reference {
    rapidjson::Document& dom;
    const rapidjson::MemoryStream& in;
    const std::map<std::size_t, std::string>& replaced;  // by offset: the literal RapidJSON refused
    std::vector<bool> fromNumber;
    std::vector<std::string> literals;
    unsigned depth = 0;
    unsigned deepest = 0;

    bool Null() { return dom.Null(); }
    bool Bool(bool b) { return dom.Bool(b); }
    bool Int(int i) { return dom.Int(i); }
    bool Uint(unsigned u) { return dom.Uint(u); }
    bool Int64(int64_t i) { return dom.Int64(i); }
    bool Uint64(uint64_t u) { return dom.Uint64(u); }
    bool Double(double d) { return dom.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        fromNumber.push_back(true);
        // The reader stands past the literal.
        const auto original = replaced.find(in.Tell() - n);
        literals.push_back(original != replaced.end() ? original->second : std::string(s, n));
        return dom.String(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        fromNumber.push_back(false);
        return dom.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return dom.Key(s, n, copy); }
    // Past 64 levels the answer is known: a refusal. Stopping there keeps
    // RapidJSON's recursion short.
    bool StartObject() {
        deepest = std::max(deepest, ++depth);
        return depth <= 64 && dom.StartObject();
    }
    bool EndObject(rapidjson::SizeType n) {
        --depth;
        return dom.EndObject(n);
    }
    bool StartArray() {
        deepest = std::max(deepest, ++depth);
        return depth <= 64 && dom.StartArray();
    }
    bool EndArray(rapidjson::SizeType n) {
        --depth;
        return dom.EndArray(n);
    }
};

bool SameNumber(const Document& d, const Expected& e) {
    switch (e.kind) {
        case Expected::kUnsigned:
            return d.IsUint64() && !d.IsDouble() && d.GetUint64() == e.magnitude &&
                   d.IsUint() == (e.magnitude <= std::numeric_limits<uint32_t>::max());
        case Expected::kNegative:
            return d.IsInt64() && !d.IsUint64() && !d.IsDouble() &&
                   d.GetInt64() == static_cast<int64_t>(~e.magnitude + 1U);
        case Expected::kReal: {
            const double got = d.GetDouble();
            return d.IsDouble() && !d.IsInt64() && !d.IsUint64() &&
                   std::memcmp(&got, &e.real, sizeof got) == 0;
        }
        default:
            return false;
    }
}

// The value's kind and shape, enough to tell two nodes apart.
bool SameShape(const Document& a, const Document& b) {
    return a.IsNull() == b.IsNull() && a.IsBool() == b.IsBool() && a.IsNumber() == b.IsNumber() &&
           a.IsString() == b.IsString() && a.IsArray() == b.IsArray() && a.IsObject() == b.IsObject() &&
           a.GetString() == b.GetString() && a.Size() == b.Size() && a.MemberCount() == b.MemberCount() &&
           a.GetDouble() == b.GetDouble();
}

class Walk {
  public:
    Walk(const std::vector<bool>& fromNumber, const std::vector<std::string>& literals)
        : fromNumber_(fromNumber), literals_(literals) {}

    void Same(const Document& d, const rapidjson::Value& v) {
        if (v.IsString()) {
            if (next_ >= fromNumber_.size()) {
                Fail("more strings than events");
            }
            if (fromNumber_[next_++]) {
                if (!SameNumber(d, ValueOf(literals_[number_++]))) {
                    Fail("a number differs");
                }
            } else if (!d.IsString() || d.GetString() != std::string(v.GetString(), v.GetStringLength())) {
                Fail("a string differs");
            }
            return;
        }
        if (d.IsNull() != v.IsNull() || d.IsBool() != v.IsBool() ||
            d.GetBool() != (v.IsBool() && v.GetBool()) || d.IsArray() != v.IsArray() ||
            d.IsObject() != v.IsObject() || d.IsNumber() || d.IsString()) {
            Fail("a kind differs");
        }
        if (v.IsArray()) {
            if (d.Size() != v.Size() || d[v.Size()].IsNull() || d.GetArray().Size() != v.Size()) {
                Fail("an array's size differs");
            }
            for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
                Same(d[i], v[i]);
            }
        }
        if (v.IsObject()) {
            if (d.MemberCount() != v.MemberCount()) {
                Fail("an object's size differs");
            }
            const auto members = d.GetObject();
            std::size_t i = 0;
            for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m, ++i) {
                const std::string key(m->name.GetString(), m->name.GetStringLength());
                const auto member = members.At(i);
                if (member.name != key || !d.HasMember(key)) {
                    Fail("a member's name differs");
                }
                Same(member.value, m->value);
                std::size_t first = 0;
                while (members.At(first).name != key) {
                    ++first;
                }
                if (!SameShape(d[key], members.At(first).value)) {
                    Fail("a lookup found another member");
                }
            }
        }
    }

  private:
    const std::vector<bool>& fromNumber_;
    const std::vector<std::string>& literals_;
    std::size_t next_ = 0;
    std::size_t number_ = 0;
};

// The number literal at offset of text, as far as its grammar goes.
std::string LiteralAt(const std::string& text, std::size_t offset) {
    const auto digit = [&text](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t i = offset;
    i += i < text.size() && text[i] == '-' ? 1U : 0U;
    if (!digit(i)) {
        return "";
    }
    if (text[i] == '0') {
        ++i;
    } else {
        while (digit(i)) {
            ++i;
        }
    }
    if (i < text.size() && text[i] == '.' && digit(i + 1)) {
        for (++i; digit(i); ++i) {
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::size_t sign = i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-') ? 1U : 0U;
        if (digit(i + 1 + sign)) {
            for (i += 1 + sign; digit(i); ++i) {
            }
        }
    }
    return text.substr(offset, i - offset);
}

// The table's values, computed outside: strtod must give each (else the
// reference is wrong), and so must the document.
void CheckTable() {
    for (const tix::jsontest::NumberLiteral& r : tix::jsontest::NumberLiterals()) {
        const Expected e = ValueOf(r.text);
        if ((r.value == tix::jsontest::kRefused) != (e.kind == Expected::kRefused) ||
            (e.kind == Expected::kReal && std::memcmp(&e.real, &r.value, sizeof e.real) != 0)) {
            Fail("strtod differs from the table");
        }
        Document d;
        const bool parsed = d.ParseStringToDocument("[" + r.text + "]");
        const double got = parsed ? d[0].GetDouble() : 0.0;
        if (parsed != (r.value != tix::jsontest::kRefused) ||
            (parsed && std::memcmp(&got, &r.value, sizeof got) != 0)) {
            Fail("the document differs from the table");
        }
    }
}

template <unsigned flags>
void Check(const std::string& text, ParseMode mode) {
    Document d;
    std::string why;
    const bool parsed = d.ParseStringToDocument(text, mode, why);
    if (!parsed && why.empty()) {
        Fail("a refusal without a reason");
    }
    if (text.find('\0') != std::string::npos) {
        if (parsed) {
            Fail("a NUL byte was accepted");
        }
        return;
    }
    // Only a whole byte order mark is skipped.
    const std::size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3U : 0U;
    std::string read = text.substr(bom);
    std::map<std::size_t, std::string> replaced;
    rapidjson::Document dom;
    rapidjson::ParseResult result;
    std::vector<bool> fromNumber;
    std::vector<std::string> literals;
    unsigned deepest = 0;
    for (;;) {
        rapidjson::MemoryStream in(read.data(), read.size());
        Reference reference{dom, in, replaced, {}, {}};
        rapidjson::Reader reader;
        const auto generate = [&](rapidjson::Document&) {
            constexpr unsigned kFlags = flags | rapidjson::kParseNumbersAsStringsFlag;
            result = reader.Parse<kFlags>(in, reference);
            return !result.IsError();
        };
        dom.Populate(generate);
        fromNumber = std::move(reference.fromNumber);
        literals = std::move(reference.literals);
        deepest = reference.deepest;
        if (result.Code() != rapidjson::kParseErrorNumberTooBig) {
            break;
        }
        // RapidJSON's own bound: the literal stands in for itself as "0" and blanks
        // when its value is a double.
        const std::string literal = LiteralAt(read, result.Offset());
        if (literal.empty() || ValueOf(literal).kind == Expected::kRefused) {
            break;
        }
        replaced[result.Offset()] = literal;
        read.replace(result.Offset(), literal.size(), "0" + std::string(literal.size() - 1, ' '));
    }
    const bool accepted = !result.IsError();
    bool inRange = true;
    for (const std::string& literal : literals) {
        inRange = inRange && ValueOf(literal).kind != Expected::kRefused;
    }
    const bool expected = accepted && deepest <= 64 && inRange;
    if (parsed != expected) {
        std::fprintf(stderr, "document %d, reference %d (deepest %u, numbers in range %d): %s\n", parsed,
                     accepted, deepest, inRange, why.c_str());
        Fail("the document and the reference disagree on the text");
    }
    // A text refused for its grammar alone is refused for the same reason at the same byte.
    if (!parsed && replaced.empty() && deepest <= 64 && inRange &&
        result.Code() != rapidjson::kParseErrorNumberTooBig &&
        why !=
            tix::base::JsonInputReason(tix::base::JsonProblem::kNone, result.Code(), bom + result.Offset())) {
        std::fprintf(
            stderr, "document: %s; reference: %s\n", why.c_str(),
            tix::base::JsonInputReason(tix::base::JsonProblem::kNone, result.Code(), bom + result.Offset())
                .c_str());
        Fail("the document and the reference refuse for different reasons");
    }
    if (parsed) {
        Walk(fromNumber, literals).Same(d, dom);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool checked = (CheckTable(), true);
    (void)checked;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check<rapidjson::kParseNoFlags>(text, ParseMode::kStrict);
    Check<rapidjson::kParseTrailingCommasFlag>(text, ParseMode::kAllowTrailingCommas);
    return 0;
}
