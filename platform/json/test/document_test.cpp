#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "ara/vandu/common/jsonParser/document.h"
#include "number_literals.h"
#include "tix/base/json_input.h"
#include "tix/testsupport/proc_status.h"
#include "tix/testsupport/temp_dir.h"

using ara::vandu::common::jsonParser::Document;
using ara::vandu::common::jsonParser::Object;
using ara::vandu::common::jsonParser::ParseMode;

namespace {

Document Parsed(const std::string& text, ParseMode mode = ParseMode::kStrict) {
    Document d;
    EXPECT_TRUE(d.ParseStringToDocument(text, mode)) << text;
    return d;
}

// Files in a fresh directory, removed with it.
class TempDir {
  public:
    std::string Write(const std::string& name, const std::string& content) {
        std::string p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string Track(const std::string& name) { return dir_ / name; }
    const std::string& Path() const { return dir_.Path(); }

  private:
    tix::testsupport::TempDir dir_{"json_test"};
};

}  // namespace

// The kinds the encoders rely on: RapidJSON's number classes, unchanged.
TEST(DocumentKinds, NumberKindTable) {
    struct Row {
        const char* text;
        bool isInt, isUint, isInt64, isUint64, isDouble, isNumber, isBool;
    };
    const Row rows[] = {
        {"5", true, true, true, true, false, true, false},
        {"5.0", false, false, false, false, true, true, false},
        {"0", true, true, true, true, false, true, false},
        {"-1", true, false, true, false, false, true, false},
        {"128", true, true, true, true, false, true, false},
        {"-2147483648", true, false, true, false, false, true, false},
        {"-2147483649", false, false, true, false, false, true, false},
        {"2147483648", false, true, true, true, false, true, false},
        {"4294967295", false, true, true, true, false, true, false},
        {"4294967296", false, false, true, true, false, true, false},
        {"9223372036854775807", false, false, true, true, false, true, false},
        {"9223372036854775808", false, false, false, true, false, true, false},
        {"18446744073709551615", false, false, false, true, false, true, false},
        {"18446744073709551616", false, false, false, false, true, true, false},
        {"-2.5", false, false, false, false, true, true, false},
        {"1e39", false, false, false, false, true, true, false},
        {"1E2", false, false, false, false, true, true, false},
        {"1", true, true, true, true, false, true, false},
        {"true", false, false, false, false, false, false, true},
        {"false", false, false, false, false, false, false, true},
        {"\"5\"", false, false, false, false, false, false, false},
        {"null", false, false, false, false, false, false, false},
    };
    for (const Row& r : rows) {
        Document d = Parsed(std::string("[") + r.text + "]")[0];
        EXPECT_EQ(d.IsInt(), r.isInt) << r.text;
        EXPECT_EQ(d.IsUint(), r.isUint) << r.text;
        EXPECT_EQ(d.IsUint32(), r.isUint) << r.text;
        EXPECT_EQ(d.IsInt64(), r.isInt64) << r.text;
        EXPECT_EQ(d.IsUint64(), r.isUint64) << r.text;
        EXPECT_EQ(d.IsDouble(), r.isDouble) << r.text;
        EXPECT_EQ(d.IsNumber(), r.isNumber) << r.text;
        EXPECT_EQ(d.IsBool(), r.isBool) << r.text;
    }
}

TEST(DocumentKinds, GettersAndWrongKinds) {
    Document d = Parsed(R"({"i":128,"n":-1,"u":4294967296,"big":18446744073709551615,"f":5.0,
                           "e":1e39,"s":"txt","b":true,"z":null,"o":{},"a":[]})");
    EXPECT_EQ(d["i"].GetInt(), 128);
    EXPECT_EQ(d["n"].GetInt(), -1);
    EXPECT_EQ(d["n"].GetInt64(), -1);
    EXPECT_EQ(d["u"].GetUint64(), 4294967296ULL);
    EXPECT_EQ(d["u"].GetInt64(), 4294967296LL);
    EXPECT_EQ(d["big"].GetUint64(), 18446744073709551615ULL);
    EXPECT_EQ(d["i"].GetUint32(), 128u);
    // GetDouble converts any number, as RapidJSON does.
    EXPECT_DOUBLE_EQ(d["i"].GetDouble(), 128.0);
    EXPECT_DOUBLE_EQ(d["f"].GetDouble(), 5.0);
    EXPECT_DOUBLE_EQ(d["e"].GetDouble(), 1e39);
    EXPECT_EQ(d["s"].GetString(), "txt");
    EXPECT_TRUE(d["b"].GetBool());
    EXPECT_TRUE(d["z"].IsNull());
    EXPECT_TRUE(d["o"].IsObject());
    EXPECT_TRUE(d["a"].IsArray());

    // Wrong kinds give neutral values, never undefined behaviour.
    EXPECT_EQ(d["f"].GetInt(), 0);
    EXPECT_EQ(d["n"].GetUint(), 0u);
    EXPECT_EQ(d["n"].GetUint64(), 0u);
    EXPECT_EQ(d["u"].GetInt(), 0);
    EXPECT_EQ(d["u"].GetUint32(), 0u);
    EXPECT_EQ(d["i"].GetString(), "");
    EXPECT_FALSE(d["i"].GetBool());
    EXPECT_DOUBLE_EQ(d["s"].GetDouble(), 0.0);
    EXPECT_EQ(d["s"].Size(), 0u);
    EXPECT_EQ(d["s"].MemberCount(), 0u);
}

// Every number is its exact value (number_literals.h) or refused with its
// reason, in an array and as the whole text: zeros with any exponent, long
// significands brought into range by their exponent, the ends of the range,
// halfway points.
TEST(DocumentKinds, NumbersAreExactOrRefused) {
    for (const tix::jsontest::NumberLiteral& r : tix::jsontest::NumberLiterals()) {
        const std::string shown = r.text.substr(0, 40);
        for (const bool alone : {false, true}) {
            const std::string text = alone ? r.text : "[" + r.text + "]";
            Document d = Parsed(R"({"kept":true})");
            std::string why;
            const bool parsed = d.ParseStringToDocument(text, ParseMode::kStrict, why);
            if (r.value == tix::jsontest::kRefused) {
                EXPECT_FALSE(parsed) << shown;
                const std::string reason =
                    std::string("a JSON number lies beyond the range of a double (at byte ") +
                    (alone ? "0)" : "1)");
                EXPECT_EQ(why, reason) << shown;
                EXPECT_TRUE(d["kept"].GetBool()) << shown;
                continue;
            }
            ASSERT_TRUE(parsed) << shown << ": " << why;
            const Document n = alone ? d : d[0];
            const double got = n.GetDouble();
            EXPECT_TRUE(n.IsDouble()) << shown;
            EXPECT_EQ(std::memcmp(&got, &r.value, sizeof got), 0) << shown << " gave " << got;
        }
    }
    // The integers keep their kinds at the edges of the 64-bit ranges.
    Document d = Parsed("[-9223372036854775808, 18446744073709551615, -0, 9007199254740993]");
    EXPECT_EQ(d[0].GetInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(d[1].GetUint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(d[2].IsUint());
    EXPECT_FALSE(std::signbit(d[2].GetDouble()));
    EXPECT_EQ(d[3].GetUint64(), 9007199254740993ULL);
}

// The same values through the reader of the tools' and kibo's RapidJSON
// trees, which reads a text of a given size: each literal is the whole text,
// a digit beyond its end unread.
TEST(DocumentKinds, SizedTextsReadNumbersToTheirEnd) {
    for (const tix::jsontest::NumberLiteral& r : tix::jsontest::NumberLiterals()) {
        const std::string shown = r.text.substr(0, 40);
        const std::string text = r.text + "7";
        rapidjson::Document doc;
        std::string why;
        const bool parsed = tix::base::ParseJsonInput(doc, text.data(), r.text.size(), &why);
        if (r.value == tix::jsontest::kRefused) {
            EXPECT_FALSE(parsed) << shown;
            EXPECT_EQ(why, "a JSON number lies beyond the range of a double (at byte 0)") << shown;
            continue;
        }
        ASSERT_TRUE(parsed) << shown << ": " << why;
        const double got = doc.GetDouble();
        EXPECT_TRUE(doc.IsDouble()) << shown;
        EXPECT_EQ(std::memcmp(&got, &r.value, sizeof got), 0) << shown << " gave " << got;
    }
    const std::string integers = "[18446744073709551615,-9223372036854775808,-0]1";
    rapidjson::Document doc;
    ASSERT_TRUE(tix::base::ParseJsonInput(doc, integers.data(), integers.size() - 1));
    EXPECT_EQ(doc[0].GetUint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(doc[1].GetInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(doc[2].IsUint());
    const std::string cut = "12345";
    ASSERT_TRUE(tix::base::ParseJsonInput(doc, cut.data(), 2));
    EXPECT_EQ(doc.GetUint(), 12U);
}

TEST(DocumentAccess, MissingMembersAndElements) {
    const Document d = Parsed(R"({"Type":"VALUE","list":[1,2],"obj":{"k":"v"}})");
    const Document none[] = {d["type"],    d["missing"],         d["Type"]["x"],
                             d["list"][2], d["list"][-1],        d["list"]["k"],
                             d["obj"][0],  d["missing"]["a"][3], Document()["x"]};
    for (const Document& m : none) {
        EXPECT_FALSE(m.IsNull());
        EXPECT_FALSE(m.IsObject());
        EXPECT_FALSE(m.IsArray());
        EXPECT_FALSE(m.IsString());
        EXPECT_FALSE(m.IsNumber());
        EXPECT_FALSE(m.IsBool());
        EXPECT_FALSE(m.HasMember("k"));
        EXPECT_EQ(m.GetString(), "");
        EXPECT_EQ(m.GetArray().Size(), 0u);
        EXPECT_EQ(m.GetObject().Size(), 0u);
    }
    // Keys are case-sensitive.
    EXPECT_TRUE(d.HasMember("Type"));
    EXPECT_FALSE(d.HasMember("type"));
    EXPECT_FALSE(d["list"].HasMember("0"));
    EXPECT_EQ(d["list"][1].GetInt(), 2);
    EXPECT_EQ(d["list"][1u].GetInt(), 2);
    EXPECT_EQ(d["list"][size_t{0}].GetInt(), 1);
    EXPECT_EQ(d["obj"][std::string("k")].GetString(), "v");
    EXPECT_FALSE(Document().IsNull());
}

TEST(DocumentAccess, MembersInDocumentOrderAndDuplicates) {
    Document d = Parsed(R"({"b":1,"a":2,"c":3,"a":4})");
    std::vector<std::string> names;
    std::vector<int> values;
    for (const auto& m : d.GetObject()) {
        names.push_back(m.name);
        values.push_back(m.value.GetInt());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c", "a"}));
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(d.MemberCount(), 4u);
    EXPECT_EQ(d["a"].GetInt(), 2);  // the first of duplicate keys
}

TEST(DocumentAccess, ArrayIteration) {
    Document d = Parsed(R"({"Subelements":[{"Name":"x"},{"Name":"y"},{"Name":"z"}]})");
    auto arr = d["Subelements"].GetArray();
    ASSERT_EQ(arr.Size(), 3u);
    std::vector<std::string> names;
    for (const Document& e : arr) {
        names.push_back(e["Name"].GetString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(arr[2]["Name"].GetString(), "z");
    EXPECT_EQ(arr[3]["Name"].GetString(), "");
    // An iterator holds its own handle: it outlives the Array it came from.
    auto it = d["Subelements"].GetArray().begin();
    ++it;
    EXPECT_EQ((*it)["Name"].GetString(), "y");
    EXPECT_EQ(std::distance(arr.begin(), arr.end()), 3);
    std::vector<Document> copied(arr.begin(), arr.end());
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[1]["Name"].GetString(), "y");
    EXPECT_TRUE(Parsed("[]").GetArray().Empty());
}

TEST(DocumentSharing, MembersAndCopiesKeepTheTreeAlive) {
    Document member;
    Document element;
    {
        Document d = Parsed(R"({"a":{"b":[10,{"s":"deep"}]}})");
        member = d["a"];
        element = d["a"]["b"][1];
    }
    // The document that parsed the tree is gone; the handles still read it.
    EXPECT_EQ(member["b"][0].GetInt(), 10);
    EXPECT_EQ(element["s"].GetString(), "deep");

    // A copy reads the same node; re-parsing one handle leaves the others.
    Document d = Parsed(R"({"v":1})");
    Document copy = d;
    Document v = d["v"];
    ASSERT_TRUE(d.ParseStringToDocument(R"({"v":2})"));
    EXPECT_EQ(d["v"].GetInt(), 2);
    EXPECT_EQ(copy["v"].GetInt(), 1);
    EXPECT_EQ(v.GetInt(), 1);
}

TEST(DocumentParse, StrictRefusals) {
    const std::string bad[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{'a':1}",
        "{a:1}",
        "// comment\n{}",
        "{} {}",
        "{} x",
        "NaN",
        "Infinity",
        "01",
        "1.",
        ".5",
        "+1",
        "1e400",
        "\"\\x\"",
        "\"tab\there\"",
        "[\"unterminated]",
        std::string("{}\0", 3),
        std::string("{\"a\":\"x\0y\"}", 11),
        "\xEF"
        "1",  // part of a byte order mark is no mark
        "\xEF\xBB"
        "1",
    };
    for (const std::string& text : bad) {
        Document d = Parsed(R"({"kept":true})");
        EXPECT_FALSE(d.ParseStringToDocument(text)) << text;
        EXPECT_TRUE(d["kept"].GetBool()) << "a failed parse keeps the old tree: " << text;
    }
    EXPECT_EQ(Parsed("\xEF\xBB\xBF[1]")[0].GetInt(), 1);
}

// A text refused for its grammar gives RapidJSON's reason at RapidJSON's
// byte, as the tools have always printed it.
TEST(DocumentParse, GrammarRefusalsSayWhatRapidJsonSays) {
    const std::string bad[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{'a':1}",
        "{a:1}",
        "{\"a\" 1}",
        "{} x",
        "-",
        "-x",
        "01",
        "1.",
        "1.e5",
        "1e",
        "1e+",
        "tru",
        "nul",
        "falsy",
        "\"\\x\"",
        "\"a\tb\"",
        "[\"abc",
        "\"\\u12\"",
        "\"\\ud800x\"",
        "\"\\ud800\\u0041\"",
        "[1}",
        "{\"a\":1]",
    };
    for (const std::string& text : bad) {
        rapidjson::BaseReaderHandler<> ignore;
        rapidjson::Reader reader;
        rapidjson::StringStream in(text.c_str());
        const rapidjson::ParseResult r = reader.Parse(in, ignore);
        ASSERT_TRUE(r.IsError()) << text;
        std::string why;
        EXPECT_FALSE(Document().ParseStringToDocument(text, ParseMode::kStrict, why)) << text;
        EXPECT_EQ(why, tix::base::JsonInputReason(tix::base::JsonProblem::kNone, r.Code(), r.Offset()))
            << text;
    }
}

TEST(DocumentParse, TrailingCommasOnlyWhenAsked) {
    const char* texts[] = {"[1, 2, ]", "{\"a\": 1, }", "{\"a\": [1, ], \"b\": {\"c\": true, }, }"};
    for (const char* text : texts) {
        Document d;
        EXPECT_FALSE(d.ParseStringToDocument(text)) << text;
        EXPECT_TRUE(d.ParseStringToDocument(text, ParseMode::kAllowTrailingCommas)) << text;
    }
    Document d = Parsed("{\"a\": [1, 2, ], }", ParseMode::kAllowTrailingCommas);
    EXPECT_EQ(d["a"].Size(), 2u);
    const char* stillBad[] = {"[1,,]", "[,]", "{,}", "{\"a\":1,,}"};
    for (const char* text : stillBad) {
        EXPECT_FALSE(Document().ParseStringToDocument(text, ParseMode::kAllowTrailingCommas)) << text;
    }
}

TEST(DocumentParse, StringsKeepEveryByte) {
    Document d =
        Parsed(R"({"e":"caf\u00e9 \ud83d\ude00","nul":"a\u0000b","esc":"q\"b\\s\/n\n","a\u0000k":1})");
    EXPECT_EQ(d["e"].GetString(), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(d["nul"].GetString(), std::string("a\0b", 3));
    EXPECT_EQ(d["esc"].GetString(), "q\"b\\s/n\n");
    EXPECT_TRUE(d.HasMember(std::string("a\0k", 3)));
    EXPECT_FALSE(d.HasMember("a"));
}

// Arrays and objects nest at most 64 deep; deeper input is refused where it
// passes the bound, saying so, however deep it goes on.
TEST(DocumentParse, NestingIsBounded) {
    const auto nested = [](size_t depth, const char* open, const char* inner, char close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) {
            text += open;
        }
        return text + inner + std::string(depth, close);
    };
    Document d;
    EXPECT_TRUE(d.ParseStringToDocument(nested(64, "[", "", ']')));
    EXPECT_TRUE(d[0][0][0].IsArray());
    EXPECT_TRUE(d.ParseStringToDocument(nested(64, "{\"a\":", "1", '}')));
    const std::string refused[] = {nested(65, "[", "", ']'), nested(65, "{\"a\":", "1", '}'),
                                   nested(1000000, "[", "", ']'), std::string(1000000, '['),
                                   "{\"1\":5,\"x\":" + nested(100000, "[", "", ']') + "}"};
    for (const std::string& text : refused) {
        std::string why;
        EXPECT_FALSE(d.ParseStringToDocument(text, ParseMode::kAllowTrailingCommas, why));
        EXPECT_NE(why.find("JSON nests deeper than 64 levels (at byte "), std::string::npos) << why;
        EXPECT_TRUE(d.IsObject()) << "the last tree is kept";
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// Parses text in a child process that may take `extra` bytes of address space
// beyond what it holds at its start. Its exit status: 0 parsed and check(d)
// holds, 1 the parse failed, 2 check failed, 3 the limit could not be set;
// 128 + the signal that ended it.
template <typename Check>
int ParseWithin(const std::string& text, std::size_t extra, Check check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::size_t vmKb = tix::testsupport::StatusKiB(0, "VmSize");
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = vmKb * 1024 + extra;
        if (vmKb == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) {
            ::_exit(3);
        }
        Document d;
        if (!d.ParseStringToDocument(text)) {
            ::_exit(1);
        }
        ::_exit(check(d) ? 0 : 2);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 4 000 001 small numbers: "[n,n,...,n]".
std::string SmallNumbers(char digit) {
    std::string text = "[";
    for (int i = 0; i < 4000000; ++i) {
        text += digit;
        text += ',';
    }
    return text + digit + "]";
}

}  // namespace

// Running out of memory while the tree is built is a failed parse, not a
// crash or an escaping exception. The child process gets an address-space
// limit that the text fits in and the tree does not.
TEST(DocumentParse, OutOfMemoryIsAFailure) {
#if defined(TIX_EMULATED)
    GTEST_SKIP() << "the user-mode emulator keeps an address-space limit to itself";
#endif
    // 16 MiB more; the tree needs 20 (5 bytes a value), RapidJSON's 64 and its stack.
    EXPECT_EQ(ParseWithin(SmallNumbers('1'), 16U << 20, [](const Document&) { return true; }), 1);
}

// An array of small numbers, the input with the most values per byte ("0,"
// is 2 bytes, its value 5): the tree takes 2.5 times the text, so it is built
// within 5 times the text's size of address space beside the text, where a
// tree of 16-byte values and their parse stack are not.
TEST(DocumentParse, AManyValuedTextTakesASmallMultipleOfItsSize) {
#if defined(TIX_EMULATED)
    GTEST_SKIP() << "the user-mode emulator keeps an address-space limit to itself";
#endif
    const std::string text = SmallNumbers('0');
    EXPECT_EQ(ParseWithin(text, 5 * text.size(),
                          [](const Document& d) { return d.Size() == 4000001U && d[4000000].GetInt() == 0; }),
              0)
        << "not parsed within 5 times the text (1: the parse failed)";
}
#endif

TEST(DocumentFile, ReadsRegularFilesOnly) {
    TempDir dir;
    const std::string good = dir.Write("in.json", "{\"1\": 5, \"2\": \"x\"}\n");
    const std::string bad = dir.Write("bad.json", "{\"1\": 5,");
    const std::string empty = dir.Write("empty.json", "");
    const std::string bytes = dir.Write("bytes.bin", std::string("a\0b", 3));
    const std::string fifo = dir.Track("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(Document::ParseFileToString(good), "{\"1\": 5, \"2\": \"x\"}\n");
    EXPECT_EQ(Document::ParseFileToString(bytes), std::string("a\0b", 3));
    EXPECT_EQ(Document::ParseFileToString(empty), "");
    EXPECT_EQ(Document::ParseFileToString(dir.Path() + "/missing.json"), "");
    EXPECT_EQ(Document::ParseFileToString(dir.Path()), "");   // a directory
    EXPECT_EQ(Document::ParseFileToString(fifo), "");         // never blocks on a pipe
    EXPECT_EQ(Document::ParseFileToString("/dev/zero"), "");  // never reads forever
    EXPECT_EQ(Document::ParseFileToString(""), "");

    Document d;
    EXPECT_TRUE(d.Parse(good, 0));
    EXPECT_EQ(d["1"].GetInt(), 5);
    EXPECT_FALSE(d.Parse(good, 1));  // no CRC type is supported
    EXPECT_FALSE(d.Parse(bad, 0));
    EXPECT_FALSE(d.Parse(empty, 0));
    EXPECT_FALSE(d.Parse(dir.Path() + "/missing.json", 0));
    EXPECT_EQ(d["2"].GetString(), "x");  // still the first file's tree
}

namespace {

// A text of `count` values with every kind, nested in arrays and objects
// (some with containers among their children, some with scalars only),
// duplicate keys and escapes; the same seed gives the same text.
std::string MixedText(unsigned seed, int count) {
    unsigned state = seed;
    const auto next = [&state](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    static const char* const kScalars[] = {"0",
                                           "-7",
                                           "4294967295",
                                           "-2147483649",
                                           "18446744073709551615",
                                           "9223372036854775808",
                                           "1.5e3",
                                           "-0",
                                           "true",
                                           "false",
                                           "null",
                                           "\"\"",
                                           "\"a\\u0000b\"",
                                           "\"caf\\u00e9\"",
                                           "\"k\\\"q\""};
    std::string text = "[";
    std::vector<char> open{']'};  // the closing mark of each open container
    std::vector<bool> first{true};
    for (int made = 0; !open.empty();) {
        const unsigned what = made < count ? next(10) : 9;
        if (what == 9) {
            text += open.back();
            open.pop_back();
            first.pop_back();
            continue;
        }
        text += first.back() ? "" : ",";
        first.back() = false;
        if (open.back() == '}') {
            text += "\"m" + std::to_string(next(4)) + "\":";  // duplicates on purpose
        }
        ++made;
        if (what < 2 && open.size() < 40) {
            text += what == 0 ? '[' : '{';
            open.push_back(what == 0 ? ']' : '}');
            first.push_back(true);
        } else {
            text += kScalars[next(sizeof kScalars / sizeof kScalars[0])];
        }
    }
    return text;
}

// Walks the tree next to RapidJSON's, as the stand-in built it before; true
// when every kind, value, size, member and lookup agrees (below this value
// too when deep).
bool SameAsRapidJson(const Document& d, const rapidjson::Value& v, std::string& where, bool deep = true) {
    const bool kinds[] = {
        d.IsNull() == v.IsNull(),     d.IsBool() == v.IsBool(),     d.IsObject() == v.IsObject(),
        d.IsArray() == v.IsArray(),   d.IsString() == v.IsString(), d.IsNumber() == v.IsNumber(),
        d.IsInt() == v.IsInt(),       d.IsUint() == v.IsUint(),     d.IsInt64() == v.IsInt64(),
        d.IsUint64() == v.IsUint64(), d.IsDouble() == v.IsDouble()};
    for (const bool same : kinds) {
        if (!same) {
            return false;
        }
    }
    if ((v.IsBool() && d.GetBool() != v.GetBool()) || (v.IsInt() && d.GetInt() != v.GetInt()) ||
        (v.IsUint() && d.GetUint() != v.GetUint()) || (v.IsInt64() && d.GetInt64() != v.GetInt64()) ||
        (v.IsUint64() && d.GetUint64() != v.GetUint64()) ||
        (v.IsNumber() && d.GetDouble() != v.GetDouble()) ||
        (v.IsString() && d.GetString() != std::string(v.GetString(), v.GetStringLength()))) {
        return false;
    }
    if (d.Size() != (v.IsArray() ? v.Size() : 0U) ||
        d.MemberCount() != (v.IsObject() ? v.MemberCount() : 0U)) {
        return false;
    }
    if (!deep) {
        return true;
    }
    if (v.IsArray()) {
        for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
            where += "[" + std::to_string(i) + "]";
            if (!SameAsRapidJson(d[i], v[i], where)) {
                return false;
            }
            where.erase(where.rfind('['));
        }
    }
    if (v.IsObject()) {
        size_t i = 0;
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m, ++i) {
            const std::string key(m->name.GetString(), m->name.GetStringLength());
            where += "." + key;
            const Object::Member member = d.GetObject().At(i);
            // The lookup finds the first member of a name, as RapidJSON's does.
            if (member.name != key || !SameAsRapidJson(member.value, m->value, where) ||
                !SameAsRapidJson(d[key], v.FindMember(m->name)->value, where, false)) {
                return false;
            }
            where.erase(where.rfind('.'));
        }
    }
    return true;
}

}  // namespace

// Values in blocks, containers whose children are spread over the tree: what
// a handle reads is what RapidJSON's tree holds, across several blocks.
TEST(DocumentParse, TreeAgreesWithRapidJson) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::string text = MixedText(seed, static_cast<int>(seed) * 5000);
        rapidjson::Document reference;
        reference.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
        ASSERT_FALSE(reference.HasParseError()) << seed;
        Document d;
        ASSERT_TRUE(d.ParseStringToDocument(text)) << seed;
        std::string where = "$";
        EXPECT_TRUE(SameAsRapidJson(d, reference, where)) << "seed " << seed << " differs at " << where;
    }
}
