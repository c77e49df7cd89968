#ifndef TIX_TOOLS_SERIALIZE_CONFIG_SERIALIZE_CONFIG_READER_H
#define TIX_TOOLS_SERIALIZE_CONFIG_SERIALIZE_CONFIG_READER_H

#include <cstddef>
#include <cstdint>

#include "tix/wardend/records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace tixbag {

// Reads a SOME/IP serialization-node tree from its packed bytes (the bytes after the
// format version of an event registration or a bag connection).
class TixSOMEIPConfigSerialize {
  public:
    bool GetSerializationNode(const std::uint8_t* data, std::uint64_t length, std::uint32_t version);
    wardend::SerializationNode GetConfigInfo() const { return node_; }

  private:
    bool DeSerializeSerializationNode(wardend::SerializationNode& node, std::uint32_t depth);
    bool DeSerializeApSomeipTransformationProps(wardend::ApSomeipTransformationProps& props);
    bool DeSerializeApSomeipTransformationPropsAppend(wardend::ApSomeipTransformationProps& props);
    bool DeSerializeMember(wardend::SerializationNode& node);
    bool DeSerializeVectorSerializationNode(wardend::SerializationNode& node, std::uint32_t depth);
    std::uint64_t Remaining() const { return offset_ >= buffLen_ ? 0 : buffLen_ - offset_; }

    wardend::SerializationNode node_;
    const std::uint8_t* data_{nullptr};
    std::uint64_t buffLen_{0};
    std::uint64_t offset_{0};
    std::uint32_t version_{0};
};

// Reads a PDU layout record (signal-based events) from its packed bytes.
class TixPduConfigInfoSerialize {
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
    std::uint64_t Remaining() const { return offset_ >= buffLen_ ? 0 : buffLen_ - offset_; }

    wardend::PduConfigInfo pduConfigInfo_;
    const std::uint8_t* data_{nullptr};
    std::uint64_t buffLen_{0};
    std::uint64_t offset_{0};
    std::uint32_t version_{0};
};

}  // namespace tixbag
}  // namespace tix

#endif
