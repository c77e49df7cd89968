#ifndef TIX_WARDEND_CONFIG_TIX_WARDEND_SERIALIZE_HELPER_H
#define TIX_WARDEND_CONFIG_TIX_WARDEND_SERIALIZE_HELPER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "tix/common/serialize/serialize_config.h"
#include "tix/wardend/common_records.h"
#include "tix/wardend/serialization_node.h"

namespace tix {
namespace wardend {
namespace config {

// Writes the runtime's serialization configuration as self-contained bytes:
// a SerializationNode tree (SOME/IP) or one PduConfigInfo (signal-based), in
// the plain little-endian layout. Every failure gives empty bytes.
class TixWardendSerializeHelper {
  public:
    // Deepest configuration tree converted (levels below the root).
    static constexpr std::size_t kMaxDepth = 64U;

    static std::vector<std::uint8_t> ChangeSomeipSerializeConfigToRawData(
        const std::shared_ptr<tix::common::SerializeConfig>& config, bool rootIsConfig);
    static SerializationNode ChangeToWardendSerializeConfig(const tix::common::SomeipSerializeConfig& config);
    static std::vector<std::uint8_t> DoConfigSerialize(const SerializationNode& root);
    static std::vector<std::uint8_t> ChangeS2SSerializeConfigToRawData(const PduConfigInfo& pdu);
    static std::vector<std::uint8_t> DoConfigSerialize(const PduConfigInfo& pdu);

  private:
    static bool Convert(const tix::common::SomeipSerializeConfig& config, SerializationNode& node,
                        std::size_t depth);
};

}  // namespace config
}  // namespace wardend
}  // namespace tix

#endif
