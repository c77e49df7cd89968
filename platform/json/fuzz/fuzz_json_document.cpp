// Arbitrary bytes into the JSON document in both parse modes. Beside it
// RapidJSON's DOM reads the same text with numbers kept as their literals, and
// each literal's value is taken from strtoull and strtod directly. The document
// must accept exactly what the DOM accepts within 64 levels and the finite
// doubles, give a reason for every refusal, and hold the same tree: kinds,
// numbers to the bit, strings to the byte, members in order and the first of
// duplicate names found by a lookup.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "ara/vandu/common/jsonParser/document.h"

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
// value string's origin in document order, the numbers' literals, and the
// deepest nesting.
struct Reference {
    rapidjson::Document& dom;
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
        literals.emplace_back(s, n);
        return dom.String(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        fromNumber.push_back(false);
        return dom.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return dom.Key(s, n, copy); }
    bool StartObject() {
        deepest = std::max(deepest, ++depth);
        return dom.StartObject();
    }
    bool EndObject(rapidjson::SizeType n) {
        --depth;
        return dom.EndObject(n);
    }
    bool StartArray() {
        deepest = std::max(deepest, ++depth);
        return dom.StartArray();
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
    rapidjson::Document dom;
    Reference reference{dom, {}, {}};
    rapidjson::Reader reader;
    bool accepted = false;
    const auto generate = [&](rapidjson::Document&) {
        // Only a whole byte order mark is skipped.
        const std::size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3U : 0U;
        rapidjson::MemoryStream in(text.data() + bom, text.size() - bom);
        constexpr unsigned kFlags =
            flags | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
        accepted = !reader.Parse<kFlags>(in, reference).IsError();
        return accepted;
    };
    dom.Populate(generate);
    bool inRange = true;
    for (const std::string& literal : reference.literals) {
        inRange = inRange && ValueOf(literal).kind != Expected::kRefused;
    }
    const bool expected = accepted && reference.deepest <= 64 && inRange;
    if (parsed != expected) {
        std::fprintf(stderr, "document %d, reference %d (deepest %u, numbers in range %d): %s\n", parsed,
                     accepted, reference.deepest, inRange, why.c_str());
        Fail("the document and the reference disagree on the text");
    }
    if (parsed) {
        Walk(reference.fromNumber, reference.literals).Same(d, dom);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check<rapidjson::kParseNoFlags>(text, ParseMode::kStrict);
    Check<rapidjson::kParseTrailingCommasFlag>(text, ParseMode::kAllowTrailingCommas);
    return 0;
}
