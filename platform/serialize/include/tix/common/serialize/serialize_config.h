#ifndef TIX_COMMON_SERIALIZE_SERIALIZE_CONFIG_H
#define TIX_COMMON_SERIALIZE_SERIALIZE_CONFIG_H

// Serialization configurations: the settings a serializer flavour works with.
// The runtime hands them around as std::shared_ptr<SerializeConfig>; readers
// test GetSerializationKind() and cast to the flavour's class.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tix {
namespace common {

// Serialization kind byte of a configuration.
enum class SerializationKind : uint8_t {
    kShm = 0,     // plain shared-memory layout
    kSomeip = 1,  // SOME/IP transformation
    kSignal = 2,  // signal-based PDU
};

class SerializeConfig {
  public:
    virtual ~SerializeConfig() = default;

    SerializationKind GetKind() const { return kind_; }
    // The kind as its byte: 1 SOME/IP, 2 signal-based, 0 plain.
    uint8_t GetSerializationKind() const { return static_cast<uint8_t>(kind_); }

    // Type flag of the configuration: set when the payload type is the
    // middleware's own (CM) type rather than a ROS-style one.
    bool GetTypeFlag() const { return typeFlag_; }
    void SetTypeFlag(bool flag) { typeFlag_ = flag; }

  protected:
    explicit SerializeConfig(SerializationKind kind) : kind_(kind) {}
    SerializeConfig(const SerializeConfig&) = default;
    SerializeConfig& operator=(const SerializeConfig&) = default;

  private:
    SerializationKind kind_;
    bool typeFlag_ = false;
};

// Plain shared-memory layout: little-endian scalars, u32 counts, no padding.
class ShmSerializeConfig : public SerializeConfig {
  public:
    ShmSerializeConfig() : SerializeConfig(SerializationKind::kShm) {}

    // Structure-serialization policy flag; carried, no effect on the layout.
    bool GetStructPolicy() const { return structPolicy_; }
    void SetStructPolicy(bool flag) { structPolicy_ = flag; }

  private:
    bool structPolicy_ = false;
};

class SomeipSerializeConfig;
using SomeipSerializeConfigList = std::vector<std::shared_ptr<SomeipSerializeConfig>>;

// SOME/IP transformation settings of one type level. Defaults: alignment 1,
// big-endian, strings with BOM in UTF-8, no dynamic length fields, length-field
// sizes array 0, map 4, vector 4, string 4, struct 0, union 4, selector 4,
// data id 0xFFFF (no TLV), TLV off, no child list.
class SomeipSerializeConfig : public SerializeConfig {
  public:
    static constexpr uint16_t kNoDataId = 0xFFFF;

    SomeipSerializeConfig() : SerializeConfig(SerializationKind::kSomeip) {}

    uint8_t GetAlignment() const { return alignment_; }
    void SetAlignment(uint8_t v) { alignment_ = v; }

    // One byte-order setting, seen from both sides.
    bool IsBigEndian() const { return bigEndian_; }
    void SetBigEndian(bool v) { bigEndian_ = v; }
    bool IsLittleEndian() const { return !bigEndian_; }
    void SetLittleEndian(bool v) { bigEndian_ = !v; }

    // Legacy strings carry no byte-order mark (the terminator stays).
    bool IsLegacyString() const { return legacyString_; }
    void SetLegacyString(bool v) { legacyString_ = v; }

    // With TLV active: string length fields sized from the length (1 if < 256,
    // 2 if < 65536, else 4).
    bool IsDynamicLengthField() const { return dynamicLengthField_; }
    void SetDynamicLengthField(bool v) { dynamicLengthField_ = v; }

    uint8_t GetArrayLengthFieldSize() const { return arrayLengthFieldSize_; }
    void SetArrayLengthFieldSize(uint8_t v) { arrayLengthFieldSize_ = v; }
    // The setting between the array and the vector ones (byte 5 of a
    // serialization node); used for maps.
    uint8_t GetMapLengthFieldSize() const { return mapLengthFieldSize_; }
    void SetMapLengthFieldSize(uint8_t v) { mapLengthFieldSize_ = v; }
    uint8_t GetVectorLengthFieldSize() const { return vectorLengthFieldSize_; }
    void SetVectorLengthFieldSize(uint8_t v) { vectorLengthFieldSize_ = v; }
    uint8_t GetStringLengthFieldSize() const { return stringLengthFieldSize_; }
    void SetStringLengthFieldSize(uint8_t v) { stringLengthFieldSize_ = v; }
    uint8_t GetStructLengthFieldSize() const { return structLengthFieldSize_; }
    void SetStructLengthFieldSize(uint8_t v) { structLengthFieldSize_ = v; }
    // Set: structures are written without their length field.
    bool IsStructLengthFieldSuppressed() const { return structLengthFieldSuppressed_; }
    void SetStructLengthFieldSuppressed(bool v) { structLengthFieldSuppressed_ = v; }
    uint8_t GetUnionLengthFieldSize() const { return unionLengthFieldSize_; }
    void SetUnionLengthFieldSize(uint8_t v) { unionLengthFieldSize_ = v; }
    uint8_t GetUnionTypeSelectorSize() const { return unionTypeSelectorSize_; }
    void SetUnionTypeSelectorSize(uint8_t v) { unionTypeSelectorSize_ = v; }

    // String encoding byte: 0 UTF-8, any other value UTF-16 (in the
    // configured byte order).
    uint8_t GetStringEncoding() const { return stringEncoding_; }
    void SetStringEncoding(uint8_t v) { stringEncoding_ = v; }
    bool IsUtf16() const { return stringEncoding_ != 0; }
    void SetUtf16(bool v) { stringEncoding_ = v ? 1 : 0; }

    // TLV data id; kNoDataId = the member carries no tag.
    uint16_t GetDataId() const { return dataId_; }
    void SetDataId(uint16_t v) { dataId_ = v; }
    bool IsTlvEnabled() const { return tlvEnabled_; }
    void SetTlvEnabled(bool v) { tlvEnabled_ = v; }
    // TLV rules apply when TLV is switched on or a data id is set.
    bool IsTlvActive() const { return tlvEnabled_ || dataId_ != kNoDataId; }

    bool IsLastSerializeNode() const { return lastSerializeNode_; }
    void SetLastSerializeNode(bool v) { lastSerializeNode_ = v; }

    // Set when the runtime holds no SOME/IP settings for the type.
    bool IsNotConfigured() const { return notConfigured_; }
    void SetNotConfigured(bool v) { notConfigured_ = v; }

    // A flag of the runtime's configuration without effect on the bytes here.
    bool GetReservedFlag() const { return reservedFlag_; }
    void SetReservedFlag(bool v) { reservedFlag_ = v; }

    // Configurations of the members / element / key and value; null = no
    // child list at all (distinct from an empty list). Copies share the list.
    const std::shared_ptr<SomeipSerializeConfigList>& GetChildren() const { return children_; }
    void SetChildren(std::shared_ptr<SomeipSerializeConfigList> children) { children_ = std::move(children); }

  private:
    uint16_t dataId_ = kNoDataId;
    uint8_t alignment_ = 1;
    uint8_t arrayLengthFieldSize_ = 0;
    uint8_t mapLengthFieldSize_ = 4;
    uint8_t vectorLengthFieldSize_ = 4;
    uint8_t stringLengthFieldSize_ = 4;
    uint8_t structLengthFieldSize_ = 0;
    uint8_t unionLengthFieldSize_ = 4;
    uint8_t unionTypeSelectorSize_ = 4;
    uint8_t stringEncoding_ = 0;
    bool bigEndian_ = true;
    bool legacyString_ = false;
    bool dynamicLengthField_ = false;
    bool structLengthFieldSuppressed_ = false;
    bool tlvEnabled_ = false;
    bool lastSerializeNode_ = false;
    bool notConfigured_ = false;
    bool reservedFlag_ = false;
    std::shared_ptr<SomeipSerializeConfigList> children_;
};

// One signal of a PDU.
struct SignalInfo {
    std::string name;
    bool isArray = false;   // bytes (string, vector of u8) instead of a value
    bool flag = false;      // dynamic: an array signal runs to the end of the PDU
    uint64_t startBit = 0;  // see SignalSerializer for the bit numbering
    uint64_t bitLength = 0;
    // 0 most significant byte first, 1 most significant byte last, 2 opaque
    // (numbered like 1); any other value is taken as 0.
    uint8_t byteOrder = 0;
};

// Signal-based layout: the PDU's name, length in bytes, a flag and its signals.
class SignalSerializeConfig : public SerializeConfig {
  public:
    SignalSerializeConfig() : SerializeConfig(SerializationKind::kSignal) {}

    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    uint64_t GetLength() const { return length_; }
    void SetLength(uint64_t bytes) { length_ = bytes; }
    bool GetFlag() const { return flag_; }
    void SetFlag(bool v) { flag_ = v; }

    size_t GetSignalCount() const { return signals_.size(); }
    // nullptr when index >= GetSignalCount().
    const SignalInfo* GetSignal(size_t index) const {
        return index < signals_.size() ? &signals_[index] : nullptr;
    }
    const std::vector<SignalInfo>& GetSignals() const { return signals_; }
    void AddSignal(SignalInfo signal) { signals_.push_back(std::move(signal)); }
    void SetSignals(std::vector<SignalInfo> signals) { signals_ = std::move(signals); }

  private:
    std::string name_;
    uint64_t length_ = 0;
    bool flag_ = false;
    std::vector<SignalInfo> signals_;
};

}  // namespace common
}  // namespace tix

#endif
