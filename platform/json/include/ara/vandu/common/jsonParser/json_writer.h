#ifndef ARA_VANDU_COMMON_JSONPARSER_JSON_WRITER_H
#define ARA_VANDU_COMMON_JSONPARSER_JSON_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace ara {
namespace vandu {
namespace common {
namespace jsonParser {

// Compact JSON text, built one token at a time:
//
//   JsonWriter w;
//   w.StartWriteJson(1);                      // {
//   w.WriteKeyAndValue("name", text, true);   // "name":"..."
//   w.WriteKey("id");  w.WriteValue(id);      // "id":7
//   w.WriteKey("list"); w.StartWriteJson(2);  // "list":[
//   w.WriteValue(text, true);                 // "..."
//   w.EndArray(); w.EndObject();              // ]}
//   std::string json = w.GetString();
//
// Strings are always escaped (quote, backslash and control characters, RFC
// 8259); their bytes are otherwise written as they are. The last argument of
// the string writers is the copy flag of the underlying writer: the text is
// always copied, so it has no effect.
//
// Every call answers whether it wrote. A call that does not fit where the
// document stands (a key inside an array, a value where a key is due, an end
// that does not match, a second root) writes nothing and answers false, so
// the text never holds a broken token sequence. A non-finite double is
// written as null and answered false, so the member it belongs to stays
// well-formed.
class JsonWriter {
  public:
    static constexpr int32_t kObject = 1;
    static constexpr int32_t kArray = 2;

    JsonWriter();
    ~JsonWriter();
    JsonWriter(JsonWriter&&) noexcept;
    JsonWriter& operator=(JsonWriter&&) noexcept;
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // 1 opens an object, 2 an array; any other type writes nothing.
    bool StartWriteJson(int32_t type);
    bool EndObject();
    bool EndArray();

    bool WriteKey(const std::string& key);
    bool WriteKeyAndValue(const std::string& key, const std::string& value, bool copy = true);

    bool WriteValue(const std::string& value, bool copy = true);
    bool WriteValue(const char* value, bool copy = true);
    bool WriteValue(bool value);
    bool WriteValue(double value);
    bool WriteValue(float value) { return WriteValue(static_cast<double>(value)); }
    // Every integer type (u8 to u64, signed ones too) is written as a number,
    // never taken for a bool.
    template <typename T,
              std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value, int> = 0>
    bool WriteValue(T value) {
        if constexpr (std::is_signed<T>::value) {
            return WriteInt64(static_cast<int64_t>(value));
        } else {
            return WriteUint64(static_cast<uint64_t>(value));
        }
    }

    // The text written so far.
    std::string GetString() const;

  private:
    struct Impl;
    bool WriteNull();
    bool WriteInt64(int64_t value);
    bool WriteUint64(uint64_t value);
    std::unique_ptr<Impl> impl_;
};

}  // namespace jsonParser
}  // namespace common
}  // namespace vandu
}  // namespace ara

#endif
