#ifndef TIX_BASE_JSON_INPUT_H
#define TIX_BASE_JSON_INPUT_H

// JSON read from outside (files, the command line, a daemon's answers): it
// nests at most kMaxJsonDepth deep, and every number is either its exact value
// or refused (JsonReader). The reader recurses once per level, so the bound is also what
// keeps the call stack small.
//
//   std::string why;
//   rapidjson::Document doc;
//   if (!tix::base::ParseJsonInput(doc, text.data(), text.size(), &why)) { ... why ... }
//
// A parser with a handler of its own runs ReadJsonInput with a JsonReader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "tix/base/json_reader.h"

namespace tix {
namespace base {

// No file the system reads nests more than a few dozen levels.
constexpr unsigned kMaxJsonDepth = 64;

// Why a parse of outside JSON failed, read by JsonInputReason.
enum class JsonProblem : uint8_t { kNone, kTooDeep, kNumberOutOfRange, kNulByte };

// The refusal's text: the bound, the number or the reader's error, and the
// byte where it stands (counted from 0).
std::string JsonInputReason(JsonProblem problem, rapidjson::ParseErrorCode code, std::size_t offset);

// Passes a reader's events to inner, and stops at a container nested deeper
// than kMaxJsonDepth.
template <typename Handler>
class JsonInputHandler {
  public:
    explicit JsonInputHandler(Handler& inner) : inner_(inner) {}

    JsonProblem Problem() const { return problem_; }

    bool Null() { return inner_.Null(); }
    bool Bool(bool b) { return inner_.Bool(b); }
    bool Int(int i) { return inner_.Int(i); }
    bool Uint(unsigned u) { return inner_.Uint(u); }
    bool Int64(int64_t i) { return inner_.Int64(i); }
    bool Uint64(uint64_t u) { return inner_.Uint64(u); }
    bool Double(double d) { return inner_.Double(d); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return inner_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        return inner_.Key(text, length, copy);
    }
    bool StartObject() { return Enter() && inner_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        return inner_.EndObject(members);
    }
    bool StartArray() { return Enter() && inner_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        return inner_.EndArray(elements);
    }

  private:
    bool Enter() {
        if (++depth_ > kMaxJsonDepth) {
            problem_ = JsonProblem::kTooDeep;
            return false;
        }
        return true;
    }

    Handler& inner_;
    unsigned depth_ = 0;
    JsonProblem problem_ = JsonProblem::kNone;
};

namespace json_input_detail {

// Runs the reader over in, whose first byte is text[skipped]; the reason's
// byte is counted from text.
template <unsigned flags, typename Text, typename Handler>
bool Run(JsonReader& reader, Text& in, std::size_t skipped, Handler& handler, std::string* why,
         JsonProblem* problem) {
    JsonInputHandler<Handler> bounded(handler);
    const rapidjson::ParseResult parsed = reader.template Parse<flags>(in, bounded);
    if (!parsed.IsError()) {
        return true;
    }
    const JsonProblem kind = parsed.Code() == rapidjson::kParseErrorNumberTooBig
                                 ? JsonProblem::kNumberOutOfRange
                                 : bounded.Problem();
    if (why != nullptr) {
        *why = JsonInputReason(kind, parsed.Code(), skipped + parsed.Offset());
    }
    if (problem != nullptr) {
        *problem = kind;
    }
    return false;
}

// 3 when the text starts with a UTF-8 byte order mark, else 0. (RapidJSON's
// own skip also drops the first byte or two of a mark that is not whole.)
inline std::size_t ByteOrderMark(const char* text, std::size_t size) {
    return size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3U : 0U;
}

// False, with the reason, when the text holds a NUL byte.
bool RefuseNul(const char* text, std::size_t size, std::string* why, JsonProblem* problem);

}  // namespace json_input_detail

// Parses text (a whole UTF-8 byte order mark at its start skipped) into
// handler's events; extraFlags: 0 or kParseTrailingCommasFlag. False on any failure, with *why
// (when given) set to the reason and *problem (when given) to its kind; a NUL
// byte is refused, never taken for the end.
template <unsigned extraFlags, typename Handler>
bool ReadJsonInput(JsonReader& reader, const char* text, std::size_t size, Handler& handler, std::string* why,
                   JsonProblem* problem = nullptr) {
    if (!json_input_detail::RefuseNul(text, size, why, problem)) {
        return false;
    }
    const std::size_t bom = json_input_detail::ByteOrderMark(text, size);
    json_reader_detail::SizedText in{text + bom, text + bom, text + size};
    return json_input_detail::Run<extraFlags>(reader, in, bom, handler, why, problem);
}

// The same for a string, read through its terminating NUL: no check of the
// end at every byte.
template <unsigned extraFlags, typename Handler>
bool ReadJsonInput(JsonReader& reader, const std::string& text, Handler& handler, std::string* why,
                   JsonProblem* problem = nullptr) {
    if (!json_input_detail::RefuseNul(text.data(), text.size(), why, problem)) {
        return false;
    }
    const std::size_t bom = json_input_detail::ByteOrderMark(text.data(), text.size());
    const char* const begin = text.c_str() + bom;
    json_reader_detail::TerminatedText in{begin, begin, text.c_str() + text.size()};
    return json_input_detail::Run<extraFlags>(reader, in, bom, handler, why, problem);
}

// Parses outside JSON into doc; on failure doc is null, and *why and *problem
// (when given) say why.
bool ParseJsonInput(rapidjson::Document& doc, const char* text, std::size_t size, std::string* why = nullptr,
                    JsonProblem* problem = nullptr);
bool ParseJsonInput(rapidjson::Document& doc, const std::string& text, std::string* why = nullptr);

}  // namespace base
}  // namespace tix

#endif
