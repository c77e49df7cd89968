#ifndef TIX_BASE_JSON_READER_H
#define TIX_BASE_JSON_READER_H

// A reader of JSON text into a handler's events (RapidJSON's handler, error
// codes and error offsets), which reads every number by its value while it
// passes over its digits once: an integer in [-2^63, 2^64) keeps its integer
// kind ("-0" is the unsigned 0), any other number is its correctly rounded
// double (-0.0 kept), or refused beyond the finite doubles; a value too small
// for the smallest double is 0. Strings without escapes are handed on from the
// text itself. It recurses once per level: its handler bounds the depth
// (JsonInputHandler).
//
// Only kParseTrailingCommasFlag changes what it reads; the text ends at its
// end or at a NUL byte (ReadJsonInput refuses one before).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

namespace tix {
namespace base {

namespace json_reader_detail {

// The bytes a string's plain run stops at: '"', '\\' and those below 0x20.
struct StopTable {
    bool stop[256];
};
constexpr StopTable MakeStopTable() {
    StopTable t{};
    for (int c = 0; c < 256; ++c) {
        t.stop[c] = c < 0x20 || c == '"' || c == '\\';
    }
    return t;
}
inline constexpr StopTable kStops = MakeStopTable();

inline bool Stops(char c) {
    return kStops.stop[static_cast<unsigned char>(c)];
}

// Whether one of the 8 bytes of w stops a plain run.
inline bool AnyStops(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t slash = w ^ (kOnes * '\\');
    const uint64_t zeroQuote = (quote - kOnes) & ~quote;
    const uint64_t zeroSlash = (slash - kOnes) & ~slash;
    const uint64_t below = (w - kOnes * 0x20U) & ~w;
    return ((zeroQuote | zeroSlash | below) & kHigh) != 0;
}

// Past the plain bytes from p, before end.
inline const char* PlainEnd(const char* p, const char* end) {
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (AnyStops(w)) {
            break;
        }
        p += 8;
    }
    while (p != end && !Stops(*p)) {
        ++p;
    }
    return p;
}

// A text that holds a NUL byte at its end (a std::string's c_str()).
struct TerminatedText {
    const char* begin;
    const char* p;
    const char* end;  // *end is '\0'
    char Peek() const { return *p; }
    void Take() { ++p; }
    std::size_t Tell() const { return static_cast<std::size_t>(p - begin); }
};

// A text of a given size, read no further.
struct SizedText {
    const char* begin;
    const char* p;
    const char* end;
    char Peek() const { return p != end ? *p : '\0'; }
    void Take() { ++p; }
    std::size_t Tell() const { return static_cast<std::size_t>(p - begin); }
};

inline bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10U;
}

// The correctly rounded magnitude of the unsigned literal [first, last), a
// number whose leading significant digit stands at 10^order; false beyond
// the finite doubles, 0 below the smallest.
bool HardDouble(const char* first, const char* last, long order, double& out);

// Every power of ten up to 10^22 is exact in a double.
inline constexpr double kExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace json_reader_detail

class JsonReader {
  public:
    template <unsigned flags, typename Text, typename Handler>
    rapidjson::ParseResult Parse(Text& in, Handler& handler) {
        result_.Clear();
        SkipSpace(in);
        if (in.Peek() == '\0') {
            Fail(rapidjson::kParseErrorDocumentEmpty, in.Tell());
            return result_;
        }
        if (!Value<flags>(in, handler)) {
            return result_;
        }
        SkipSpace(in);
        if (in.Peek() != '\0') {
            Fail(rapidjson::kParseErrorDocumentRootNotSingular, in.Tell());
        }
        return result_;
    }

    // The room kept for decoded strings, given back when large.
    void Trim() {
        constexpr std::size_t kKept = 64 * 1024;
        if (scratch_.capacity() > kKept) {
            std::string().swap(scratch_);
        }
    }

  private:
    bool Fail(rapidjson::ParseErrorCode code, std::size_t offset) {
        result_.Set(code, offset);
        return false;
    }

    template <typename Text>
    static void SkipSpace(Text& in) {
        for (char c = in.Peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = in.Peek()) {
            in.Take();
        }
    }

    template <typename Text>
    static bool Consume(Text& in, char c) {
        if (in.Peek() != c) {
            return false;
        }
        in.Take();
        return true;
    }

    template <unsigned flags, typename Text, typename Handler>
    bool Value(Text& in, Handler& handler) {
        switch (in.Peek()) {
            case 'n':
                return Word(in, "ull", [&] { return handler.Null(); });
            case 't':
                return Word(in, "rue", [&] { return handler.Bool(true); });
            case 'f':
                return Word(in, "alse", [&] { return handler.Bool(false); });
            case '"':
                return String<false>(in, handler);
            case '{':
                return Object<flags>(in, handler);
            case '[':
                return Array<flags>(in, handler);
            default:
                return Number(in, handler);
        }
    }

    template <typename Text, typename Event>
    bool Word(Text& in, const char* rest, Event event) {
        in.Take();
        for (; *rest != '\0'; ++rest) {
            if (!Consume(in, *rest)) {
                return Fail(rapidjson::kParseErrorValueInvalid, in.Tell());
            }
        }
        return event() || Fail(rapidjson::kParseErrorTermination, in.Tell());
    }

    template <unsigned flags, typename Text, typename Handler>
    bool Object(Text& in, Handler& handler) {
        in.Take();
        if (!handler.StartObject()) {
            return Fail(rapidjson::kParseErrorTermination, in.Tell());
        }
        SkipSpace(in);
        if (Consume(in, '}')) {
            return handler.EndObject(0) || Fail(rapidjson::kParseErrorTermination, in.Tell());
        }
        for (rapidjson::SizeType members = 0;;) {
            if (in.Peek() != '"') {
                return Fail(rapidjson::kParseErrorObjectMissName, in.Tell());
            }
            if (!String<true>(in, handler)) {
                return false;
            }
            SkipSpace(in);
            if (!Consume(in, ':')) {
                return Fail(rapidjson::kParseErrorObjectMissColon, in.Tell());
            }
            SkipSpace(in);
            if (!Value<flags>(in, handler)) {
                return false;
            }
            SkipSpace(in);
            ++members;
            if (Consume(in, '}')) {
                return handler.EndObject(members) || Fail(rapidjson::kParseErrorTermination, in.Tell());
            }
            if (!Consume(in, ',')) {
                return Fail(rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, in.Tell());
            }
            SkipSpace(in);
            if ((flags & rapidjson::kParseTrailingCommasFlag) != 0 && in.Peek() == '}') {
                if (!handler.EndObject(members)) {
                    return Fail(rapidjson::kParseErrorTermination, in.Tell());
                }
                in.Take();
                return true;
            }
        }
    }

    template <unsigned flags, typename Text, typename Handler>
    bool Array(Text& in, Handler& handler) {
        in.Take();
        if (!handler.StartArray()) {
            return Fail(rapidjson::kParseErrorTermination, in.Tell());
        }
        SkipSpace(in);
        if (Consume(in, ']')) {
            return handler.EndArray(0) || Fail(rapidjson::kParseErrorTermination, in.Tell());
        }
        for (rapidjson::SizeType elements = 0;;) {
            if (!Value<flags>(in, handler)) {
                return false;
            }
            ++elements;
            SkipSpace(in);
            if (Consume(in, ',')) {
                SkipSpace(in);
            } else if (Consume(in, ']')) {
                return handler.EndArray(elements) || Fail(rapidjson::kParseErrorTermination, in.Tell());
            } else {
                return Fail(rapidjson::kParseErrorArrayMissCommaOrSquareBracket, in.Tell());
            }
            if ((flags & rapidjson::kParseTrailingCommasFlag) != 0 && in.Peek() == ']') {
                if (!handler.EndArray(elements)) {
                    return Fail(rapidjson::kParseErrorTermination, in.Tell());
                }
                in.Take();
                return true;
            }
        }
    }

    // A string or a key: handed on from the text while it has no escape,
    // else decoded into scratch_.
    template <bool key, typename Text, typename Handler>
    bool String(Text& in, Handler& handler) {
        in.Take();
        const char* const start = in.p;
        in.p = json_reader_detail::PlainEnd(in.p, in.end);
        const char* bytes = start;
        std::size_t length = static_cast<std::size_t>(in.p - start);
        if (in.Peek() == '"') {
            in.Take();
        } else {
            scratch_.assign(start, length);
            if (!Escaped(in)) {
                return false;
            }
            bytes = scratch_.data();
            length = scratch_.size();
        }
        if (length > 0xFFFFFFFFU) {
            return Fail(rapidjson::kParseErrorTermination, in.Tell());
        }
        const auto size = static_cast<rapidjson::SizeType>(length);
        const bool go = key ? handler.Key(bytes, size, true) : handler.String(bytes, size, true);
        return go || Fail(rapidjson::kParseErrorTermination, in.Tell());
    }

    // The rest of a string from its first byte that is not plain, up to and
    // past its closing quote.
    template <typename Text>
    bool Escaped(Text& in) {
        for (;;) {
            const char c = in.Peek();
            if (c == '"') {
                in.Take();
                return true;
            }
            if (c != '\\') {
                // Below 0x20: a control byte, or the end of the text.
                return Fail(c == '\0' ? rapidjson::kParseErrorStringMissQuotationMark
                                      : rapidjson::kParseErrorStringEscapeInvalid,
                            in.Tell());
            }
            const std::size_t escape = in.Tell();
            in.Take();
            const char e = in.Peek();
            const char simple = Simple(e);
            if (simple != '\0') {
                in.Take();
                scratch_ += simple;
            } else if (e == 'u') {
                in.Take();
                unsigned code = 0;
                if (!Hex4(in, escape, code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (!Consume(in, '\\') || !Consume(in, 'u')) {
                        return Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape);
                    }
                    if (!Hex4(in, escape, low)) {
                        return false;
                    }
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape);
                    }
                    code = (((code - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
                }
                Utf8(code);
            } else {
                return Fail(rapidjson::kParseErrorStringEscapeInvalid, escape);
            }
            const char* const run = in.p;
            in.p = json_reader_detail::PlainEnd(in.p, in.end);
            scratch_.append(run, static_cast<std::size_t>(in.p - run));
        }
    }

    static char Simple(char e) {
        switch (e) {
            case '"':
                return '"';
            case '\\':
                return '\\';
            case '/':
                return '/';
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return '\0';
        }
    }

    template <typename Text>
    bool Hex4(Text& in, std::size_t escape, unsigned& code) {
        for (int i = 0; i < 4; ++i) {
            const char c = in.Peek();
            unsigned d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<unsigned>(c - 'A' + 10);
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else {
                return Fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape);
            }
            code = code << 4 | d;
            in.Take();
        }
        return true;
    }

    void Utf8(unsigned code) {
        if (code <= 0x7F) {
            scratch_ += static_cast<char>(code);
        } else if (code <= 0x7FF) {
            scratch_ += static_cast<char>(0xC0 | (code >> 6));
            scratch_ += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code <= 0xFFFF) {
            scratch_ += static_cast<char>(0xE0 | (code >> 12));
            scratch_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            scratch_ += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            scratch_ += static_cast<char>(0xF0 | (code >> 18));
            scratch_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            scratch_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            scratch_ += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // A number, read as its digits pass: the first 19 significant ones make
    // the significand, the others only move its power of ten.
    template <typename Text, typename Handler>
    bool Number(Text& in, Handler& handler) {
        using json_reader_detail::IsDigit;
        constexpr int kMaxDigits = 19;
        // Beyond any exponent that, with the digits of a text below 4 GiB, gives a double.
        constexpr long kMaxWritten = 1000000000000000L;
        const std::size_t start = in.Tell();
        const bool minus = Consume(in, '-');
        const char* const first = in.p;
        uint64_t significand = 0;
        int digits = 0;        // in the significand
        bool inexact = false;  // a digit that is not 0 left out of it
        long scale = 0;        // the power of ten of its last digit, before the exponent
        int twentieth = 0;     // the integer's 20th digit
        char c = in.Peek();
        if (c == '0') {
            in.Take();
            c = in.Peek();
        } else if (c >= '1' && c <= '9') {
            do {
                if (digits < kMaxDigits) {
                    significand = significand * 10U + static_cast<unsigned>(c - '0');
                    ++digits;
                } else {
                    twentieth = scale == 0 ? c - '0' : twentieth;
                    ++scale;
                    inexact = inexact || c != '0';
                }
                in.Take();
                c = in.Peek();
            } while (IsDigit(c));
        } else {
            return Fail(rapidjson::kParseErrorValueInvalid, in.Tell());
        }
        bool real = false;
        if (c == '.') {
            in.Take();
            c = in.Peek();
            if (!IsDigit(c)) {
                return Fail(rapidjson::kParseErrorNumberMissFraction, in.Tell());
            }
            real = true;
            do {
                if (digits == 0 && c == '0') {
                    --scale;
                } else if (digits < kMaxDigits) {
                    significand = significand * 10U + static_cast<unsigned>(c - '0');
                    ++digits;
                    --scale;
                } else {
                    inexact = inexact || c != '0';
                }
                in.Take();
                c = in.Peek();
            } while (IsDigit(c));
        }
        long written = 0;
        if (c == 'e' || c == 'E') {
            in.Take();
            real = true;
            const bool negative = Consume(in, '-');
            if (!negative) {
                (void)Consume(in, '+');
            }
            c = in.Peek();
            if (!IsDigit(c)) {
                return Fail(rapidjson::kParseErrorNumberMissExponent, in.Tell());
            }
            do {
                written = written < kMaxWritten ? written * 10 + (c - '0') : written;
                in.Take();
                c = in.Peek();
            } while (IsDigit(c));
            written = negative ? -written : written;
        }
        if (!real && scale <= 1) {
            // An integer of at most 20 digits keeps its kind while it fits into 64 bits.
            uint64_t value = significand;
            bool fits = true;
            if (scale == 1) {
                constexpr uint64_t kTenth = UINT64_MAX / 10U;
                const auto last = static_cast<unsigned>(twentieth);
                fits = significand < kTenth || (significand == kTenth && last <= UINT64_MAX % 10U);
                value = significand * 10U + last;
            }
            if (fits && (!minus || value == 0)) {
                return handler.Uint64(value) || Fail(rapidjson::kParseErrorTermination, start);
            }
            if (fits && value <= (uint64_t{1} << 63)) {
                return handler.Int64(static_cast<int64_t>(~value + 1U)) ||
                       Fail(rapidjson::kParseErrorTermination, start);
            }
        }
        double d = 0.0;
        const long power = scale + written;
        if (digits == 0) {
            // Every digit is 0, whatever the exponent.
        } else if (!inexact && significand <= (uint64_t{1} << 53) && power >= -22 && power <= 22) {
            // Both exact doubles, so one operation rounds once: the correctly rounded value.
            const auto s = static_cast<double>(significand);
            d = power < 0 ? s / json_reader_detail::kExactPowers[-power]
                          : s * json_reader_detail::kExactPowers[power];
        } else if (!json_reader_detail::HardDouble(first, in.p, digits - 1 + power, d)) {
            return Fail(rapidjson::kParseErrorNumberTooBig, start);
        }
        return handler.Double(minus ? -d : d) || Fail(rapidjson::kParseErrorTermination, start);
    }

    rapidjson::ParseResult result_;
    std::string scratch_;
};

}  // namespace base
}  // namespace tix

#endif
