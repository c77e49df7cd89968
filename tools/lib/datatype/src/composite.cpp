// Composite handlers of the type-driven decoder (DDS and plain SOME/IP layouts).
#include <limits>
#include <typeinfo>

#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/datatype/type_limits.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace {

using TypeDefinition = TixDeserializer::TypeDefinition;

// Only logs: the read position stays where it is, and the caller still has to return false. The
// offset shown is the one at the time of the call, normally just after the length or count that
// was refused.
void LogOutOfBound(const TixDeserializer::Message& msg, std::uint64_t len) {
    TixLog::Error() << "Memory out of bound when deserializing '" << msg.elementName << "': "
                    << "size=" << static_cast<std::uint64_t>(msg.payload.size()) << ", "
                    << "offset=" << msg.offset << ", "
                    << "len=" << len;
}

void LogNoProgress(const std::string& type) {
    TixLog::Error("TixDeserializer_NoProgress" + type, 500)
        << "Element consumes no payload bytes[dataType=" << type << "]";
}

// An element of a list must consume payload bytes and end inside the payload
// (padding alone may not carry the offset past the end).
bool Advanced(const TixDeserializer::Message& msg, std::uint64_t before, const std::string& type) {
    // The first test stops lists of empty elements, where a large count would otherwise loop
    // without using any input. The second catches an overrun: with a 10-byte payload, an element
    // that starts at 8 and leaves the offset at 12 is refused. Both cases log the same message.
    if (msg.offset == before || msg.offset > msg.payload.size()) {
        LogNoProgress(type);
        return false;
    }
    return true;
}

// Where the entries of a list end: a count of entries (DDS) or a length in
// bytes (SOME/IP) read ahead of them.
struct Extent {
    // Selects which of the other fields is the bound. When true, entries run until the offset
    // reaches end; when false, they run until done reaches count. The loops that use an Extent
    // must increment done themselves.
    bool bytes;
    std::uint32_t count;
    std::uint64_t end;
    std::uint32_t done;

    bool More(const TixDeserializer::Message& msg) const { return bytes ? msg.offset < end : done < count; }
    // An entry must consume bytes and end inside its bound.
    bool Advanced(const TixDeserializer::Message& msg, std::uint64_t before, const std::string& type) const {
        // In byte mode the bound is the list's own end, not the payload's. For a list that covers
        // offsets 8 to 16 of a 40-byte payload, an entry ending at 18 is refused, since it would
        // have eaten bytes of whatever follows the list.
        if (msg.offset == before || msg.offset > (bytes ? end : msg.payload.size())) {
            LogNoProgress(type);
            return false;
        }
        return true;
    }
};

// A length or count ahead of a list cannot exceed the bytes left.
bool Fits(const TixDeserializer::Message& msg, std::uint32_t n) {
    // Works for counts as well as byte lengths because an entry must take at least one byte: 5
    // entries cannot fit in 4 bytes. A value equal to the bytes left is accepted. This check also
    // caps the loops driven by a number taken from the payload.
    if (n > msg.Remaining()) {
        LogOutOfBound(msg, n);
        return false;
    }
    return true;
}

// Call this after the length or count has been read and passed Fits, because end is measured from
// the current offset, which must already be at the first entry. In count mode end is filled in but
// not consulted.
Extent ExtentOf(const TixDeserializer::Message& msg, bool bytes, std::uint32_t n) {
    return Extent{bytes, n, msg.offset + n, 0};
}

}  // namespace

// A missing type is reported here, so callers just return false on null without logging it again.
const TypeDefinition* TixDeserializer::DefinitionOf(const Message& msg) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    return td;
}

// The lookup comes first, so an unknown type leaves the offset untouched. Null therefore means
// either a missing definition or a failed read, and n is meaningful only when the result is not
// null.
const TypeDefinition* TixDeserializer::DefinitionAndSize(Message& msg, std::uint32_t& n) {
    const TypeDefinition* td = DefinitionOf(msg);
    return td != nullptr && ReadFromBitStream(msg, n) ? td : nullptr;
}

template <typename Stepped>
bool TixDeserializer::SkipElements(Message& msg, const std::string& elem, std::uint32_t count,
                                   Stepped&& stepped) {
    // A non-zero size means the element has a fixed width, so the whole run is skipped in one step
    // and the stepped callback is not called. Zero sends the element to the one-by-one path below.
    const std::uint64_t size = GetBaseTypeSize(elem);
    if (size != 0) {
        // Dividing the bytes left, rather than multiplying the count, keeps the comparison free of
        // overflow. With 10 bytes left and 4-byte elements, 10 / 4 is 2, so a count of 3 is
        // refused.
        if (count > msg.Remaining() / size) {
            LogOutOfBound(msg, size * count);
            return false;
        }
        msg.offset += size * count;
        return true;
    }
    // SkipValue takes its type from msg.dataTypeName and may change it, so the name is set anew
    // for each element and the list's own name is put back before stepped runs. The callback gets
    // the result and the starting offset, and decides whether to go on.
    const std::string self = msg.dataTypeName;
    for (std::uint32_t i = 0; i < count; ++i) {
        msg.dataTypeName = elem;
        const std::uint64_t before = msg.offset;
        const bool ok = SkipValue(msg);
        msg.dataTypeName = self;
        if (!stepped(ok, before)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- VARIANT

bool TixDeserializer::DeserializeVariant(Message& msg, std::stringstream& stream) {
    std::uint32_t length = 0;
    const TypeDefinition* td = DefinitionAndSize(msg, length);
    if (td == nullptr) {
        return false;
    }
    if (length > msg.Remaining()) {
        return false;
    }
    std::uint32_t selector = 0;
    if (!ReadFromBitStream(msg, selector)) {
        return false;
    }
    const auto& alternatives = td->definitions.variantTypes;
    // The selector on the wire counts from 1, while the table and the printed index count from 0.
    // With three alternatives, selector 2 picks alternatives[1] and prints index 1. Zero must be
    // refused before the subtraction, which would wrap in unsigned arithmetic.
    if (selector == 0U || selector > alternatives.size()) {
        TixLog::Error("TixDeserializer_DeserializeVariant" + std::to_string(selector), 500)
            << "Receive variant index is invalid[receiveIndex=" << selector
            << ", msgSize=" << static_cast<std::uint64_t>(alternatives.size()) << "]";
        return false;
    }
    msg.dataTypeName = alternatives[selector - 1U];
    // Taken before Deserialize, which can replace msg.dataTypeName on its way through references
    // and nested types. Head and tail must get the same answer, or the indent raised by one would
    // not be lowered by the other.
    const bool isValue = IsValue(msg.dataTypeName);
    VariantPrintStyleHead(msg, stream, selector - 1U, isValue);
    if (!Deserialize(msg, stream)) {
        return false;
    }
    return VariantPrintStyleTail(msg, stream, isValue);
}

bool TixDeserializer::VariantPrintStyleHead(Message& msg, std::stringstream& stream, std::uint64_t position,
                                            bool isValue) const {
    if (IsOneLine()) {
        stream << "{ \"index\" : " << position << ", \"value\" : ";
        return true;
    }
    stream << '\n';
    WriteTabs(msg, stream);
    stream << "\"index\" : " << position << '\n';
    WriteTabs(msg, stream);
    stream << "\"value\" : ";
    // A plain value stays on the "value" line. A composite starts on a new line one level deeper,
    // and VariantPrintStyleTail takes that level back.
    if (!isValue) {
        stream << '\n';
        ++msg.indent;
    }
    return true;
}

bool TixDeserializer::VariantPrintStyleTail(Message& msg, std::stringstream& stream, bool isValue) const {
    if (IsOneLine()) {
        stream << " }";
    } else if (!isValue) {
        --msg.indent;
    }
    return true;
}

// ---------------------------------------------------------------- ERROR

bool TixDeserializer::DeserializeError(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = DefinitionOf(msg);
    if (td == nullptr) {
        return false;
    }
    // The error is carried as text: two decimal numbers separated by white space, read from the
    // start of the payload whatever msg.offset is. A payload of "7 12" gives domain 7 and code 12.
    // The offset is left alone.
    std::istringstream text(std::string(msg.payload.begin(), msg.payload.end()));
    std::uint64_t domainId = 0;
    std::int32_t code = 0;
    if (!(text >> domainId >> code)) {
        return false;
    }
    // A known code is not enough, since codes have meaning only within their domain. A foreign
    // domain, or a code missing from the map, fails without printing anything.
    if (domainId != td->definitions.errorDomainId) {
        return false;
    }
    auto it = td->definitions.errorCodes.find(code);
    if (it == td->definitions.errorCodes.end()) {
        return false;
    }
    stream << "{ \"errorDomain\": \"" << td->definitions.errorDomainName << "\", \"errorCode\": \""
           << it->second << "\" }";
    return true;
}

// ---------------------------------------------------------------- RAWBUFFER

bool TixDeserializer::DeserializeRawBuffer(const Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = DefinitionOf(msg);
    if (td == nullptr) {
        return false;
    }
    // The data comes from the buffer chains, not from the payload, so msg is const and its offset
    // does not move. DeserializeStructMembers makes up for that when it sees isBufferChain_.
    const std::uint64_t n = msg.bufferChains.size();
    if (IsHeaderStyle()) {
        // The length counts the byte blocks that the other branch prints: one data block per
        // chain, and a privData block for each chain but the first. Three chains give 5. Zero is
        // handled apart because 2 * 0 - 1 would wrap.
        stream << "\"<mbuf type: vector<uint8>, "
               << "length: " << (n == 0 ? 0 : 2 * n - 1) << ">\"";
    } else {
        TixLog::Verbose() << "[TixDeserializer][mbufNum=" << n << "]";
        stream << "[ ";
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i > 0) {
                stream << ", ";
                PrintMbufData(msg.bufferChains[i].privData, stream);
                stream << ", ";
            }
            PrintMbufData(msg.bufferChains[i].data, stream);
        }
        stream << " ]";
    }
    // Left for the enclosing struct, which clears it after the member. It says that the member
    // just decoded was a buffer chain whose handle in the payload has not been stepped over.
    isBufferChain_ = true;
    return true;
}

bool TixDeserializer::PrintMbufData(const std::vector<std::uint8_t>& bytes, std::stringstream& stream) const {
    stream << "[ ";
    TixLog::Verbose() << "[TixDeserializer][mbufSize=" << static_cast<std::uint64_t>(bytes.size()) << "]";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            stream << ", ";
        }
        // Without the cast the stream would print a uint8_t as a character instead of a number.
        stream << static_cast<unsigned>(bytes[i]);
    }
    stream << " ]";
    return true;
}

// ---------------------------------------------------------------- ARRAY

bool TixDeserializer::DeserializeArray(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = DefinitionOf(msg);
    if (td == nullptr) {
        return false;
    }
    // The header style prints just the element type and length, but the elements still have to be
    // skipped below so that the next member is read from the right offset.
    if (!IsHeaderStyle()) {
        return DeserializeArrayContext(msg, stream, *td);
    }
    const std::string& elem = td->definitions.arrayTemplate;
    const std::uint32_t count = td->definitions.arrayLength;
    stream << "\"<array type: " << elem << ", "
           << "length: " << count << ">\"";
    return SkipElements(msg, elem, count,
                        [&](bool ok, std::uint64_t before) { return ok && Advanced(msg, before, elem); });
}

bool TixDeserializer::DeserializeArrayContext(Message& msg, std::stringstream& stream,
                                              const TypeDefinition& td) {
    return DeserializeElementsContext(msg, stream, td.definitions.arrayTemplate, td.definitions.arrayLength);
}

// Prints `count` elements of type `elem`: inline `[ a, b ]` or one `-` block per element.
bool TixDeserializer::DeserializeElementsContext(Message& msg, std::stringstream& stream,
                                                 const std::string& elem, std::uint32_t count) {
    // Asked about the list's own type, so it must come before the loop, which overwrites
    // msg.dataTypeName with the element type.
    const bool isValue = IsValue(msg.dataTypeName);
    const bool inlineForm = formatType_ == 0 || isValue;
    if (inlineForm) {
        stream << "[ ";
    } else {
        AtStartRule(stream);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // After the first element has resolved the type, plain values go the short way.
        if (inlineForm && i > 0) {
            // The result is the index of the first element not written. If it equals count, the
            // list is done; otherwise that element takes the general path below, including its
            // separator. With 100 elements and a stop at 40, elements 1 to 39 are already in the
            // stream and 40 is decoded here.
            i = WriteValuesInline(msg, stream, elem, i, count);
            if (i >= count) {
                break;
            }
        }
        if (inlineForm) {
            if (i > 0) {
                stream << ", ";
            }
        } else {
            if (i > 0) {
                stream << '\n';
            }
            WriteTabs(msg, stream);
            stream << '-';
            ++msg.indent;
        }
        msg.dataTypeName = elem;
        const std::uint64_t before = msg.offset;
        // Advanced is checked after each element because the count alone does not bound the work:
        // elements that take no bytes could be repeated up to the 32-bit maximum.
        if (!Deserialize(msg, stream) || !Advanced(msg, before, elem)) {
            return false;
        }
        if (!inlineForm) {
            --msg.indent;
        }
    }
    if (inlineForm) {
        stream << " ]";
    }
    return true;
}

// Does per element what the dispatcher would (work count, bounds, the value's
// text) for elements whose type resolved to a plain value, writing through
// one buffer. Anything else (another kind, too few bytes, the work bound)
// stops it before that element, for the general path to handle and report.
std::uint32_t TixDeserializer::WriteValuesInline(Message& msg, std::stringstream& stream,
                                                 const std::string& elem, std::uint32_t first,
                                                 std::uint32_t count) {
    // Derived decoders may read values their own way (DeserializeValue is virtual).
    if (typeid(*this) != typeid(TixDeserializer)) {
        return first;
    }
    // Relies on the caller having sent element 0 through Deserialize. If no resolved entry exists,
    // nothing is written and the general path goes on as before.
    const auto& resolved = LookupsOf().resolved;
    const auto found = resolved.find(elem);
    // Each condition hands the element back unchanged. Comparing the handler with DeserializeValue
    // keeps composites out, and at the depth or work limit the general path must be the one to
    // report the failure.
    if (found == resolved.end() || found->second.fast == nullptr ||
        found->second.category != &TixDeserializer::DeserializeValue || overWork_ ||
        depth_ >= datatype::kMaxTypeDepth || (protocol_ != Protocol::SOMEIP && protocol_ != Protocol::DDS)) {
        return first;
    }
    const Resolved& r = found->second;
    // SOME/IP values are read as big-endian, DDS values as little-endian. The condition above has
    // already excluded other protocols.
    const bool bigEndian = protocol_ == Protocol::SOMEIP;
    // The write position stands for the amount of text produced so far and is compared with
    // maxText_ below. A failed stream reports a negative position, which would become a huge
    // number once converted to unsigned.
    const auto start = stream.tellp();
    if (start < 0) {
        return first;
    }
    std::uint64_t text = static_cast<std::uint64_t>(start);
    constexpr std::size_t kBlock = 64 * 1024;
    char buf[kBlock];
    char* out = buf;
    std::uint32_t i = first;
    bool wrote = false;
    for (; i < count; ++i) {
        // The text total adds what still waits in buf and the two characters of the separator: 100
        // characters in the stream and 20 in the buffer count as 122. The offset is compared with
        // the size before the subtraction, which would wrap if the offset were already past the
        // end.
        const std::uint64_t size = msg.payload.size();
        // As CountWork sees it: the separator is written before the element is counted.
        if (nodes_ + 1 > maxNodes_ || text + static_cast<std::uint64_t>(out - buf) + 2 > maxText_ ||
            msg.offset > size || size - msg.offset < r.fastSize) {
            break;
        }
        // Flushes while there is still room, so each element starts with at least 512 free bytes.
        // Moving the flushed length into text keeps the running total right after out goes back to
        // the start of buf.
        if (static_cast<std::size_t>(buf + kBlock - out) < 512) {
            stream.write(buf, out - buf);
            text += static_cast<std::uint64_t>(out - buf);
            out = buf;
        }
        char* at = out;
        *at++ = ',';
        *at++ = ' ';
        char* end = r.fast(msg.payload.data() + msg.offset, bigEndian, at, buf + kBlock);
        // The separator was written past out, and out has not moved, so it is dropped along with
        // the value. The node count and offset are also unchanged, which lets the general path
        // take this element from the beginning.
        if (end == nullptr) {
            break;
        }
        out = end;
        ++nodes_;
        msg.offset += r.fastSize;
        wrote = true;
    }
    // Skipped when no element was accepted, leaving the stream and msg as they were. Otherwise the
    // last partial block is written and the type name is set as the element loop would set it.
    // std::fixed stays in force for later floating-point output on this stream.
    if (wrote) {
        stream << std::fixed;
        stream.write(buf, out - buf);
        msg.dataTypeName = elem;
    }
    return i;
}

// ---------------------------------------------------------------- VECTOR

bool TixDeserializer::DeserializeVector(Message& msg, std::stringstream& stream) {
    if (protocol_ == Protocol::DDS) {
        return DeserializeVectorDDS(msg, stream);
    }
    if (protocol_ == Protocol::SOMEIP) {
        // A virtual call: TixS2SDeserializer overrides this step, so a change to the dispatch here
        // affects its vectors too.
        return DeserializeVectorSOMEIP(msg, stream);
    }
    return false;
}

bool TixDeserializer::DeserializeVectorDDS(Message& msg, std::stringstream& stream) {
    std::uint32_t count = 0;
    const TypeDefinition* td = DefinitionAndSize(msg, count);
    if (td == nullptr) {
        return false;
    }
    const std::string& elem = td->definitions.vectorTemplate;
    // Every element takes at least one byte, so a count beyond the remaining bytes cannot be met.
    if (count > msg.Remaining()) {
        TixLog::Error("TixDeserializer_DeserializeVectorDDS" + elem, 500)
            << "Deserialize " << elem << " failed.";
        return false;
    }
    if (!IsHeaderStyle()) {
        return DeserializeVectorDDSContext(msg, stream, *td, count);
    }
    stream << "\"<vector type: " << elem << ", "
           << "length: " << count << ">\"";
    // The callback applies the same progress and bounds rule as Advanced, but logs under this
    // method's own tag. With fixed-width elements it is not called, since SkipElements checks the
    // whole run at once.
    return SkipElements(msg, elem, count, [&](bool ok, std::uint64_t before) {
        if (!ok || msg.offset == before || msg.offset > msg.payload.size()) {
            TixLog::Error("TixDeserializer_DeserializeVectorDDS" + elem, 500)
                << "Deserialize " << elem << " failed.";
            return false;
        }
        return true;
    });
}

bool TixDeserializer::DeserializeVectorDDSContext(Message& msg, std::stringstream& stream,
                                                  const TypeDefinition& td, std::uint32_t count) {
    return DeserializeElementsContext(msg, stream, td.definitions.vectorTemplate, count);
}

bool TixDeserializer::DeserializeVectorSOMEIP(Message& msg, std::stringstream& stream) {
    std::uint32_t length = 0;
    const TypeDefinition* td = DefinitionAndSize(msg, length);
    if (td == nullptr) {
        return false;
    }
    // The length is in bytes and does not include the length field itself, which has already been
    // read. This check is what lets the code below compute offset + length as an end inside the
    // payload.
    if (!Fits(msg, length)) {
        return false;
    }
    if (!IsHeaderStyle()) {
        return DeserializeVectorSOMEIPContext(msg, stream, *td, length);
    }
    std::uint32_t count = 0;
    if (!GetSOMEIPVectorSize(msg, length, *td, count)) {
        TixLog::Error("TixDeserializer_DeserializeVectorSOMEIP", 500) << "Get SOMEIP vector size failed.";
        return false;
    }
    stream << "\"<vector type: " << td->definitions.vectorTemplate << ", "
           << "length: " << count << ">\"";
    return true;
}

bool TixDeserializer::GetSOMEIPVectorSize(Message& msg, std::uint32_t length, const TypeDefinition& td,
                                          std::uint32_t& count) {
    const std::string& elem = td.definitions.vectorTemplate;
    // With fixed-width elements the count follows from the length: 12 bytes of 4-byte elements
    // make 3. Otherwise each element is skipped and counted until end is reached. The loop
    // increments the caller's count, so it must be zero on entry.
    const std::uint64_t end = msg.offset + length;
    const std::uint64_t size = GetBaseTypeSize(elem);
    if (size != 0) {
        count = static_cast<std::uint32_t>(length / size);
        msg.offset = end;
        return true;
    }
    const std::string self = msg.dataTypeName;
    while (msg.offset < end) {
        msg.dataTypeName = elem;
        const std::uint64_t before = msg.offset;
        const bool ok = SkipValue(msg);
        msg.dataTypeName = self;
        // An element must move the offset and may not cross end; landing exactly on end finishes
        // the loop. Without the progress test, an element of no bytes would keep the loop running
        // forever.
        if (!ok || msg.offset == before || msg.offset > end) {
            return false;
        }
        ++count;
    }
    msg.offset = end;
    return true;
}

bool TixDeserializer::DeserializeVectorSOMEIPContext(Message& msg, std::stringstream& stream,
                                                     const TypeDefinition& td, std::uint32_t length) {
    const bool isValue = IsValue(msg.dataTypeName);
    const bool inlineForm = formatType_ == 0 || isValue;
    const std::string& elem = td.definitions.vectorTemplate;
    const std::uint64_t start = msg.offset;
    const std::uint64_t end = start + length;
    if (inlineForm) {
        stream << "[ ";
    } else {
        AtStartRule(stream);
    }
    while (msg.offset < end) {
        if (inlineForm) {
            // No index is kept, so the first element is recognised by the offset still being at
            // start. This works because each accepted element moves the offset.
            if (msg.offset != start) {
                stream << ", ";
            }
        } else {
            WriteTabs(msg, stream);
            stream << '-';
            ++msg.indent;
        }
        msg.dataTypeName = elem;
        const std::uint64_t before = msg.offset;
        if (!Deserialize(msg, stream) || !Advanced(msg, before, elem)) {
            return false;
        }
        // Advanced tests only against the payload's end, so the vector's own end needs this second
        // check. In a vector from 8 to 16, a 4-byte element that starts at 14 ends at 18 and is
        // refused even if the payload goes on.
        if (msg.offset > end) {
            TixLog::Error("TixDeserializer_DeserializeVectorSOMEIP", 500)
                << "Vector element ends beyond the vector[offset=" << msg.offset << ", end=" << end << "]";
            return false;
        }
        if (!inlineForm) {
            --msg.indent;
            // The line break goes between elements only: when the offset has reached end there is
            // no further element, and the caller decides what follows.
            if (msg.offset != end) {
                stream << '\n';
            }
        }
    }
    if (inlineForm) {
        stream << " ]";
    }
    return true;
}

// ---------------------------------------------------------------- ENUMERATION

bool TixDeserializer::DeserializeEnum(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = DefinitionOf(msg);
    if (td == nullptr) {
        return false;
    }
    // The enumeration is decoded as its underlying type, whose text lands inside the quotes after
    // the name. A value of 2 in an enumeration called Color becomes "Color::2".
    msg.dataTypeName = td->definitions.enumDataType;
    stream << '"' << td->name << "::";
    if (!Deserialize(msg, stream)) {
        return false;
    }
    stream << '"';
    return true;
}

// ---------------------------------------------------------------- ASSOCIATIVE_MAP

bool TixDeserializer::DeserializeMap(Message& msg, std::stringstream& stream) {
    if (protocol_ == Protocol::DDS) {
        return IsOneLine() ? DeserializeMapDDS(msg, stream) : DeserializeMapDDSWithFormat(msg, stream);
    }
    if (protocol_ == Protocol::SOMEIP) {
        return IsOneLine() ? DeserializeMapSOMEIP(msg, stream) : DeserializeMapSOMEIPWithFormat(msg, stream);
    }
    return false;
}

namespace {

// One one-line entry: { "key" : K, "value" : V }.
template <typename Dispatch>
bool OneLineEntry(TixDeserializer::Message& msg, std::stringstream& stream, const TypeDefinition& td,
                  Dispatch&& dispatch) {
    stream << "{ \"key\" : ";
    msg.dataTypeName = td.definitions.mapKey;
    if (!dispatch()) {
        return false;
    }
    stream << ", \"value\" : ";
    // Set again rather than relied upon, because decoding the key may have left another type name
    // in msg.
    msg.dataTypeName = td.definitions.mapValue;
    if (!dispatch()) {
        return false;
    }
    stream << " }";
    return true;
}

}  // namespace

// What tells the two layouts of a map apart: how its extent is given and what
// a failed key or value of the indented form logs (a null tag logs nothing).
struct TixDeserializer::MapLayout {
    // Becomes Extent::bytes: false makes the number ahead of the map a count of entries, true a
    // length in bytes.
    bool bytes;
    const char* keyValueTag;
    const char* keyValueText;
    const char* keyComplexTag;
    const char* keyComplexText;
    const char* valueTag;
    const char* valueText;
};

// Both layouts are initialised by position, so the order must match the fields of MapLayout. The
// two null entries make a failed composite key silent for DDS, while SOME/IP logs it.
const TixDeserializer::MapLayout TixDeserializer::kDdsMap{
    false,   "DeserializeMapDDSWithFormatContext1", "Deserialize DDS map key failed.",  nullptr,
    nullptr, "DeserializeMapDDSWithFormatContext2", "Deserialize DDS map value failed."};
const TixDeserializer::MapLayout TixDeserializer::kSomeipMap{true,
                                                             "DeserializeMapSOMEIPWithFormatContext1",
                                                             "Deserialize SOMEIP map key::value failed.",
                                                             "DeserializeMapSOMEIPWithFormatContext2",
                                                             "Deserialize SOMEIP map key::complex failed.",
                                                             "DeserializeMapSOMEIPWithFormatContext3",
                                                             "Deserialize SOMEIP map value failed."};

namespace {

// The text is used only with a tag, so a layout may leave both null.
void LogIf(const char* tag, const char* text) {
    if (tag != nullptr) {
        TixLog::Error(tag, 500) << text;
    }
}

}  // namespace

// This method and the ones after it only bind a layout. The reading and printing are shared, so a
// change to the common methods below affects both protocols.
bool TixDeserializer::DeserializeMapDDS(Message& msg, std::stringstream& stream) {
    return DeserializeMapOneLine(msg, stream, kDdsMap);
}

bool TixDeserializer::DeserializeMapSOMEIP(Message& msg, std::stringstream& stream) {
    return DeserializeMapOneLine(msg, stream, kSomeipMap);
}

bool TixDeserializer::DeserializeMapDDSWithFormat(Message& msg, std::stringstream& stream) {
    return DeserializeMapIndented(msg, stream, kDdsMap);
}

bool TixDeserializer::DeserializeMapSOMEIPWithFormat(Message& msg, std::stringstream& stream) {
    return DeserializeMapIndented(msg, stream, kSomeipMap);
}

bool TixDeserializer::DeserializeMapDDSWithFormatContext(Message& msg, std::stringstream& stream,
                                                         const TypeDefinition& td) {
    return DeserializeMapEntryIndented(msg, stream, td, kDdsMap);
}

bool TixDeserializer::DeserializeMapSOMEIPWithFormatContext(Message& msg, std::stringstream& stream,
                                                            const TypeDefinition& td) {
    return DeserializeMapEntryIndented(msg, stream, td, kSomeipMap);
}

bool TixDeserializer::DeserializeMapOneLine(Message& msg, std::stringstream& stream,
                                            const MapLayout& layout) {
    std::uint32_t n = 0;
    const TypeDefinition* td = DefinitionAndSize(msg, n);
    if (td == nullptr) {
        return false;
    }
    // Has to come before ExtentOf. For DDS it bounds the number of entries, for SOME/IP the number
    // of bytes, and in both cases a refused map prints no opening bracket.
    if (!Fits(msg, n)) {
        return false;
    }
    Extent extent = ExtentOf(msg, layout.bytes, n);
    stream << "[ ";
    for (; extent.More(msg); ++extent.done) {
        if (extent.done > 0) {
            stream << ", ";
        }
        const std::uint64_t before = msg.offset;
        // The entry is measured as a whole, key and value together, so one of the two may be empty
        // as long as the other takes bytes.
        if (!OneLineEntry(msg, stream, *td, [&] { return Deserialize(msg, stream); }) ||
            !extent.Advanced(msg, before, td->name)) {
            return false;
        }
    }
    stream << " ]";
    return true;
}

bool TixDeserializer::DeserializeMapIndented(Message& msg, std::stringstream& stream,
                                             const MapLayout& layout) {
    std::uint32_t n = 0;
    const TypeDefinition* td = DefinitionAndSize(msg, n);
    if (td == nullptr) {
        return false;
    }
    // Comes before the test for zero, so an empty map goes through the same opening step as a
    // filled one and then adds no entry lines.
    AtStartRule(stream);
    if (n == 0) {
        return true;
    }
    if (!Fits(msg, n)) {
        return false;
    }
    Extent extent = ExtentOf(msg, layout.bytes, n);
    // DeserializeMapEntryIndented returns with the indent one level deeper than it found it. The
    // level is saved here and put back after each entry; otherwise the entries would drift to the
    // right.
    const std::uint32_t level = msg.indent;
    while (extent.More(msg)) {
        const std::uint64_t before = msg.offset;
        if (!DeserializeMapEntryIndented(msg, stream, *td, layout) ||
            !extent.Advanced(msg, before, td->name)) {
            return false;
        }
        msg.indent = level;
        // Must precede the second call to More, which then asks about the next entry. With a count
        // of 2, the first pass sees 1 < 2 and writes a line break, and the second sees 2 < 2 and
        // does not.
        ++extent.done;
        if (extent.More(msg)) {
            stream << '\n';
        }
    }
    return true;
}

bool TixDeserializer::DeserializeMapEntryIndented(Message& msg, std::stringstream& stream,
                                                  const TypeDefinition& td, const MapLayout& layout) {
    const std::string keyType = td.definitions.mapKey;
    const std::string valueType = td.definitions.mapValue;
    WriteTabs(msg, stream);
    stream << "-\n";
    // Puts "key" and "value" one level below the dash. This level is not taken back here, so a
    // caller that prints several entries has to restore msg.indent itself.
    ++msg.indent;
    WriteTabs(msg, stream);
    stream << "\"key\": ";
    const bool kv = IsValue(keyType);
    msg.dataTypeName = keyType;
    // A composite key gets a level of its own for its nested lines, and it is removed again before
    // "value" so that both labels line up.
    if (!kv) {
        ++msg.indent;
    }
    if (!Deserialize(msg, stream)) {
        if (kv) {
            LogIf(layout.keyValueTag, layout.keyValueText);
        } else {
            LogIf(layout.keyComplexTag, layout.keyComplexText);
        }
        return false;
    }
    if (!kv) {
        --msg.indent;
    }
    stream << '\n';
    WriteTabs(msg, stream);
    stream << "\"value\": ";
    const bool vv = IsValue(valueType);
    msg.dataTypeName = valueType;
    if (!vv) {
        ++msg.indent;
    }
    if (!Deserialize(msg, stream)) {
        // Just a plain value is logged at this level; for a composite one, MapLayout has no tag
        // and the failure is simply passed on.
        if (vv) {
            LogIf(layout.valueTag, layout.valueText);
        }
        return false;
    }
    if (!vv) {
        --msg.indent;
    }
    return true;
}

// ---------------------------------------------------------------- STRUCTURE

bool TixDeserializer::DeserializeStruct(Message& msg, std::stringstream& stream) {
    return IsOneLine() ? DeserializeStructToString(msg, stream) : DeserializeStructWithFormat(msg, stream);
}

bool TixDeserializer::DeserializeStructToString(Message& msg, std::stringstream& stream) {
    return DeserializeStructMembers(msg, stream, true);
}

bool TixDeserializer::DeserializeStructWithFormat(Message& msg, std::stringstream& stream) {
    return DeserializeStructMembers(msg, stream, false);
}

// One line `{ "a" : 1, "b" : 2 }` or one indented `name: value` line per member.
bool TixDeserializer::DeserializeStructMembers(Message& msg, std::stringstream& stream, bool oneLine) {
    // Saved and cleared before any member is decoded, so structs nested in this one find the flag
    // false. Only the struct that found it set counts as the outer one, and it skips the padding
    // step below.
    const bool outer = isOuterStruct_;
    isOuterStruct_ = false;
    const TypeDefinition* td = DefinitionOf(msg);
    if (td == nullptr) {
        return false;
    }
    if (oneLine) {
        stream << "{ ";
    } else {
        AtStartRule(stream);
    }
    const auto& members = td->definitions.structureElements;
    const std::size_t n = members.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& m = members[i];
        // Constant members are neither printed nor read, so they must not move the offset.
        if (m.isConstant) {
            continue;
        }
        if (oneLine) {
            stream << '"' << m.name << "\" : ";
        } else {
            WriteTabs(msg, stream);
            // Raised after this member's own tabs are written, so that the name stays at the
            // current level and just the lines of a nested value go deeper.
            ++msg.indent;
            stream << m.name << ": ";
        }
        msg.dataTypeName = m.type;
        if (!Deserialize(msg, stream)) {
            return false;
        }
        if (!oneLine) {
            --msg.indent;
        }
        // DDS members of a nested struct are followed by their padding (and a plain
        // struct's buffer chain by its 8-byte handle).
        if (protocol_ == Protocol::DDS && deserializeType_ == 0U && !outer) {
            // A buffer chain moved no payload bytes while it was decoded, so its handle is stepped
            // over here. With a member padding of 4, the offset moves by 12 after a chain in such
            // a struct and by 4 after an ordinary member.
            if (isBufferChain_ && td->definitions.isPlane) {
                msg.offset += 8;
            }
            // Cleared after each member, or the next ordinary member would be charged for a handle
            // as well.
            isBufferChain_ = false;
            msg.offset += m.padding;
        }
        if (i != n - 1) {
            stream << (oneLine ? ", " : "\n");
        }
    }
    if (oneLine) {
        stream << " }";
    }
    return true;
}

// ---------------------------------------------------------------- TYPE_REFERENCE

bool TixDeserializer::DeserializeTypeRef(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = DefinitionOf(msg);
    if (td == nullptr) {
        return false;
    }
    const std::string& ref = td->definitions.definition;
    // A type that refers to itself would come straight back to this method without consuming a
    // byte. Only the direct case is caught here, not a loop through several names.
    if (ref.empty() || ref == td->name) {
        TixLog::Error("TixDeserializer_DeserializeTypeRef", 500) << "Type reference error";
        return false;
    }
    msg.dataTypeName = ref;
    return Deserialize(msg, stream);
}

// ---------------------------------------------------------------- strings

bool TixDeserializer::DeserializeString(Message& msg, std::stringstream& stream) const {
    if (protocol_ == Protocol::DDS) {
        return DeserializeStringDDS(msg, stream);
    }
    if (protocol_ == Protocol::SOMEIP) {
        return DeserializeStringSOMEIP(msg, stream);
    }
    return false;
}

bool TixDeserializer::DeserializeStringDDS(Message& msg, std::stringstream& stream) const {
    std::uint32_t n = 0;
    if (!ReadFromBitStream(msg, n)) {
        return false;
    }
    stream << '"';
    if (n > msg.Remaining()) {
        LogOutOfBound(msg, n);
        return false;
    }
    // Writes exactly n bytes. Using the length rather than a terminator matters because payload
    // text need not end in a zero byte, and a zero inside it would otherwise cut the output short.
    stream.write(reinterpret_cast<const char*>(msg.payload.data() + msg.offset),
                 static_cast<std::streamsize>(n));
    msg.offset += n;
    stream << '"';
    return true;
}

bool TixDeserializer::DeserializeStringSOMEIP(Message& msg, std::stringstream& stream) const {
    std::uint32_t length = 0;
    if (!ReadFromBitStream(msg, length)) {
        return false;
    }
    // The length covers three bytes ahead of the text and one after it, so 4 is the length of an
    // empty string. Anything smaller would make length - 4U wrap to a huge unsigned value.
    if (length < 4U) {
        TixLog::Error("TixDeserializer_DeserializeStringSOMEIP", 500)
            << "SOMEIP string length is too short[length=" << length << "]";
        return false;
    }
    if (length > msg.Remaining()) {
        LogOutOfBound(msg, length);
        return false;
    }
    // Steps over the leading bytes without looking at them. For a length of 9, the offset moves by
    // 3, 5 characters are printed, and the last step adds 6, which makes 9 in total and leaves the
    // offset behind the final byte.
    msg.offset += 3;
    stream << '"';
    stream.write(reinterpret_cast<const char*>(msg.payload.data() + msg.offset),
                 static_cast<std::streamsize>(length - 4U));
    stream << '"';
    msg.offset += length - 3U;
    return true;
}

bool TixDeserializer::DeserializeFixedString(Message& msg, std::stringstream& stream) const {
    auto td = LookupShared(msg.dataTypeName);
    if (!td) {
        TixLog::Error("TixDeserializer_DeserializeFixedString" + msg.dataTypeName, 500)
            << "[Failed to get type definition][typeName=" << msg.dataTypeName << "]";
        return false;
    }
    // The maximum number of characters comes from the type definition; no length is read from the
    // payload.
    const std::uint32_t k = td->definitions.fixedStringLength;
    TixLog::Verbose() << "[TixDeserializer][Get fixedstring length from msg][length=" << k << "]";
    if (msg.Remaining() < 3U) {
        LogOutOfBound(msg, 3);
        return false;
    }
    msg.offset += 3;
    stream << '"';
    for (std::uint32_t i = 0; i < k; ++i) {
        char c = 0;
        if (!ReadFromBitStream(msg, c)) {
            return false;
        }
        // A zero byte ends the text early. With a limit of 5, the text abc takes 3 leading bytes,
        // 3 characters and the zero, so the offset has moved by 7.
        if (c == '\0') {
            TixLog::Verbose() << "[TixDeserializer][FixedString data end]";
            stream << '"';
            return true;
        }
        stream << c;
    }
    TixLog::Verbose() << "[TixDeserializer][FixedString data end]";
    stream << '"';
    char terminator = 0;
    // Reached only when all k characters were non-zero, so the terminator is still unread. It must
    // be present, or the string fails, but its value is not examined. With k = 5 the whole field
    // takes 3 + 5 + 1 = 9 bytes.
    return ReadFromBitStream(msg, terminator);
}

}  // namespace tix
