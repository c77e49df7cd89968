/*
 * Builds one JSON text token by token in a RapidJSON buffer. Before each token, the write methods
 * check a stack of open containers to see whether it is allowed there, and a misplaced token
 * returns false without reaching the RapidJSON writer. A token that fits is passed on and the
 * stack is updated, so an object alternates between key and value. Containers are closed innermost
 * first, and the text can be read back at any point.
 */
#include "ara/vandu/common/jsonParser/json_writer.h"

#include <cmath>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace ara {
namespace vandu {
namespace common {
namespace jsonParser {

// The underlying writer only asserts on misuse; the frames here decide
// whether a token fits before it is handed over.
struct JsonWriter::Impl {
    struct Frame {
        bool isObject;
        bool keyWritten;  // objects: a key is waiting for its value
    };

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
    std::vector<Frame> frames;
    // Set once the outermost value is complete; from then on no further value fits, so a writer
    // yields a single root.
    bool rootDone = false;

    bool ValueFits() const {
        if (frames.empty()) {
            return !rootDone;
        }
        const Frame& top = frames.back();
        return !top.isObject || top.keyWritten;
    }
    bool KeyFits() const { return !frames.empty() && frames.back().isObject && !frames.back().keyWritten; }
    // Bookkeeping after a complete value.
    void ValueWritten() {
        // A closing container must pop its own frame first, so that this marks its parent. In
        // {"a":[]} the end of the array clears the object's waiting key "a".
        if (frames.empty()) {
            rootDone = true;
        } else if (frames.back().isObject) {
            frames.back().keyWritten = false;
        }
    }
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) {}
JsonWriter::~JsonWriter() = default;
// Moving leaves the source with a null impl_, which is why the methods test it first.
JsonWriter::JsonWriter(JsonWriter&&) noexcept = default;
JsonWriter& JsonWriter::operator=(JsonWriter&&) noexcept = default;

bool JsonWriter::StartWriteJson(int32_t type) {
    if (!impl_ || (type != kObject && type != kArray) || !impl_->ValueFits()) {
        return false;
    }
    if (type == kObject) {
        impl_->writer.StartObject();
    } else {
        impl_->writer.StartArray();
    }
    // The parent's keyWritten stays true while this container is open; the matching end call
    // clears it.
    impl_->frames.push_back(Impl::Frame{type == kObject, false});
    return true;
}

bool JsonWriter::EndObject() {
    // A key still waiting for its value blocks the close, so {"a"} cannot be produced.
    if (!impl_ || impl_->frames.empty() || !impl_->frames.back().isObject ||
        impl_->frames.back().keyWritten) {
        return false;
    }
    impl_->writer.EndObject();
    impl_->frames.pop_back();
    impl_->ValueWritten();
    return true;
}

bool JsonWriter::EndArray() {
    if (!impl_ || impl_->frames.empty() || impl_->frames.back().isObject) {
        return false;
    }
    impl_->writer.EndArray();
    impl_->frames.pop_back();
    impl_->ValueWritten();
    return true;
}

namespace {
// The underlying writer counts string bytes in 32 bits.
bool LengthFits(const std::string& s) {
    return s.size() <= 0xFFFFFFFFu;
}
}  // namespace

bool JsonWriter::WriteKey(const std::string& key) {
    if (!impl_ || !impl_->KeyFits() || !LengthFits(key)) {
        return false;
    }
    impl_->writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()), true);
    impl_->frames.back().keyWritten = true;
    return true;
}

bool JsonWriter::WriteKeyAndValue(const std::string& key, const std::string& value, bool copy) {
    // Both lengths are checked before the key goes out; otherwise an oversized value would leave a
    // key with no value.
    if (!impl_ || !impl_->KeyFits() || !LengthFits(key) || !LengthFits(value)) {
        return false;
    }
    return WriteKey(key) && WriteValue(value, copy);
}

bool JsonWriter::WriteValue(const std::string& value, bool /*copy*/) {
    if (!impl_ || !impl_->ValueFits() || !LengthFits(value)) {
        return false;
    }
    impl_->writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()), true);
    impl_->ValueWritten();
    return true;
}

// A null pointer is written as an empty string, not as null.
bool JsonWriter::WriteValue(const char* value, bool copy) {
    return WriteValue(std::string(value != nullptr ? value : ""), copy);
}

bool JsonWriter::WriteValue(bool value) {
    if (!impl_ || !impl_->ValueFits()) {
        return false;
    }
    impl_->writer.Bool(value);
    impl_->ValueWritten();
    return true;
}

bool JsonWriter::WriteValue(double value) {
    if (!impl_ || !impl_->ValueFits()) {
        return false;
    }
    // JSON has no NaN or infinity. Null takes the value's place, as in {"x":null}, so here false
    // does not mean that nothing was written.
    if (!std::isfinite(value)) {
        WriteNull();
        return false;
    }
    impl_->writer.Double(value);
    impl_->ValueWritten();
    return true;
}

bool JsonWriter::WriteNull() {
    if (!impl_ || !impl_->ValueFits()) {
        return false;
    }
    impl_->writer.Null();
    impl_->ValueWritten();
    return true;
}

bool JsonWriter::WriteInt64(int64_t value) {
    if (!impl_ || !impl_->ValueFits()) {
        return false;
    }
    impl_->writer.Int64(value);
    impl_->ValueWritten();
    return true;
}

bool JsonWriter::WriteUint64(uint64_t value) {
    if (!impl_ || !impl_->ValueFits()) {
        return false;
    }
    impl_->writer.Uint64(value);
    impl_->ValueWritten();
    return true;
}

// With containers still open this is the partial text: after only an object start it is "{".
std::string JsonWriter::GetString() const {
    if (!impl_) {
        return "";
    }
    return std::string(impl_->buffer.GetString(), impl_->buffer.GetSize());
}

}  // namespace jsonParser
}  // namespace common
}  // namespace vandu
}  // namespace ara
