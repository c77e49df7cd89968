#include <cstddef>

#include "kibo/utils/utils.h"

namespace kibo {

namespace {

// Nesting of arrays and objects in the text, brackets inside strings not counted.
// Read before parsing, so that the parser never recurses deeper than the limit.
bool DepthWithin(const char* text, std::size_t size, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool Utils::ParseJsonBounded(rapidjson::Document& doc, const char* text, std::size_t size, bool* tooDeep) {
    if (tooDeep != nullptr) {
        *tooDeep = false;
    }
    if (!DepthWithin(text, size, kMaxJsonDepth)) {
        if (tooDeep != nullptr) {
            *tooDeep = true;
        }
        doc.SetNull();
        return false;
    }
    doc.Parse(text, size);
    if (doc.HasParseError()) {
        return false;
    }
    return true;
}

}  // namespace kibo
