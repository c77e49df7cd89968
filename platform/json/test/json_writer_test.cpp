/*
 * Drives the streaming JSON writer call by call and compares its text with exact expected strings.
 * StartWriteJson(1) opens an object and StartWriteJson(2) an array; inside an object a key must
 * come before its value, and the matching End call closes the innermost container. The boolean
 * results show whether a call was accepted, and some cases also feed the text to Document to prove
 * that it parses back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ara/vandu/common/jsonParser/document.h"
#include "ara/vandu/common/jsonParser/json_writer.h"

using ara::vandu::common::jsonParser::Document;
using ara::vandu::common::jsonParser::JsonWriter;

// The shape the export files use: members, nested objects, string arrays.
TEST(JsonWriter, ExportShapedDocument) {
    JsonWriter w;
    EXPECT_TRUE(w.StartWriteJson(1));
    EXPECT_TRUE(w.WriteKey("event"));
    EXPECT_TRUE(w.StartWriteJson(2));
    EXPECT_TRUE(w.StartWriteJson(1));
    EXPECT_TRUE(w.WriteKeyAndValue("name", "/a/b", true));
    EXPECT_TRUE(w.WriteKey("serviceId"));
    EXPECT_TRUE(w.WriteValue(uint16_t{57344}));
    EXPECT_TRUE(w.WriteKeyAndValue("instanceId", "666", true));
    EXPECT_TRUE(w.WriteKey("isMbuf"));
    EXPECT_TRUE(w.WriteValue(false));
    EXPECT_TRUE(w.WriteKey("publish"));
    EXPECT_TRUE(w.StartWriteJson(1));
    EXPECT_TRUE(w.EndObject());
    EXPECT_TRUE(w.WriteKey("transportPlugin"));
    EXPECT_TRUE(w.StartWriteJson(2));
    EXPECT_TRUE(w.WriteValue("SHM", true));
    EXPECT_TRUE(w.WriteValue(std::string("FSHM"), true));
    EXPECT_TRUE(w.EndArray());
    EXPECT_TRUE(w.EndObject());
    EXPECT_TRUE(w.EndArray());
    EXPECT_TRUE(w.EndObject());
    // Output is compact and keeps call order. The test passes no commas, so the writer must place
    // them itself, including after the empty object of "publish".
    const std::string expected =
        R"({"event":[{"name":"/a/b","serviceId":57344,"instanceId":"666","isMbuf":false,"publish":{},)"
        R"("transportPlugin":["SHM","FSHM"]}]})";
    EXPECT_EQ(w.GetString(), expected);
    Document d;
    ASSERT_TRUE(d.ParseStringToDocument(w.GetString()));
    EXPECT_EQ(d["event"][0]["serviceId"].GetUint(), 57344u);
}

// Every integer width is a number and a bool stays a bool; a string literal
// is a string, not a pointer taken for true.
TEST(JsonWriter, ValueOverloads) {
    JsonWriter w;
    w.StartWriteJson(2);
    // uint8_t is normally a character type, so this guards against 200 being written as a raw byte
    // instead of digits.
    EXPECT_TRUE(w.WriteValue(uint8_t{200}));
    EXPECT_TRUE(w.WriteValue(uint16_t{65535}));
    EXPECT_TRUE(w.WriteValue(uint32_t{4294967295u}));
    // A detour through double would round this to 18446744073709551616, one too high.
    EXPECT_TRUE(w.WriteValue(std::numeric_limits<uint64_t>::max()));
    EXPECT_TRUE(w.WriteValue(int16_t{-5}));
    EXPECT_TRUE(w.WriteValue(std::numeric_limits<int64_t>::min()));
    // A plain 0 is an int that also converts to bool, double or a null pointer, yet it must come
    // out as the digit 0.
    EXPECT_TRUE(w.WriteValue(0));
    EXPECT_TRUE(w.WriteValue(true));
    EXPECT_TRUE(w.WriteValue("lit"));
    // The expected text is 5.0, not 5, so a double stays recognisable as one.
    EXPECT_TRUE(w.WriteValue(5.0));
    EXPECT_TRUE(w.WriteValue(0.1));
    EXPECT_TRUE(w.WriteValue(1.5f));
    w.EndArray();
    EXPECT_EQ(
        w.GetString(),
        "[200,65535,4294967295,18446744073709551615,-5,-9223372036854775808,0,true,\"lit\",5.0,0.1,1.5]");
}

TEST(JsonWriter, StringsAreEscaped) {
    // The NUL is appended separately because building a string from a char pointer alone would
    // stop there.
    const std::string nasty =
        std::string("q\"b\\s/\n\r\t\b\f\x01\x1f\x7f", 14) + std::string(1, '\0') + "caf\xc3\xa9</script>";
    JsonWriter w;
    w.StartWriteJson(1);
    w.WriteKeyAndValue("k\"ey", nasty, true);
    w.WriteKey("list");
    w.StartWriteJson(2);
    w.WriteValue(nasty, true);
    w.EndArray();
    w.EndObject();
    const std::string escaped = R"(q\"b\\s/\n\r\t\b\f\u0001\u001F)"
                                "\x7f"
                                R"(\u0000)"
                                "caf\xc3\xa9</script>";
    EXPECT_EQ(w.GetString(), "{\"k\\\"ey\":\"" + escaped + "\",\"list\":[\"" + escaped + "\"]}");

    // Every byte value comes back unchanged through the parser.
    std::string all;
    for (int c = 0; c < 128; ++c) {
        // The first byte pushed is NUL, so the round trip fails if the key or value is cut at a
        // terminator.
        all.push_back(static_cast<char>(c));
    }
    JsonWriter w2;
    w2.StartWriteJson(1);
    w2.WriteKeyAndValue(all, all, true);
    w2.EndObject();
    Document d;
    ASSERT_TRUE(d.ParseStringToDocument(w2.GetString()));
    EXPECT_EQ(d[all].GetString(), all);
}

// Calls out of place write nothing, so the text stays well-formed.
TEST(JsonWriter, MisplacedCallsWriteNothing) {
    JsonWriter w;
    EXPECT_FALSE(w.WriteKey("k"));  // no object open
    EXPECT_FALSE(w.EndObject());
    EXPECT_FALSE(w.EndArray());
    EXPECT_FALSE(w.StartWriteJson(0));
    EXPECT_FALSE(w.StartWriteJson(3));
    EXPECT_EQ(w.GetString(), "");

    EXPECT_TRUE(w.StartWriteJson(1));
    EXPECT_FALSE(w.WriteValue(true));  // a key is due
    EXPECT_FALSE(w.WriteValue("v", true));
    // A nested container counts as a value, so it is refused while a key is due and accepted below
    // once "a" is written.
    EXPECT_FALSE(w.StartWriteJson(2));
    EXPECT_FALSE(w.EndArray());  // an object is open
    EXPECT_TRUE(w.WriteKey("a"));
    EXPECT_FALSE(w.WriteKey("b"));  // a value is due
    EXPECT_FALSE(w.WriteKeyAndValue("b", "v", true));
    EXPECT_FALSE(w.EndObject());  // the key has no value yet
    EXPECT_TRUE(w.StartWriteJson(2));
    EXPECT_FALSE(w.WriteKey("c"));  // keys do not go into arrays
    EXPECT_FALSE(w.WriteKeyAndValue("c", "v", true));
    EXPECT_FALSE(w.EndObject());
    EXPECT_TRUE(w.WriteValue(uint32_t{1}));
    EXPECT_TRUE(w.EndArray());
    EXPECT_TRUE(w.EndObject());
    EXPECT_FALSE(w.StartWriteJson(1));  // one root only
    EXPECT_FALSE(w.WriteValue(uint32_t{2}));
    EXPECT_EQ(w.GetString(), R"({"a":[1]})");
}

// Unlike a misplaced call, a non-finite number does write something: null goes out and the result
// is false. That null fills the value slot, so the next key is accepted and the document still
// closes and parses.
TEST(JsonWriter, NonFiniteDoublesBecomeNull) {
    JsonWriter w;
    w.StartWriteJson(1);
    w.WriteKey("nan");
    EXPECT_FALSE(w.WriteValue(std::nan("")));
    w.WriteKey("inf");
    EXPECT_FALSE(w.WriteValue(std::numeric_limits<double>::infinity()));
    w.WriteKey("list");
    w.StartWriteJson(2);
    EXPECT_FALSE(w.WriteValue(-std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(w.WriteValue(2.5));
    w.EndArray();
    EXPECT_TRUE(w.EndObject());
    EXPECT_EQ(w.GetString(), R"({"nan":null,"inf":null,"list":[null,2.5]})");
    Document d;
    EXPECT_TRUE(d.ParseStringToDocument(w.GetString()));
}

TEST(JsonWriter, MovedWriterKeepsItsText) {
    JsonWriter a;
    a.StartWriteJson(2);
    a.WriteValue(uint8_t{1});
    // The move happens with the array still open. The new writer must take over the nesting state
    // along with the text, or EndArray would be refused and the result would stay "[1".
    JsonWriter b(std::move(a));
    b.EndArray();
    EXPECT_EQ(b.GetString(), "[1]");
}
