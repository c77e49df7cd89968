#ifndef TIX_TOOLS_METHODCALL_ENCODE_UTIL_H
#define TIX_TOOLS_METHODCALL_ENCODE_UTIL_H

// Small helpers shared by the encoder sources.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "ara/vandu/common/jsonParser/document.h"

namespace tix {
namespace tixmethodcall {
namespace encode {

using Document = ara::vandu::common::jsonParser::Document;

// The string of a member, empty when it is missing or not a string.
inline std::string StringMember(const Document& doc, const char* key) {
    const Document member = doc[key];
    return member.IsString() ? member.GetString() : std::string();
}

// A handle to a parsed value answers true to one kind test; an empty handle to none.
inline bool HasAnyKind(const Document& value) {
    return value.IsNull() || value.IsBool() || value.IsObject() || value.IsArray() || value.IsString() ||
           value.IsNumber();
}

// A decimal text read by the C library's string-to-int rules (leading white space and
// one sign, reading stops at the first non-digit); false when there is no leading
// number or it lies outside the signed 32-bit range.
inline bool ReadDecimalPrefix(const std::string& text, int& value) {
    try {
        value = std::stoi(text, nullptr, 10);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the low `size` bytes of value at p, most significant first when bigEndian.
inline void StoreUint(std::uint8_t* p, std::uint64_t value, std::size_t size, bool bigEndian) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t shift = 8 * (bigEndian ? size - 1 - i : i);
        p[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

}  // namespace encode
}  // namespace tixmethodcall
}  // namespace tix

#endif
