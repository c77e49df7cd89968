#include "tix/base/json_input.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <rapidjson/error/en.h>

namespace tix {
namespace base {

namespace {

// Every power of ten up to 10^22 is exact in a double.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;
constexpr uint64_t kMaxExactSignificand = uint64_t{1} << 53;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// strtod of the "C" locale: a program that set another locale still reads '.'.
double CStrtod(const char* text) {
    static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return c != static_cast<locale_t>(nullptr) ? ::strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// The correctly rounded double of the literal, by the C library.
double LibraryValue(const char* text, std::size_t length) {
    char small[64];
    if (length < sizeof small) {
        for (std::size_t i = 0; i < length; ++i) {
            small[i] = text[i];
        }
        small[length] = '\0';
        return CStrtod(small);
    }
    const std::string copy(text, length);
    return CStrtod(copy.c_str());
}

}  // namespace

bool ReadJsonNumber(const char* text, std::size_t length, JsonNumber& out) {
    const char* p = text;
    const char* const end = text + length;
    const bool minus = p < end && *p == '-';
    p += minus ? 1 : 0;
    const char* const integer = p;
    while (p < end && IsDigit(*p)) {
        ++p;
    }
    if (p == end) {
        // An integer keeps its own kind while it fits into 64 bits, as in RapidJSON.
        uint64_t value = 0;
        bool fits = p - integer <= 20;
        for (const char* q = integer; fits && q < p; ++q) {
            const auto d = static_cast<uint64_t>(*q - '0');
            fits = value <= (std::numeric_limits<uint64_t>::max() - d) / 10U;
            value = value * 10U + d;
        }
        if (fits && (!minus || value == 0)) {
            out = {JsonNumber::kUnsigned, value, 0.0};
            return true;
        }
        if (fits && value <= (uint64_t{1} << 63)) {
            out = {JsonNumber::kNegative, value, 0.0};
            return true;
        }
        out = {JsonNumber::kReal, 0, LibraryValue(text, length)};
        return std::isfinite(out.real);
    }

    // The significand's digits from the first that is not 0, as long as 19
    // fit; the power of ten they are scaled by.
    uint64_t significand = 0;
    int digits = 0;
    bool dropped = false;
    long scale = 0;
    const auto take = [&](char c, bool fraction) {
        const auto d = static_cast<uint64_t>(c - '0');
        if (digits == 0 && d == 0) {
            scale -= fraction ? 1 : 0;
        } else if (digits < 19) {
            significand = significand * 10U + d;
            ++digits;
            scale -= fraction ? 1 : 0;
        } else {
            dropped = true;
        }
    };
    for (const char* q = integer; q < p; ++q) {
        take(*q, false);
    }
    if (p < end && *p == '.') {
        for (++p; p < end && IsDigit(*p); ++p) {
            take(*p, true);
        }
    }
    long written = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p < end && *p == '-';
        p += p < end && (*p == '-' || *p == '+') ? 1 : 0;
        for (; p < end && IsDigit(*p); ++p) {
            written = written < 100000000L ? written * 10 + (*p - '0') : written;
        }
        written = negative ? -written : written;
    }
    if (digits == 0) {
        // Every digit is 0, whatever the exponent.
        out = {JsonNumber::kReal, 0, minus ? -0.0 : 0.0};
        return true;
    }
    const long power = scale + written;
    if (!dropped && significand <= kMaxExactSignificand && power >= -kMaxExactPower &&
        power <= kMaxExactPower) {
        // Both exact doubles, so one operation rounds once: the correctly rounded value.
        const double s = static_cast<double>(significand);
        const double v = power < 0 ? s / kExactPowers[-power] : s * kExactPowers[power];
        out = {JsonNumber::kReal, 0, minus ? -v : v};
        return true;
    }
    out = {JsonNumber::kReal, 0, LibraryValue(text, length)};
    return std::isfinite(out.real);
}

std::string JsonInputReason(JsonProblem problem, rapidjson::ParseErrorCode code, std::size_t offset) {
    std::string what;
    switch (problem) {
        case JsonProblem::kTooDeep:
            what = "JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            break;
        case JsonProblem::kNumberOutOfRange:
            what = "a JSON number lies beyond the range of a double";
            break;
        case JsonProblem::kNulByte:
            what = "a NUL byte is not JSON";
            break;
        case JsonProblem::kNone:
            if (code == rapidjson::kParseErrorNumberTooBig) {
                what = "a JSON number lies beyond the range of a double";
            } else {
                what = rapidjson::GetParseError_En(code);
                if (!what.empty() && what.back() == '.') {
                    what.pop_back();
                }
            }
            break;
    }
    // The reader stands past the bracket that opened one level too many.
    const std::size_t at = problem == JsonProblem::kTooDeep && offset > 0 ? offset - 1 : offset;
    return what + " (at byte " + std::to_string(at) + ")";
}

namespace json_input_detail {

bool RefuseNul(const char* text, std::size_t size, std::string* why, JsonProblem* problem) {
    const void* nul = std::memchr(text, '\0', size);
    if (nul == nullptr) {
        return true;
    }
    if (why != nullptr) {
        *why = JsonInputReason(JsonProblem::kNulByte, rapidjson::kParseErrorNone,
                               static_cast<std::size_t>(static_cast<const char*>(nul) - text));
    }
    if (problem != nullptr) {
        *problem = JsonProblem::kNulByte;
    }
    return false;
}

}  // namespace json_input_detail

namespace {

// Fills doc from read(handler); null when read fails.
template <typename Read>
bool Populated(rapidjson::Document& doc, Read read) {
    bool parsed = false;
    const auto generate = [&](rapidjson::Document& handler) {
        parsed = read(handler);
        return parsed;
    };
    doc.Populate(generate);
    if (!parsed) {
        doc.SetNull();
    }
    return parsed;
}

}  // namespace

bool ParseJsonInput(rapidjson::Document& doc, const char* text, std::size_t size, std::string* why,
                    JsonProblem* problem) {
    rapidjson::Reader reader;
    return Populated(doc, [&](rapidjson::Document& handler) {
        return ReadJsonInput<0>(reader, text, size, handler, why, problem);
    });
}

bool ParseJsonInput(rapidjson::Document& doc, const std::string& text, std::string* why) {
    rapidjson::Reader reader;
    return Populated(
        doc, [&](rapidjson::Document& handler) { return ReadJsonInput<0>(reader, text, handler, why); });
}

}  // namespace base
}  // namespace tix
