// Strings and fixed strings of the SOME/IP decoder following the serialization tree.
#include <cstring>

#include "securec.h"
#include "tix/common/serialize.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixtools {
namespace common {

namespace {

// The bytes of a fixed string from `pos` up to its terminator: one zero byte
// (unit 1), or two at an even count (unit 2); false (logged) when the payload
// ends first.
bool CountToTerminator(const std::vector<std::uint8_t>& bytes, std::uint64_t pos, std::uint64_t unit,
                       std::uint64_t& count) {
    // Each step moves one byte, and the caller's count moves with pos, so on success count is the
    // text length in bytes without the terminator. The caller must start count at 0, because its
    // parity is what keeps a two-byte match on a character boundary.
    while (true) {
        // Tests the last byte the terminator would need, so with unit 2 the read of bytes[pos + 1]
        // below stays inside the payload. A string whose terminator is cut in half fails here too.
        if (pos + unit - 1 >= bytes.size()) {
            TixLog::Error() << "Check FixedString terminate is invalid";
            return false;
        }
        // The count % unit test rejects a zero pair that straddles two characters. Little-endian
        // "A" is 41 00 followed by the terminator 00 00: at count 1 two zeros are adjacent, but
        // the count is odd, so the scan goes on and stops at count 2.
        if (bytes[pos] == 0 && (unit == 1 || bytes[pos + 1] == 0) && count % unit == 0) {
            return true;
        }
        ++count;
        ++pos;
    }
}

// The length of a fixed string at `offset`: its byte-order mark of bomSize
// bytes, the text up to its terminator of `unit` bytes, and 4. A missing mark
// logs badBom, the position and "]".
bool MarkedStringLength(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, const std::uint8_t* bom,
                        std::uint64_t bomSize, std::uint64_t unit, const char* badBom, const char* encoding,
                        std::uint64_t& total) {
    for (std::uint64_t i = 0; i < bomSize; ++i) {
        const std::uint64_t pos = offset + i;
        // The bounds test comes first, so a payload that ends inside the mark is reported like a
        // wrong mark, with the position of the first byte that failed.
        if (pos >= bytes.size() || bytes[pos] != bom[i]) {
            TixLog::Error() << badBom << pos << "]";
            return false;
        }
    }
    std::uint64_t count = 0;
    if (!CountToTerminator(bytes, offset + bomSize, unit, count)) {
        return false;
    }
    // The 4 is mark plus terminator for both callers: 3 + 1 bytes in UTF-8, 2 + 2 in UTF-16. For
    // EF BB BF 48 69 00 the count is 2 and the total 6. A new encoding whose two sizes do not add
    // up to 4 would need its own sum. The total is written on success only.
    total = count + 4;
    TixLog::Verbose() << "Get " << encoding << " FixedString total length[length=" << total << "]";
    return true;
}

}  // namespace

// Translates the transformation properties of one tree node into the settings of the serialization
// library. Reading text and writing length fields both go through here, so with the same view they
// agree on byte order and field widths.
std::shared_ptr<tix::common::SomeipSerializeConfig> TixSomeipDeserializer::CreateDeserializePtr(
    const View& view) const {
    auto config = std::make_shared<tix::common::SomeipSerializeConfig>();
    // An invalid view yields a default configuration rather than a null pointer, and view.node is
    // dereferenced only past this test.
    if (!view.isValid) {
        return config;
    }
    const auto& node = *view.node;
    const auto& p = node.transformationProps;
    config->SetDataId(node.dataId);
    config->SetAlignment(p.alignment);
    config->SetArrayLengthFieldSize(p.arrayLength);
    config->SetLegacyString(p.legacyStringSerialization);
    config->SetMapLengthFieldSize(p.auxLength);
    // A node with a data id takes its string length width from the TLV setting, other nodes from
    // the string property. SerializeFixedStringLengthField makes the same choice for the field it
    // builds; if the two differed, the deserializer would misread where the text starts.
    config->SetStringLengthFieldSize(node.dataId == kNoDataId ? p.stringLength : node.tlvLengthFieldSize);
    config->SetStructLengthFieldSize(p.structLength);
    config->SetUnionLengthFieldSize(p.unionLengthField);
    config->SetVectorLengthFieldSize(p.vectorAndMapLength);
    config->SetUnionTypeSelectorSize(p.unionTypeSelectorLength);
    config->SetBigEndian(p.byteOrder == wardend::ByteOrder::BIG_ENDIAN_ORDER);
    config->SetDynamicLengthField(p.isDynamic == wardend::WireType::DYNAMIC);
    config->SetStringEncoding(static_cast<std::uint8_t>(p.stringEncoding));
    config->SetReservedFlag(false);
    TixLog::Verbose() << "[TixSomeipDeserializer][serialize config:"
                      << "tlvLengthFieldSize=" << node.tlvLengthFieldSize
                      << ", isChildNodeEnableTlv=" << node.isChildNodeEnableTlv
                      << ", isLastSerializeNode=" << node.isLastSerializeNode
                      << ", isBigEndian=" << static_cast<unsigned>(p.byteOrder)
                      << ", isAddBOM=" << !p.legacyStringSerialization
                      << ", stringEncoding=" << static_cast<unsigned>(p.stringEncoding)
                      << ", isDynamic=" << static_cast<unsigned>(p.isDynamic)
                      << ", arrayLength=" << p.arrayLength << ", vectorAndMapLength=" << p.vectorAndMapLength
                      << ", stringLength=" << p.stringLength << ", structLength=" << p.structLength
                      << ", unionLengthField=" << p.unionLengthField
                      << ", unionTypeSelectorLength=" << p.unionTypeSelectorLength << "]";
    return config;
}

// Decodes count bytes at the current offset, where count includes the length field as well as the
// content. The message is const here: the caller checks beforehand that the bytes are there and
// moves the offset afterwards.
bool TixSomeipDeserializer::ReadToBitBuffer(const Message& msg, std::string& text, std::uint64_t count,
                                            const View& view) const {
    tix::common::Deserializer deserializer{tix::common::SomeipDeserializer(CreateDeserializePtr(view))};
    const std::uint8_t* data = msg.payload.data() + msg.offset;
    const auto result = deserializer.Deserialize(text, data, static_cast<std::size_t>(count));
    if (result.HasError()) {
        TixLog::Error() << "ReadToBitBuffer deserialize failed";
        return false;
    }
    TixLog::Verbose() << "ReadToBitBuffer success[" << text << "]";
    return true;
}

// Handles strings that carry their own length field. The length is measured and checked against
// the payload first, and only then are field and content passed together to the deserializer. The
// offset moves past the string only after both length checks have passed.
bool TixSomeipDeserializer::DeserializeSomeipString(Message& msg, std::stringstream& stream,
                                                    const View& view) const {
    if (!PaddingCheckAndSkip(msg)) {
        return false;
    }
    const std::uint8_t L = GetDataTypeLengthField(view, "string");
    // Must precede the read of the length field, which takes L bytes straight from the payload
    // pointer.
    if (msg.Remaining() < L) {
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, L, "string");
        return false;
    }
    // Without a length field there is no length to read, so the string counts as empty and takes
    // no bytes.
    const std::uint64_t n =
        L == 0 ? 0
               : Helper::GetDataLengthByLengthField(L, view.node->transformationProps.byteOrder,
                                                    msg.payload.data() + msg.offset);
    // The length field counts only what follows it. With L = 4 and a field value of 5, the string
    // occupies 9 bytes and the offset later moves by 9.
    const std::uint64_t total = L + n;
    if (msg.Remaining() < total) {
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, L, "stringDataLen");
        return false;
    }
    TixLog::Verbose() << "[TixSomeipDeserializer][Is String][dataType=" << msg.dataTypeName
                      << ", dataLen=" << n << ", bufferLen=" << total << "]";
    std::string text;
    (void)ReadToBitBuffer(msg, text, total, view);
    stream << '"' << text << '"';
    msg.offset += total;
    TixLog::Info() << "DeserializeSomeipString bytes to deserialize:" << text;
    SetPadding(msg, view);
    return true;
}

// Chooses between two wire layouts. Without a data id and without legacy serialization, the string
// has no length field and its extent is found from byte-order mark and terminator. Otherwise it is
// read like a dynamic string, from a length field. Both branches report the payload bytes they
// used in consumed, which alone drives the offset.
bool TixSomeipDeserializer::DeserializeSomeipFixedString(Message& msg, std::stringstream& stream,
                                                         const View& view) const {
    if (msg.Remaining() < msg.paddingSize) {
        TixLog::Error() << "Insufficiant bytes to deserialize[dataType=" << msg.dataTypeName << "]";
        return false;
    }
    TixLog::Verbose() << "[TixSomeipDeserializer][FixedString paddingSize][paddingSize=" << msg.paddingSize
                      << "]";
    msg.offset += msg.paddingSize;
    // Cleared once skipped, so the same padding is not skipped again; SetPadding runs after the
    // string, when the offset is already past it.
    msg.paddingSize = 0;
    const auto& node = *view.node;
    std::uint64_t consumed = 0;
    std::string text;
    if (node.dataId == kNoDataId && !node.transformationProps.legacyStringSerialization) {
        if (!DeserializeNormalFixedString(msg, view, consumed, text)) {
            return false;
        }
    } else {
        const std::uint8_t L = GetDataTypeLengthField(view, "string");
        if (msg.Remaining() < L) {
            PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, L, "string");
            return false;
        }
        TixLog::Verbose() << "Is TLV in FixedString[stringLengthField=" << L << "]";
        const std::uint64_t n =
            L == 0 ? 0
                   : Helper::GetDataLengthByLengthField(L, node.transformationProps.byteOrder,
                                                        msg.payload.data() + msg.offset);
        consumed = L + n;
        // Covers the content as well as the field, so neither the decoding nor the later offset
        // step runs past the payload.
        if (msg.Remaining() < consumed) {
            PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, L, "fixedStringDataLen");
            return false;
        }
        TixLog::Verbose() << "[Is TLV in FixedString][bufferLen=" << consumed
                          << ", dataType=" << msg.dataTypeName << "]";
        (void)ReadToBitBuffer(msg, text, consumed, view);
    }
    msg.offset += consumed;
    stream << '"' << text << '"';
    TixLog::Verbose() << "[Deserialize FixedString result:" << text << "]";
    SetPadding(msg, view);
    return true;
}

// The deserializer expects a length field that this layout lacks on the wire. The string is
// therefore measured, copied into a temporary buffer behind a generated field, and decoded from
// there.
bool TixSomeipDeserializer::DeserializeNormalFixedString(const Message& msg, const View& view,
                                                         std::uint64_t& consumed, std::string& text) const {
    std::uint64_t total = 0;
    if (!GetFixedStringLength(msg, total, view)) {
        return false;
    }
    TixLog::Verbose() << "[DeserializeNormalFixedString][Is not TLV, with BOM in FixedString][dataType="
                      << msg.dataTypeName << ", dataLen=" << total << "]";
    std::vector<std::uint8_t> buffer;
    if (!SerializeFixedStringLengthField(msg, total, view, buffer)) {
        return false;
    }
    tix::common::Deserializer deserializer{tix::common::SomeipDeserializer(CreateDeserializePtr(view))};
    if (deserializer.Deserialize(text, buffer.data(), buffer.size()).HasError()) {
        TixLog::Error() << "[DeserializeNormalFixedString][ReadToBitBuffer deserialize failed]";
        return false;
    }
    // Reports the payload bytes, not buffer.size(), since the generated length field does not
    // exist in the message. With a 6-byte string and a 4-byte field the buffer has 10 bytes, but
    // the offset must move by 6.
    consumed = total;
    return true;
}

bool TixSomeipDeserializer::GetFixedStringLength(const Message& msg, std::uint64_t& total,
                                                 const View& view) const {
    // Every encoding other than UTF8 is measured as UTF-16, so a further encoding needs its own
    // branch here.
    if (view.node->transformationProps.stringEncoding != wardend::StringEncoding::UTF8) {
        return GetFixedStringLengthFromUtf16(msg, total, view);
    }
    static const std::uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
    return MarkedStringLength(msg.payload, msg.offset, kBom, 3, 1,
                              "Check UTF_8 FixedString BOM is invalid[offset=", "UTF_8", total);
}

bool TixSomeipDeserializer::GetFixedStringLengthFromUtf16(const Message& msg, std::uint64_t& total,
                                                          const View& view) const {
    // The expected mark follows the configured byte order, FE FF for big endian and FF FE
    // otherwise. A string marked in the opposite order is rejected, not swapped.
    const bool big = view.node->transformationProps.byteOrder == wardend::ByteOrder::BIG_ENDIAN_ORDER;
    const std::uint8_t mark[2] = {static_cast<std::uint8_t>(big ? 0xFE : 0xFF),
                                  static_cast<std::uint8_t>(big ? 0xFF : 0xFE)};
    return MarkedStringLength(msg.payload, msg.offset, mark, 2, 2,
                              big ? "Check UTF_16BE FixedString BOM is invalid[offset="
                                  : "Check UTF_16LE FixedString BOM is invalid[offset=",
                              "UTF_16", total);
}

// Builds the buffer as f bytes of length followed by total bytes copied from the payload, mark and
// terminator included. GetFixedStringLength has already bounded total by the payload, which the
// copy relies on.
bool TixSomeipDeserializer::SerializeFixedStringLengthField(const Message& msg, const std::uint64_t& total,
                                                            const View& view,
                                                            std::vector<std::uint8_t>& buffer) const {
    const auto& node = *view.node;
    const std::uint8_t f =
        node.dataId == kNoDataId ? node.transformationProps.stringLength : node.tlvLengthFieldSize;
    // A length that does not fit its field would be cut and the text read short.
    const std::uint64_t limit = f == 1 ? 0xFFULL : (f == 2 ? 0xFFFFULL : 0xFFFFFFFFULL);
    // With a one-byte field a total of 300 would be stored as 44, so it is refused. Width 0 gets
    // the 32-bit limit although no field is written.
    if (total > limit) {
        PrintLengthCheckErrorLog(msg.dataTypeName, msg.offset, f, "fixedStringDataLen");
        return false;
    }
    buffer.assign(f + total, 0);
    std::vector<std::uint8_t> field;
    bool encoded = true;
    if (f == 4) {
        encoded = WriteToBitBuffer(static_cast<std::uint32_t>(total), field, view);
    } else if (f == 2) {
        encoded = WriteToBitBuffer(static_cast<std::uint16_t>(total), field, view);
    } else if (f == 1) {
        encoded = WriteToBitBuffer(static_cast<std::uint8_t>(total), field, view);
    }
    if (!encoded) {
        return false;
    }
    // Any width other than 0, 1, 2 or 4 leaves field empty and fails this size comparison. Width 0
    // skips the copy, and the buffer then holds the string bytes alone.
    if (f != 0 && (field.size() != f || memcpy_s(buffer.data(), f, field.data(), field.size()) != 0)) {
        TixLog::Error() << "[TixSomeipDeserializer][memcpy_s bufLengthField failed][length=" << total << "]";
        return false;
    }
    if (total != 0 && memcpy_s(buffer.data() + f, total, msg.payload.data() + msg.offset, total) != 0) {
        TixLog::Error() << "[TixSomeipDeserializer][memcpy_s message.bitStream failed][length=" << total
                        << "]";
        return false;
    }
    TixLog::Verbose() << "Get FixedString content length[length=" << total << "]";
    return true;
}

// Lets the library encode the length field, so its byte order comes from the same configuration
// the deserializer uses. The value's type sets the width, which is why the caller casts to exactly
// 8, 16 or 32 bits.
template <typename T>
bool TixSomeipDeserializer::WriteToBitBuffer(const T& value, std::vector<std::uint8_t>& buffer,
                                             const View& view) const {
    tix::common::Serializer serializer{tix::common::SomeipSerializer(CreateDeserializePtr(view))};
    const auto size = serializer.GetSize(value);
    if (size.HasError()) {
        TixLog::Error() << "[TixSomeipDeserializer][WriteToBitBuffer get size failed]";
        return false;
    }
    // Serialize writes through a raw pointer, so the buffer has to have its full size beforehand.
    buffer.resize(size.GetSize());
    TixLog::Verbose() << "[TixSomeipDeserializer][WriteToBitBuffer value size:"
                      << static_cast<std::uint64_t>(size.GetSize())
                      << ", sizeof:" << static_cast<std::uint64_t>(sizeof(T));
    if (serializer.Serialize(value, buffer.data(), buffer.size()).HasError()) {
        TixLog::Error() << "[TixSomeipDeserializer][WriteToBitBuffer serialize failed]";
        return false;
    }
    return true;
}

}  // namespace common
}  // namespace tixtools
}  // namespace tix
