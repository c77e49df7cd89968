/*
 * Builds type definitions as JSON text and serves them to a TixDeserializer in tests. A test fills
 * TypeSet::texts with the output of the builder functions, keyed by type name, and hands the
 * callback from Query() to the decoder, which pulls the definitions through it. The builders
 * splice their arguments in unescaped, so a quote or backslash in an argument ends up in the JSON
 * as it stands. DecoderTest clears the process-wide tables before each test, so definitions cached
 * by one test do not answer lookups in the next.
 */
#ifndef TIX_TOOLS_DATATYPE_TEST_TEST_TYPES_H
#define TIX_TOOLS_DATATYPE_TEST_TEST_TYPES_H

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/tools/datatype/tix_deserializer.h"

namespace tix {
namespace test {

using Bytes = std::vector<std::uint8_t>;

// Definitions handed out by a query callback that counts its calls.
struct TypeSet {
    std::map<std::string, std::string> texts;
    // Shared with the callbacks from Query(), so calls made inside a decoder show up here; a
    // copied TypeSet counts into the same counter.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    TixDeserializer::QueryFunction Query() const {
        // The callback owns a snapshot: texts added after Query() do not reach it, and it may
        // outlive this set.
        auto copy = texts;
        auto counter = calls;
        return [copy, counter](TixDeserializer::DefinitionTable& table) {
            ++*counter;
            for (const auto& kv : copy) {
                table.emplace(kv.first, kv.second);
            }
            // Reports success even for an empty set, so an unknown name is a missing definition
            // and not a failed query.
            return true;
        };
    }
};

inline std::string Value(const std::string& name, const std::string& primitive) {
    return R"({"ShortName":")" + name + R"(","Type":"VALUE","Primitive":")" + primitive + R"("})";
}

inline std::string Vector(const std::string& name, const std::string& elem) {
    return R"({"ShortName":")" + name + R"(","Type":"VECTOR","template":")" + elem + R"("})";
}

// The length is written as a JSON string because the parser refuses a bare number there.
inline std::string Array(const std::string& name, const std::string& elem, const std::string& length) {
    return R"({"ShortName":")" + name + R"(","Type":"ARRAY","template":")" + elem + R"(","length":")" +
           length + R"("})";
}

inline std::string Map(const std::string& name, const std::string& key, const std::string& value) {
    return R"({"ShortName":")" + name + R"(","Type":"ASSOCIATIVE_MAP","key":")" + key + R"(","value":")" +
           value + R"("})";
}

// Members as "name:type" or with extra keys already in JSON form.
inline std::string Struct(const std::string& name, const std::vector<std::string>& members,
                          const std::string& isPlane = "false") {
    std::string s =
        R"({"ShortName":")" + name + R"(","Type":"STRUCTURE","IsPlane":")" + isPlane + R"(","Subelements":[)";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            s += ",";
        }
        const std::string& m = members[i];
        // A member that starts with a brace is copied verbatim, which lets a test add further
        // keys.
        if (!m.empty() && m[0] == '{') {
            s += m;
        } else {
            // Splits at the first colon only, so "a:std::string" gives the name a and the type
            // std::string.
            auto colon = m.find(':');
            s += R"({"Name":")" + m.substr(0, colon) + R"(","Type":")" + m.substr(colon + 1) + R"("})";
        }
    }
    return s + "]}";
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

// Typedef and Definition are set separately, so a test can tell which of the two a lookup follows.
inline std::string TypeRef(const std::string& name, const std::string& typedefName,
                           const std::string& definition) {
    return R"({"ShortName":")" + name + R"(","Type":"TYPE_REFERENCE","Typedef":")" + typedefName +
           R"(","Definition":")" + definition + R"("})";
}

inline std::string FixedString(const std::string& name, const std::string& length) {
    return R"({"ShortName":")" + name + R"(","Type":"FIXED_STRING","length":")" + length + R"("})";
}

// Resets the process-wide definition tables and captures the log.
class DecoderTest : public ::testing::Test {
  protected:
    // A derived fixture that overrides this must call it first; until then capture_ is null and
    // Logged() would dereference it.
    void SetUp() override {
        TixDeserializer::ClearProcessTablesForTest();
        capture_ = ara::vandu::common::log::LogManager::GetInstance().Capture();
    }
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
}  // namespace tix

#endif
