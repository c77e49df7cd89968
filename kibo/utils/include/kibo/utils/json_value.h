#ifndef KIBO_UTILS_JSON_VALUE_H
#define KIBO_UTILS_JSON_VALUE_H

#include <string>

#include <rapidjson/document.h>

namespace kibo {

// A JSON string holding a copy of the text.
inline rapidjson::Value JsonString(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace kibo

#endif
