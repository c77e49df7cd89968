#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/utils/param_check.h"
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

// The line after a refused setting names it, says what it must be and shows what it is,
// cut without splitting a character.
TEST(KiboParamLine, NamesTheSettingTheTypeAndTheValue) {
    rapidjson::Document doc;
    doc.Parse(R"({"i": 1, "d": 1.0, "s": "app", "a": [1, "x"], "neg": -1,
                  "long": "ééééééééééééééééééééééééééééééééé", "ctl": "a\nb",
                  "nul": "0123456789012345678901234567890123456789012345678901234567\u0000"})");
    ASSERT_FALSE(doc.HasParseError());
    std::string letters;  // 60 bytes shown: the quote and 29 two-byte letters; the 30th is not split
    for (int i = 0; i < 29; ++i) {
        letters += "é";
    }
    struct Case {
        const char* key;
        ParamType type;
        bool fits;
        std::string line;
    };
    const Case cases[] = {
        {"i", ParamType::kDouble, false,
         "parameter S.i: expected a number written with a fraction, such as 1.0, found 1"},
        {"d", ParamType::kUint, false,
         "parameter S.d: expected a whole number from 0 to 4294967295, found 1.0"},
        {"d", ParamType::kDouble, true, ""},
        {"i", ParamType::kUint, true, ""},
        {"neg", ParamType::kUint, false,
         "parameter S.neg: expected a whole number from 0 to 4294967295, found -1"},
        {"a", ParamType::kStringArray, false, "parameter S.a: expected an array of strings, found [1,\"x\"]"},
        {"s", ParamType::kBool, false, "parameter S.s: expected true or false, found \"app\""},
        {"ctl", ParamType::kNumber, false, "parameter S.ctl: expected a number, found \"a\\nb\""},
        {"long", ParamType::kObject, false,
         "parameter S.long: expected an object, found \"" + letters + "..."},
        {"none", ParamType::kString, false, "parameter S.none: expected a string, but it is missing"},
        // The escape of the NUL at byte 60 is not split either.
        {"nul", ParamType::kBool, false,
         "parameter S.nul: expected true or false, found "
         "\"0123456789012345678901234567890123456789012345678901234567..."},
    };
    for (const Case& c : cases) {
        const rapidjson::Value* found = FindParam(&doc, c.key);
        EXPECT_EQ(found != nullptr && HasParamType(*found, c.type), c.fits) << c.key;
        if (c.fits) {
            continue;
        }
        EXPECT_EQ(ParamLine(ParamPath("S", c.key), c.type, found), c.line) << c.key;
    }
    EXPECT_EQ(ParamPath(ParamPath("S", "job"), 2), "S.job[2]");
    EXPECT_EQ(OneOf({"global", "core"}), "one of \"global\", \"core\"");
}

// Of a section, the first key missing is told before a key of the wrong type, and a
// section that is no object is told as such.
TEST(KiboParamLine, TheFirstProblemOfASection) {
    const std::vector<ParamRule> rules = {{"job", ParamType::kArray}, {"count", ParamType::kUint}};
    struct Case {
        const char* config;
        std::string err;
    };
    const Case cases[] = {
        {R"({})", "[T] parameter Sec: expected an object, but it is missing\n"},
        {R"({"Sec": []})", "[T] parameter Sec: expected an object, found []\n"},
        {R"({"Sec": {"job": 1}})",
         "[T] parameter Sec.count: expected a whole number from 0 to 4294967295, but it is "
         "missing\n"},
        {R"({"Sec": {"job": 1, "count": 2}})", "[T] parameter Sec.job: expected an array, found 1\n"},
        {R"({"Sec": {"job": [], "count": 2}})", ""},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        doc.Parse(c.config);
        ::testing::internal::CaptureStderr();
        TellSectionProblem("[T] ", "Sec", FindSection(doc, "Sec"), rules);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.config;
    }
}

}  // namespace
}  // namespace kibo
