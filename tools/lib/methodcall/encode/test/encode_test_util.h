/*
 * Builders for the JSON type definitions that the encoder tests put in their type map, plus
 * helpers that turn encoded output into comparable text and a fixture that captures the log. Each
 * builder returns the definition of one named type and refers to other types by name only, so a
 * test has to register these under the same names. Arguments are pasted into the JSON without
 * escaping, so a quote or backslash in one changes or breaks the definition.
 */
#ifndef TIX_TOOLS_METHODCALL_ENCODE_TEST_UTIL_H
#define TIX_TOOLS_METHODCALL_ENCODE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/tools/methodcall/tix_serializer.h"

namespace tix {
namespace tixmethodcall {
namespace test {

using Bytes = std::vector<std::uint8_t>;
using Defs = TixSerializer::DataTypeJsonMap;
using Config = TixSerializer::SerializeNodeConfig;
using Node = wardend::SerializationNode;
using Doc = ara::vandu::common::jsonParser::Document;

inline std::string Value(const std::string& name, const std::string& primitive) {
    return R"({"ShortName":")" + name + R"(","Type":"VALUE","Primitive":")" + primitive + R"("})";
}

inline std::string Vector(const std::string& name, const std::string& elem) {
    return R"({"ShortName":")" + name + R"(","Type":"VECTOR","template":")" + elem + R"("})";
}

// The length goes out as a JSON string, "3" and not 3, and may be any text, which lets a test pass
// "abc" to reach the length check.
inline std::string Array(const std::string& name, const std::string& elem, const std::string& length) {
    return R"({"ShortName":")" + name + R"(","Type":"ARRAY","template":")" + elem + R"(","length":")" +
           length + R"("})";
}

inline std::string Map(const std::string& name, const std::string& key, const std::string& value) {
    return R"({"ShortName":")" + name + R"(","Type":"ASSOCIATIVE_MAP","key":")" + key + R"(","value":")" +
           value + R"("})";
}

// Members as "name:type", or as a JSON object for members with extra keys.
inline std::string Struct(const std::string& name, const std::vector<std::string>& members) {
    std::string s = R"({"ShortName":")" + name + R"(","Type":"STRUCTURE","IsPlane":"false","Subelements":[)";
    for (std::size_t i = 0; i < members.size(); ++i) {
        s += i > 0 ? "," : "";
        const std::string& m = members[i];
        // A leading brace marks a ready-made JSON object, such as the result of Member, which is
        // copied as it stands.
        if (!m.empty() && m[0] == '{') {
            s += m;
        } else {
            // Splitting at the first colon keeps later ones in the type: "a:std::x" gives Name "a"
            // and Type "std::x". Without a colon, find returns npos and npos + 1 wraps to 0, so
            // the whole text becomes both name and type.
            const auto colon = m.find(':');
            s += R"({"Name":")" + m.substr(0, colon) + R"(","Type":")" + m.substr(colon + 1) + R"("})";
        }
    }
    return s + "]}";
}

// The extra argument is a raw fragment of one or more key-value pairs, for example "Padding":"2"
// with its quotes. It must not be empty, since the comma before it is written regardless.
inline std::string Member(const std::string& name, const std::string& type, const std::string& extra) {
    return R"({"Name":")" + name + R"(","Type":")" + type + R"(",)" + extra + "}";
}

inline std::string Variant(const std::string& name, const std::vector<std::string>& types) {
    std::string s = R"({"ShortName":")" + name + R"(","Type":"VARIANT","Subelements":[)";
    for (std::size_t i = 0; i < types.size(); ++i) {
        s += (i > 0 ? "," : "") + std::string(R"({"Type":")") + types[i] + R"("})";
    }
    return s + "]}";
}

inline std::string Enum(const std::string& name, const std::string& dataType) {
    return R"({"ShortName":")" + name + R"(","Type":"ENUMERATION","DataType":")" + dataType +
           R"(","value":[{"Label":"A","Value":"0"},{"Label":"B","Value":"1"}]})";
}

// The two targets are separate arguments so that a test can make them differ and see which one the
// encoder uses for what.
inline std::string TypeRef(const std::string& name, const std::string& typedefName,
                           const std::string& definition) {
    return R"({"ShortName":")" + name + R"(","Type":"TYPE_REFERENCE","Typedef":")" + typedefName +
           R"(","Definition":")" + definition + R"("})";
}

inline std::string FixedString(const std::string& name, const std::string& length) {
    return R"({"ShortName":")" + name + R"(","Type":"FIXED_STRING","length":")" + length + R"("})";
}

inline std::string Hex(const Bytes& bytes) {
    std::string s;
    // Room for two hex digits and the terminator; a byte is at most 255, which prints as ff.
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof(b), "%02x", bytes[i]);
        s += (i > 0 ? " " : "") + std::string(b);
    }
    return s;
}

inline Bytes Data(const BitBuffer& buffer) {
    return Bytes(buffer.data.begin(), buffer.data.end());
}

inline Doc Json(const std::string& text) {
    Doc d;
    // A failed expectation does not stop the test, so the document is returned even when the text
    // did not parse.
    EXPECT_TRUE(d.ParseStringToDocument(text)) << text;
    return d;
}

// A node configuration that carries the node's settings.
inline Config NodeConfig(const Node& node, bool isParentLastNode = false) {
    Config c;
    c.serializationNode = node;
    c.isValid = true;
    c.isParentLastNode = isParentLastNode;
    return c;
}

// Starts a log capture before each test. A derived fixture that overrides SetUp has to call this
// one, because Logged and AllLog dereference capture_.
class EncoderTest : public ::testing::Test {
  protected:
    void SetUp() override { capture_ = ara::vandu::common::log::LogManager::GetInstance().Capture(); }
    bool Logged(const std::string& fragment) const { return capture_->Contains(fragment); }
    std::string AllLog() const {
        std::string all;
        for (const auto& t : capture_->Texts()) {
            all += t + "\n";
        }
        return all;
    }
    std::shared_ptr<ara::vandu::common::log::CaptureSink> capture_;
};

}  // namespace test
}  // namespace tixmethodcall
}  // namespace tix

#endif
