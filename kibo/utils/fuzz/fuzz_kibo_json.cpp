// Record and configuration text through kibo's bounded JSON parse: no input
// crashes it, and what it accepts nests no deeper than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <rapidjson/document.h>

#include "kibo/utils/utils.h"

namespace {

int Depth(const rapidjson::Value& value, int depth) {
    if (depth > kibo::Utils::kMaxJsonDepth) {
        std::abort();
    }
    int deepest = depth;
    if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            int d = Depth(element, depth + 1);
            deepest = d > deepest ? d : deepest;
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            int d = Depth(member.value, depth + 1);
            deepest = d > deepest ? d : deepest;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rapidjson::Document doc;
    bool tooDeep = false;
    const bool parsed =
        kibo::Utils::ParseJsonBounded(doc, reinterpret_cast<const char*>(data), size, &tooDeep);
    if (parsed == tooDeep) {
        // Accepted and too deep at once, or refused as too deep yet parsed.
        if (parsed) {
            std::abort();
        }
        return 0;
    }
    if (parsed) {
        Depth(doc, doc.IsArray() || doc.IsObject() ? 1 : 0);
    }
    return 0;
}
