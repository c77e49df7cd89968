#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/utils.h"

namespace kibo {
namespace {

std::string Nested(int depth, const char* open, const char* close, const char* inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(KiboJson, NestingIsBoundedWithoutRecursion) {
    struct Case {
        std::string text;
        bool parsed;
        bool tooDeep;
    };
    const Case cases[] = {
        {Nested(Utils::kMaxJsonDepth, "[", "]", ""), true, false},
        {Nested(Utils::kMaxJsonDepth, "{\"a\":", "}", "1"), true, false},
        {Nested(Utils::kMaxJsonDepth + 1, "[", "]", ""), false, true},
        {Nested(Utils::kMaxJsonDepth, "{\"a\":", "}", "[]"), false, true},
        // Deep enough to overflow a recursive parser's stack; unclosed as a real attack is.
        {std::string(200000, '['), false, true},
        // Brackets inside strings are text, escaped quotes included.
        {"[\"" + std::string(100, '[') + "\\\"{\"]", true, false},
        {Nested(200000, "[", "]", ""), false, true},
        {R"({"content":[1,"x",{"y":null}]})", true, false},
        {"{", false, false},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        bool tooDeep = !c.tooDeep;
        EXPECT_EQ(Utils::ParseJsonBounded(doc, c.text.data(), c.text.size(), &tooDeep), c.parsed)
            << c.text.substr(0, 80);
        EXPECT_EQ(tooDeep, c.tooDeep) << c.text.substr(0, 80);
        if (!c.parsed) {
            EXPECT_FALSE(doc.IsArray() || doc.IsObject()) << "a refused text leaves no tree to walk";
        }
    }
    // The text need not end in a NUL: only the given bytes are read.
    const std::string text = "[1]]]]";
    rapidjson::Document doc;
    EXPECT_TRUE(Utils::ParseJsonBounded(doc, text.data(), 3));
}

}  // namespace
}  // namespace kibo
