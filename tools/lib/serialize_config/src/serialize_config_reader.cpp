/*
 * Decodes two packed formats, a recursive serialization-node tree and a flat PDU record with a
 * list of signals. Both readers share a base that holds the byte pointer, length, offset and
 * version, and each read step checks the remaining bytes before it advances the offset. Fields
 * have no tags, so the order of the calls is the format itself, and the version decides which
 * fields exist or how wide they are. A false result from any step ends the whole read, and the
 * record may then be partly filled, so it should be fetched only after success.
 */
#include "tix/tools/serialize_config/serialize_config_reader.h"

#include <cstring>

#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

// Deepest node tree that is followed.
constexpr std::uint32_t kMaxNodeDepth = 64;
// Smallest packed node: eleven property bytes, the member fields and the child count.
constexpr std::uint64_t kMinNodeBytes = 20;

// Bytes are combined by value, so neither host byte order nor alignment matters: 34 12 read as 16
// bits gives 0x1234. The caller checks that sizeof(T) bytes remain.
template <typename T>
T ReadLe(const std::uint8_t* p) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
    }
    return value;
}

}  // namespace

bool PackedConfigBytes::Start(const std::uint8_t* data, std::uint64_t length, std::uint32_t version) {
    TixLog::InitLog();
    if (data == nullptr || length == 0) {
        return false;
    }
    // Only the pointer is kept, so the buffer must stay alive until the read that called Start has
    // finished.
    data_ = data;
    buffLen_ = length;
    offset_ = 0;
    version_ = version;
    return true;
}

bool TixSOMEIPConfigSerialize::GetSerializationNode(const std::uint8_t* data, std::uint64_t length,
                                                    std::uint32_t version) {
    if (!Start(data, length, version)) {
        return false;
    }
    TixLog::Verbose() << "[TixSOMEIPConfigSerialize][buffLen=" << length << "]";
    // Resetting the tree lets one reader object be used again without children from an earlier
    // read piling up.
    node_ = wardend::SerializationNode();
    if (!DeSerializeSerializationNode(node_, 0)) {
        return false;
    }
    // The steps check the remaining size themselves, so this is a last check on the offset. Bytes
    // left over after the tree are accepted.
    if (offset_ > buffLen_) {
        TixLog::Error() << "[TixSOMEIPConfigSerialize][offset is out of range][offset_=" << offset_ << "]";
        return false;
    }
    return true;
}

// A node is stored as its properties, its member fields, its child count and then its children,
// each child complete with its own descendants before the next one begins. The same offset runs
// through the whole recursion.
bool TixSOMEIPConfigSerialize::DeSerializeSerializationNode(wardend::SerializationNode& node,
                                                            std::uint32_t depth) {
    if (!DeSerializeApSomeipTransformationProps(node.transformationProps)) {
        return false;
    }
    TixLog::Verbose() << "[TixSOMEIPConfigSerialize][offset_=" << offset_ << "]";
    if (!DeSerializeMember(node)) {
        TixLog::Error() << "[TixSOMEIPConfigSerialize][DeSerializeMember failed!]";
        return false;
    }
    TixLog::Verbose() << "[TixSOMEIPConfigSerialize][offset_=" << offset_ << "]";
    if (!DeSerializeVectorSerializationNode(node, depth)) {
        TixLog::Error() << "[TixSOMEIPConfigSerialize][DeSerializeVectorSerializationNode failed!]";
        return false;
    }
    TixLog::Verbose() << "[TixSOMEIPConfigSerialize][offset_=" << offset_ << "]";
    return true;
}

bool TixSOMEIPConfigSerialize::DeSerializeApSomeipTransformationProps(
    wardend::ApSomeipTransformationProps& props) {
    if (Remaining() < 6) {
        TixLog::Error() << "[TixSOMEIPConfigSerialize][DeSerializeApSomeipTransformationProps failed!]";
        return false;
    }
    const std::uint8_t* p = data_ + offset_;
    props.alignment = p[0];
    props.byteOrder = static_cast<wardend::ByteOrder>(p[1]);
    props.legacyStringSerialization = p[2] != 0;
    props.isDynamic = static_cast<wardend::WireType>(p[3]);
    props.arrayLength = p[4];
    props.auxLength = p[5];
    // The append step reads from the offset, so it has to move past these six bytes first.
    offset_ += 6;
    if (!DeSerializeApSomeipTransformationPropsAppend(props)) {
        TixLog::Error() << "[TixSOMEIPConfigSerialize][DeSerializeApSomeipTransformationPropsAppend failed]";
        TixLog::Error() << "[TixSOMEIPConfigSerialize][DeSerializeApSomeipTransformationProps failed!]";
        return false;
    }
    return true;
}

bool TixSOMEIPConfigSerialize::DeSerializeApSomeipTransformationPropsAppend(
    wardend::ApSomeipTransformationProps& props) {
    // The string encoding byte exists from version 2 on; below that the field keeps the value it
    // had in props. The version applies to the whole tree, so a node has 11 property bytes below
    // version 2 and 12 from there on.
    const std::uint64_t need = version_ >= 2 ? 6 : 5;
    if (Remaining() < need) {
        return false;
    }
    const std::uint8_t* p = data_ + offset_;
    props.vectorAndMapLength = p[0];
    props.stringLength = p[1];
    props.structLength = p[2];
    props.unionLengthField = p[3];
    props.unionTypeSelectorLength = p[4];
    if (version_ >= 2) {
        props.stringEncoding = static_cast<wardend::StringEncoding>(p[5]);
    }
    offset_ += need;
    return true;
}

bool TixSOMEIPConfigSerialize::DeSerializeMember(wardend::SerializationNode& node) {
    // The member fields take 5 bytes; the child count (4) follows them.
    if (Remaining() < 8) {
        return false;
    }
    const std::uint8_t* p = data_ + offset_;
    // The dataId is stored little-endian whatever byteOrder the node's properties name, because
    // that setting is data for the caller and does not steer this reader.
    node.dataId = ReadLe<std::uint16_t>(p);
    node.tlvLengthFieldSize = p[2];
    node.isChildNodeEnableTlv = p[3] != 0;
    node.isLastSerializeNode = p[4] != 0;
    // Only the five member bytes are consumed, which leaves the offset at the child count for the
    // next step.
    offset_ += 5;
    return true;
}

bool TixSOMEIPConfigSerialize::DeSerializeVectorSerializationNode(wardend::SerializationNode& node,
                                                                  std::uint32_t depth) {
    if (Remaining() < 4) {
        return false;
    }
    const std::uint32_t count = ReadLe<std::uint32_t>(data_ + offset_);
    offset_ += 4;
    TixLog::Verbose() << "[DeSerializeVectorSerializationNode][size=" << count << "]";
    // A leaf returns before the depth test, so a node at the deepest level is accepted as long as
    // it has no children.
    if (count == 0) {
        return true;
    }
    // Each child takes at least a packed node; a deeper tree than the bound is refused.
    if (depth + 1 >= kMaxNodeDepth || count > Remaining() / kMinNodeBytes) {
        return false;
    }
    node.childNode.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The child is filled on its own and joins the parent only when its whole subtree has been
        // read.
        wardend::SerializationNode child;
        if (!DeSerializeSerializationNode(child, depth + 1)) {
            return false;
        }
        node.childNode.push_back(std::move(child));
        TixLog::Verbose() << "[DeSerializeVectorSerializationNode][offset=" << offset_ << "]";
    }
    return true;
}

bool TixPduConfigInfoSerialize::GetPduConfigInfo(const std::uint8_t* data, std::uint64_t length,
                                                 std::uint32_t version) {
    if (!Start(data, length, version)) {
        return false;
    }
    pduConfigInfo_ = wardend::PduConfigInfo();
    return DeSerializePduConfig();
}

bool TixPduConfigInfoSerialize::DeSerializePduConfig() {
    if (!DeSerializeMember()) {
        TixLog::Error() << "[TixPduConfigInfoSerialize][DeSerializeMember failed!]";
        return false;
    }
    if (!DeSerializeIsignalInfoVector()) {
        TixLog::Error() << "[TixPduConfigInfoSerialize][DeSerializeIsignalInfoVector failed!]";
        return false;
    }
    return true;
}

// A text is a 32-bit little-endian length followed by that many bytes, with no terminator
// expected. Bytes 03 00 00 00 61 62 63 give "abc" and move the offset by 7; an empty text takes 4.
bool TixPduConfigInfoSerialize::ReadString(ara::core::String& out) {
    if (Remaining() < 4) {
        return false;
    }
    const std::uint32_t n = ReadLe<std::uint32_t>(data_ + offset_);
    offset_ += 4;
    if (Remaining() < n) {
        return false;
    }
    // Passing the length keeps zero bytes inside the text, where a plain C string assignment would
    // stop at the first one.
    out.assign(reinterpret_cast<const char*>(data_ + offset_), n);
    offset_ += n;
    return true;
}

// A 16-bit number below version 2, a 64-bit one from version 2.
bool TixPduConfigInfoSerialize::ReadNumber(std::uint64_t& out) {
    const std::uint64_t width = version_ < 2 ? 2 : 8;
    if (Remaining() < width) {
        return false;
    }
    out = width == 2 ? ReadLe<std::uint16_t>(data_ + offset_) : ReadLe<std::uint64_t>(data_ + offset_);
    offset_ += width;
    return true;
}

bool TixPduConfigInfoSerialize::DeSerializeMember() {
    if (!ReadString(pduConfigInfo_.pduName)) {
        return false;
    }
    const std::uint64_t width = version_ < 2 ? 2 : 8;
    // One test covers the number and the flag byte after it, which is why the result of ReadNumber
    // can be ignored and the flag read without another check.
    if (Remaining() < width + 1) {
        return false;
    }
    (void)ReadNumber(pduConfigInfo_.pduLength);
    pduConfigInfo_.pduFlag = data_[offset_] != 0;
    offset_ += 1;
    // Versions below 3 end the member fields at the flag, and the two fields here keep their
    // defaults. Reading them anyway would consume the start of the signal count.
    if (version_ >= 3) {
        if (Remaining() < 3) {
            return false;
        }
        pduConfigInfo_.truncationEnabled = data_[offset_] != 0;
        // The deviation is signed: bytes FE FF are read as 0xFFFE and become -2.
        pduConfigInfo_.lengthDeviation =
            static_cast<std::int16_t>(ReadLe<std::uint16_t>(data_ + offset_ + 1));
        offset_ += 3;
    }
    TixLog::Verbose() << "[DeSerializeMember][offset_=" << offset_ << "]";
    return true;
}

bool TixPduConfigInfoSerialize::DeSerializeIsignalInfoVector() {
    if (Remaining() < 4) {
        return false;
    }
    const std::uint32_t count = ReadLe<std::uint32_t>(data_ + offset_);
    offset_ += 4;
    TixLog::Verbose() << "[DeSerializeIsignalInfoVector][size=" << count << "]";
    // Smallest signal: three empty texts, the flag and the two numbers.
    const std::uint64_t minSignal = 4 + 4 + 1 + 4 + (version_ < 2 ? 4 : 16);
    // The smallest signal takes 17 bytes below version 2 and 29 from there on, so 60 remaining
    // bytes allow at most 3 or 2 signals. The test also bounds the reserve below.
    if (count > Remaining() / minSignal) {
        return false;
    }
    pduConfigInfo_.isignals.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        TixLog::Verbose() << "[DeSerializeIsignalInfoVector][pos=" << i << ","
                          << "offset_=" << offset_ << "]";
        wardend::IsignalInfo signal;
        if (!DeSerializeIsignalInfo(signal)) {
            return false;
        }
        pduConfigInfo_.isignals.push_back(std::move(signal));
    }
    TixLog::Verbose() << "[DeSerializeIsignalInfoVector][offset_=" << offset_ << "]";
    return true;
}

bool TixPduConfigInfoSerialize::DeSerializeIsignalInfo(wardend::IsignalInfo& signal) {
    // The && chain fixes the reading order and stops at the first failure. The byte order is
    // stored as text after the numbers, unlike the single byte used in the node tree.
    return DeserializeSignalNameAndType(signal) && DeSerializeIsignalMember(signal) &&
           ReadString(signal.byteOrder);
}

bool TixPduConfigInfoSerialize::DeserializeSignalNameAndType(wardend::IsignalInfo& signal) {
    return ReadString(signal.signalName) && ReadString(signal.signalKind);
}

bool TixPduConfigInfoSerialize::DeSerializeIsignalMember(wardend::IsignalInfo& signal) {
    if (Remaining() < 1) {
        return false;
    }
    signal.signalFlag = data_[offset_] != 0;
    offset_ += 1;
    // Both numbers follow the version's width, so together they take 4 bytes below version 2 and
    // 16 from there on.
    return ReadNumber(signal.startBit) && ReadNumber(signal.signalLength);
}

}  // namespace tixbag
}  // namespace tix
