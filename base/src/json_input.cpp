/*
 * Parses JSON text into a RapidJSON document and words the reason when it is refused. Both
 * ParseJsonInput forms hand ReadJsonInput to Populated, which lets the document itself act as the
 * handler of the parse events. The helpers convert numbers, refuse NUL bytes and turn a problem or
 * parser code into a message with a byte offset.
 */
#include "tix/base/json_input.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <rapidjson/error/en.h>

namespace tix {
namespace base {

namespace json_reader_detail {

bool HardDouble(const char* first, const char* last, long order, double& out) {
    // The C++ library's conversion is correctly rounded; out of range, the
    // order tells an overflow from an underflow.
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc()) {
        out = value;
        return std::isfinite(value);
    }
    // With a negative order 1e-400 is accepted as 0.0, while 1e400 with a positive one is refused.
    out = 0.0;
    return r.ec == std::errc::result_out_of_range && order < 0;
}

}  // namespace json_reader_detail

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
            // The parser has its own code for this overflow; both paths give the same words.
            if (code == rapidjson::kParseErrorNumberTooBig) {
                what = "a JSON number lies beyond the range of a double";
            } else {
                what = rapidjson::GetParseError_En(code);
                // The full stop would otherwise stand before the offset added below.
                if (!what.empty() && what.back() == '.') {
                    what.pop_back();
                }
            }
            break;
    }
    // The reader stands past the bracket that opened one level too many.
    const std::size_t at = problem == JsonProblem::kTooDeep && offset > 0 ? offset - 1 : offset;
    // For nesting, offset 33 is reported as byte 32, where the bracket is.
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
    // Like why, optional and written only on a refusal; success leaves both as they were.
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
    // Populate returns the document, not the outcome, and on failure leaves the old value in
    // place, hence the flag and SetNull.
    doc.Populate(generate);
    if (!parsed) {
        doc.SetNull();
    }
    return parsed;
}

}  // namespace

bool ParseJsonInput(rapidjson::Document& doc, const char* text, std::size_t size, std::string* why,
                    JsonProblem* problem) {
    JsonReader reader;
    return Populated(doc, [&](rapidjson::Document& handler) {
        return ReadJsonInput<0>(reader, text, size, handler, why, problem);
    });
}

// This form passes no JsonProblem, so the kind of failure shows only in why.
bool ParseJsonInput(rapidjson::Document& doc, const std::string& text, std::string* why) {
    JsonReader reader;
    return Populated(
        doc, [&](rapidjson::Document& handler) { return ReadJsonInput<0>(reader, text, handler, why); });
}

}  // namespace base
}  // namespace tix
