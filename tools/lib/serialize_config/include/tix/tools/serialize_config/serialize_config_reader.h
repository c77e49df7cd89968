#ifndef TIX_TOOLS_SERIALIZE_CONFIG_SERIALIZE_CONFIG_READER_H
#define TIX_TOOLS_SERIALIZE_CONFIG_SERIALIZE_CONFIG_READER_H

#include <cstddef>
#include <cstdint>

#include "tix/wardend/records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace tixbag {

// The packed bytes one reader walks, its read position and the format
// version its caller gave.
class PackedConfigBytes {
  protected:
    // False for no bytes; otherwise keeps them and reads from offset 0.
    bool Start(const std::uint8_t* data, std::uint64_t length, std::uint32_t version);
    std::uint64_t Remaining() const { return offset_ >= buffLen_ ? 0 : buffLen_ - offset_; }

    const std::uint8_t* data_{nullptr};
    std::uint64_t buffLen_{0};
    std::uint64_t offset_{0};
    std::uint32_t version_{0};
};

// Reads a SOME/IP serialization-node tree from its packed bytes (the bytes after the
// format version of an event registration or a bag connection).
class TixSOMEIPConfigSerialize : private PackedConfigBytes {
  public:
    bool GetSerializationNode(const std::uint8_t* data, std::uint64_t length, std::uint32_t version);
    wardend::SerializationNode GetConfigInfo() const { return node_; }

  private:
    bool DeSerializeSerializationNode(wardend::SerializationNode& node, std::uint32_t depth);
    bool DeSerializeApSomeipTransformationProps(wardend::ApSomeipTransformationProps& props);
    bool DeSerializeApSomeipTransformationPropsAppend(wardend::ApSomeipTransformationProps& props);
    bool DeSerializeMember(wardend::SerializationNode& node);
    bool DeSerializeVectorSerializationNode(wardend::SerializationNode& node, std::uint32_t depth);

    wardend::SerializationNode node_;
};

// Reads a PDU layout record (signal-based events) from its packed bytes.
class TixPduConfigInfoSerialize : private PackedConfigBytes {
  public:
    bool GetPduConfigInfo(const std::uint8_t* data, std::uint64_t length, std::uint32_t version);
    wardend::PduConfigInfo GetConfigInfo() const { return pduConfigInfo_; }

  private:
    bool DeSerializePduConfig();
    bool DeSerializeMember();
    bool DeSerializeIsignalInfoVector();
    bool DeSerializeIsignalInfo(wardend::IsignalInfo& signal);
    bool DeserializeSignalNameAndType(wardend::IsignalInfo& signal);
    bool DeSerializeIsignalMember(wardend::IsignalInfo& signal);
    bool ReadString(ara::core::String& out);
    bool ReadNumber(std::uint64_t& out);

    wardend::PduConfigInfo pduConfigInfo_;
};

}  // namespace tixbag
}  // namespace tix

#endif
