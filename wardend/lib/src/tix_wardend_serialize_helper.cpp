/*
 * Converts serialisation configs into the byte form that is sent along with an event registration.
 * A SOME/IP config is first copied recursively into a SerializationNode tree by Convert, and a PDU
 * description is taken as it is; both then end in the shared Serialize template. Failures are
 * logged or simply passed over, and the byte-producing methods report them as an empty vector,
 * which callers have to treat as "no data".
 */
#include "tix/wardend/config/tix_wardend_serialize_helper.h"

#include "converter_log.h"
#include "tix/common/serialize/shm_serializer.h"

namespace tix {
namespace wardend {
namespace config {

namespace {
// Sizes have to stay below this bound; the bound itself is already refused.
constexpr std::uint64_t kSizeLimit = 0xFFFFFFFFULL;

// Works in two passes: ask the serialiser for the size, then allocate exactly that much and write
// into it. The size result has to be checked before GetSize is used for the allocation. The two
// texts let each caller tell its own log lines apart.
template <typename T>
std::vector<std::uint8_t> Serialize(const T& value, const char* sizeFailText, const char* failText) {
    const tix::common::ShmSerializeConfig shmConfig;
    const tix::common::ShmSerializer serializer(shmConfig);
    const auto size = serializer.GetSize(value);
    if (size.GetResult().HasError()) {
        ConverterLog()->Warn() << sizeFailText;
        return {};
    }
    if (static_cast<std::uint64_t>(size.GetSize()) >= kSizeLimit) {
        ConverterLog()->Warn() << failText;
        return {};
    }
    std::vector<std::uint8_t> bytes(size.GetSize());
    if (serializer.Serialize(value, bytes.data(), bytes.size()).HasError()) {
        ConverterLog()->Warn() << failText;
        return {};
    }
    return bytes;
}

// Copies the settings of one node and leaves its children to Convert. When the struct length field
// is suppressed, structLength becomes 0 while tlvLengthFieldSize still carries the configured
// size.
void FillProps(const tix::common::SomeipSerializeConfig& c, SerializationNode& node) {
    auto& p = node.transformationProps;
    p.alignment = c.GetAlignment();
    p.byteOrder = c.IsBigEndian() ? ByteOrder::BIG_ENDIAN_ORDER : ByteOrder::LITTLE_ENDIAN_ORDER;
    p.legacyStringSerialization = c.IsLegacyString();
    p.isDynamic = c.IsDynamicLengthField() ? WireType::DYNAMIC : WireType::STATIC;
    p.arrayLength = c.GetArrayLengthFieldSize();
    p.auxLength = c.GetMapLengthFieldSize();
    p.vectorAndMapLength = c.GetVectorLengthFieldSize();
    p.stringLength = c.GetStringLengthFieldSize();
    p.structLength = c.IsStructLengthFieldSuppressed() ? 0U : c.GetStructLengthFieldSize();
    p.unionLengthField = c.GetUnionLengthFieldSize();
    p.unionTypeSelectorLength = c.GetUnionTypeSelectorSize();
    p.stringEncoding = c.GetStringEncoding() != 0U ? StringEncoding::UTF16 : StringEncoding::UTF8;
    node.dataId = c.GetDataId();
    node.tlvLengthFieldSize = c.GetStructLengthFieldSize();
    node.isLastSerializeNode = c.IsLastSerializeNode();
}
}  // namespace

// Depth-first copy that returns false as soon as any branch is too deep. The root has depth 0, so
// kMaxDepth levels of children below it still convert and one more fails. On failure node may hold
// some children already, so the caller has to discard them.
bool TixWardendSerializeHelper::Convert(const tix::common::SomeipSerializeConfig& config,
                                        SerializationNode& node, std::size_t depth) {
    FillProps(config, node);
    node.isChildNodeEnableTlv = false;
    node.childNode.clear();
    const auto& children = config.GetChildren();
    if (children == nullptr) {
        return true;
    }
    // A node at the limit is accepted as long as it has no children. The check also ends the
    // recursion should a config tree refer back to itself.
    if (depth >= kMaxDepth && !children->empty()) {
        return false;
    }
    node.childNode.reserve(children->size());
    bool allTlv = true;
    for (const auto& child : *children) {
        SerializationNode converted;
        if (child != nullptr) {
            if (!Convert(*child, converted, depth + 1U)) {
                return false;
            }
            allTlv = allTlv && child->IsTlvEnabled();
        } else {
            // A null child still adds a default node below, which keeps the positions of its
            // siblings, and it counts as not TLV enabled.
            allTlv = false;
        }
        node.childNode.push_back(std::move(converted));
    }
    // True only if no child was null or without TLV. An existing but empty list also gives true,
    // whereas a null list returned earlier with false.
    node.isChildNodeEnableTlv = allTlv;
    return true;
}

// Tolerates excessive depth by keeping the root's own settings and dropping all children, unlike
// ChangeSomeipSerializeConfigToRawData, which gives up entirely.
SerializationNode TixWardendSerializeHelper::ChangeToWardendSerializeConfig(
    const tix::common::SomeipSerializeConfig& config) {
    SerializationNode node;
    if (!Convert(config, node, 0U)) {
        ConverterLog()->Warn() << "[ChangeToWardendSerializeConfig][Serialize config is deeper than "
                               << kMaxDepth << " levels, children dropped]";
        node.childNode.clear();
        node.isChildNodeEnableTlv = false;
    }
    return node;
}

std::vector<std::uint8_t> TixWardendSerializeHelper::ChangeSomeipSerializeConfigToRawData(
    const std::shared_ptr<tix::common::SerializeConfig>& config, bool rootIsConfig) {
    if (config == nullptr || config->GetKind() != tix::common::SerializationKind::kSomeip) {
        return {};
    }
    const auto* view = dynamic_cast<const tix::common::SomeipSerializeConfig*>(config.get());
    if (view == nullptr || view->IsNotConfigured()) {
        return {};
    }
    const auto& someip = *view;
    SerializationNode root;
    SerializationNode converted;
    if (!Convert(someip, converted, 0U)) {
        ConverterLog()->Warn() << "[ChangeToWardendSerializeConfig][Serialize config is deeper than "
                               << kMaxDepth << " levels]";
        return {};
    }
    // The choice matters for a config without children: as the root itself it is rejected by
    // DoConfigSerialize, while wrapped as the only child of an empty root it is still serialised.
    if (rootIsConfig) {
        root = std::move(converted);
    } else {
        root.childNode.push_back(std::move(converted));
    }
    return DoConfigSerialize(root);
}

std::vector<std::uint8_t> TixWardendSerializeHelper::DoConfigSerialize(const SerializationNode& root) {
    if (root.childNode.empty()) {
        return {};
    }
    return Serialize(root, "[DoConfigSerialize][Do config serialize wardendRootNode GetResult() failed]",
                     "Do someip configserialize failed");
}

std::vector<std::uint8_t> TixWardendSerializeHelper::ChangeS2SSerializeConfigToRawData(
    const PduConfigInfo& pdu) {
    return DoConfigSerialize(pdu);
}

// Has no check for an empty list, so a PDU without signals is serialised too.
std::vector<std::uint8_t> TixWardendSerializeHelper::DoConfigSerialize(const PduConfigInfo& pdu) {
    return Serialize(pdu, "[DoConfigSerialize][Do config serialize pduConfig GetResult() failed]",
                     "Do S2S configserialize failed");
}

}  // namespace config
}  // namespace wardend
}  // namespace tix
