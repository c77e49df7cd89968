// Signal-based PDU decoder: leaves of the data type are signals at configured bit positions.
#include "tix/tools/datatype/tix_s2s_deserializer.h"

#include <cstring>
#include <type_traits>

#include "securec.h"
#include "tix/tools/datatype/number_text.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace {

// Any other byteOrder text, including an empty one, is treated as least significant byte first.
bool MsbFirst(const wardend::IsignalInfo& signal) {
    return signal.byteOrder == "mostSignificantByteFirst";
}

// The signal's bits lie inside B payload bits (written so that no sum can wrap).
bool SignalInPayload(const wardend::IsignalInfo& signal, std::uint64_t bits) {
    // Bit numbers count from the low end of each byte. For MSB-first signals, XOR with 7 turns
    // them into positions counted from the high end, where the signal is one contiguous run: start
    // bit 7 becomes 0, start bit 3 becomes 4.
    const std::uint64_t first = MsbFirst(signal) ? (signal.startBit ^ 7U) : signal.startBit;
    // The length is tested first so that the subtraction cannot go below zero. With 64 payload
    // bits and a 16-bit signal, the first position may be at most 48.
    return signal.signalLength <= bits && first <= bits - signal.signalLength;
}

// Collects the signal's bits into an integer, lowest bit first. The caller must have checked that
// the signal lies inside the payload and is no longer than 64 bits, since neither is tested here.
std::uint64_t AssembleBits(const std::uint8_t* payload, const wardend::IsignalInfo& signal) {
    const std::uint64_t length = signal.signalLength;
    std::uint64_t value = 0;
    if (length == 0) {
        return 0;
    }
    if (MsbFirst(signal)) {
        // Finds the signal's least significant bit: the last position of the contiguous run,
        // turned back into normal numbering. Start bit 7 with length 16 gives 15, then 15 ^ 7 = 8,
        // which is bit 0 of byte 1. Payload bytes 0x12 0x34 then yield 0x1234.
        std::uint64_t p = ((length + (signal.startBit ^ 7U) - 1U) ^ 7U);
        for (std::uint64_t i = 0; i < length; ++i) {
            value |= ((static_cast<std::uint64_t>(payload[p >> 3U]) >> (p & 7U)) & 1U) << i;
            // After bit 7 of a byte the next higher bit is bit 0 of the byte before it, 15
            // positions back: 15 goes to 0. If the signal ends at bit 7 of byte 0 this last step
            // wraps, which is harmless because the loop is over.
            p = (p & 7U) == 7U ? p - 15U : p + 1U;
        }
    } else {
        // Here significance rises with the bit number. Start bit 4 and length 8 over bytes 0xA0
        // 0x05 take A as the low half and 5 as the high half, giving 0x5A.
        for (std::uint64_t i = 0; i < length; ++i) {
            const std::uint64_t p = signal.startBit + i;
            value |= ((static_cast<std::uint64_t>(payload[p >> 3U]) >> (p & 7U)) & 1U) << i;
        }
    }
    return value;
}

template <typename T>
constexpr std::uint64_t BitWidth() {
    // The size of bool is left to the implementation, so its width is fixed at 8 and a bool signal
    // may have up to 8 bits.
    return std::is_same<T, bool>::value ? 8U : sizeof(T) * 8U;
}

}  // namespace

// Extracts the signal at signalPos_ as a T. It checks the index, the width and the pointer, but
// not whether the signal fits the payload; ReadFromBitStream does that before calling.
template <typename T>
bool TixS2SDeserializer::Deserializer<T>::GetValueHelper(T& value) const {
    const auto& signals = pdu_.isignals;
    if (signalPos_ >= signals.size()) {
        TixLog::Error() << "Out of the pdu range, invalid deserialization[pdu=" << pdu_.pduName << "]";
        return false;
    }
    const auto& signal = signals[signalPos_];
    // Besides preventing truncation, this keeps the shifts in AssembleBits below 64.
    if (signal.signalLength > BitWidth<T>()) {
        TixLog::Error() << "Signal is longer than its type, invalid deserialization[pdu=" << pdu_.pduName
                        << ", signal=" << signal.signalName << ", signalLength=" << signal.signalLength
                        << ", typeBits=" << BitWidth<T>() << "]";
        return false;
    }
    if (payload_ == nullptr) {
        TixLog::Error() << "Bit copy fail, invalid deserialization";
        return false;
    }
    std::uint64_t bits = AssembleBits(payload_, signal);
    if constexpr (std::is_same<T, bool>::value) {
        value = bits != 0U;
    } else if constexpr (std::is_floating_point<T>::value) {
        using U = typename std::conditional<sizeof(T) == 4, std::uint32_t, std::uint64_t>::type;
        // The bits are taken as the floating-point pattern itself, not as an integer to convert.
        // memcpy does this without breaking the aliasing rules.
        const U raw = static_cast<U>(bits);
        std::memcpy(&value, &raw, sizeof(T));
    } else {
        const std::uint64_t length = signal.signalLength;
        // Extends the sign of a signal shorter than its type. Four bits 1101 have the top bit set,
        // so all higher bits are filled with ones and the result is -3, not 13. The length limits
        // avoid a shift by -1 for an empty signal and by 64 for a full-width one.
        if (std::is_signed<T>::value && length >= 1U && length < BitWidth<T>() &&
            ((bits >> (length - 1U)) & 1U)) {
            bits |= ~0ULL << length;
        }
        value = static_cast<T>(bits);
    }
    return true;
}

// Byte-wise variant for arrays and vectors. Bytes are copied in payload order and byteOrder plays
// no part. Unlike the scalar version it does its own range checks against size_.
template <>
bool TixS2SDeserializer::Deserializer<std::vector<std::uint8_t>>::GetValueHelper(
    std::vector<std::uint8_t>& value) const {
    const auto& signals = pdu_.isignals;
    if (signalPos_ >= signals.size()) {
        TixLog::Error() << "Signal index out of the pdu range.[pdu=" << pdu_.pduName << "]";
        return false;
    }
    const auto& signal = signals[signalPos_];
    const std::uint64_t payloadBits = size_ * 8U;
    // Must come before the subtraction below, which would otherwise wrap for a start beyond the
    // payload.
    if (signal.signalFlag && signal.startBit > payloadBits) {
        TixLog::Error() << "Data index out of the pdu range.[pdu=" << pdu_.pduName << "]";
        return false;
    }
    // With signalFlag set, the signal runs to the end of the payload: 10 bytes and start bit 16
    // leave 64 bits, so 8 bytes. Otherwise the configured length applies, and a remainder below
    // one byte is dropped by the division.
    const std::uint64_t bitCount = signal.signalFlag ? payloadBits - signal.startBit : signal.signalLength;
    const std::uint64_t byteCount = bitCount / 8U;
    TixLog::Verbose() << "isDynamic:" << (signal.signalFlag ? "true" : "false") << " copySize:" << byteCount;
    const std::uint64_t first = signal.startBit / 8U;
    // Split into two tests so that first + byteCount is not computed and cannot wrap.
    if (first > size_ || byteCount > size_ - first) {
        TixLog::Error() << "Data index out of the pdu range.[pdu=" << pdu_.pduName << "]";
        return false;
    }
    value.assign(byteCount, 0);
    // An empty signal is a valid result. The copy is skipped for it because memcpy_s reports an
    // error for a destination size of zero.
    if (byteCount != 0 && memcpy_s(value.data(), byteCount, payload_ + first, byteCount) != 0) {
        TixLog::Error() << "Memory copy return error.[pdu=" << pdu_.pduName << "]";
        return false;
    }
    return true;
}

// The base gets struct policy 0, so its Deserialize does not set isOuterStruct_ for these
// payloads. Scalars are read by this class's own ReadFromBitStream, where the byte order comes
// from each signal and not from the protocol.
TixS2SDeserializer::TixS2SDeserializer(const wardend::PduConfigInfo& pduConfig,
                                       const QueryFunction& queryFunction, DeserializeType deserializeType,
                                       FormatType formatType)
    : TixDeserializer(Protocol::SOMEIP, queryFunction, deserializeType, 0, formatType),
      deserializeS2SValueHandlerMap_(S2SValueHandlers()),
      pduConfig_(pduConfig) {
    TixLog::InitLog();
}

const std::map<std::string, TixS2SDeserializer::S2SHandler>& TixS2SDeserializer::S2SValueHandlers() {
    using D = TixS2SDeserializer;
    // Holds fewer spellings than the base table: no short forms such as int8 or float32, and no
    // strings. SubStdDataType must yield exactly one of these names.
    static const std::map<std::string, S2SHandler> table{
        {"bool", &D::S2SValue<bool, int>},
        {"float", &D::S2SValue<float, float>},
        {"double", &D::S2SValue<double, double>},
        {"int8_t", &D::S2SValue<std::int8_t, int>},
        {"int16_t", &D::S2SValue<std::int16_t, std::int16_t>},
        {"int32_t", &D::S2SValue<std::int32_t, std::int32_t>},
        {"int64_t", &D::S2SValue<std::int64_t, std::int64_t>},
        {"uint8_t", &D::S2SValue<std::uint8_t, unsigned>},
        {"uint16_t", &D::S2SValue<std::uint16_t, std::uint16_t>},
        {"uint32_t", &D::S2SValue<std::uint32_t, std::uint32_t>},
        {"uint64_t", &D::S2SValue<std::uint64_t, std::uint64_t>},
    };
    return table;
}

// The unqualified call reaches this class's ReadFromBitStream, which hides the base version. It
// reads at the current signal and leaves msg.offset alone.
template <typename T, typename Out>
bool TixS2SDeserializer::S2SValue(Message& msg, std::stringstream& stream) {
    T value{};
    if (!ReadFromBitStream(msg, value)) {
        return false;
    }
    datatype::WriteNumber(stream, static_cast<Out>(value));
    return true;
}

TixS2SDeserializer::~TixS2SDeserializer() = default;

// Records the payload size before the payload is moved away, as later range checks use it. An
// empty payload or a configuration without a PDU name gives an empty string. signalPos is not
// reset here, so without StartPayload a second call goes on from the last signal.
std::string TixS2SDeserializer::Deserialize(const std::string& elementName, const std::string& dataTypeName,
                                            std::vector<std::uint8_t>&& payload,
                                            const std::vector<OutMbufData>& bufferChains) {
    pduSize = payload.size();
    TixLog::Verbose() << "Begin to deserialize pdu.[pduSize=" << pduSize << "],[signalPos=" << signalPos
                      << "]";
    if (pduSize == 0 || pduConfig_.pduName.empty()) {
        TixLog::Error() << "Deserialize pdu failed.";
        return std::string();
    }
    return TixDeserializer::Deserialize(elementName, dataTypeName, std::move(payload), bufferChains);
}

void TixS2SDeserializer::StartPayload() {
    TixDeserializer::StartPayload();
    signalPos = 0;
    pduSize = 0;
}

// Called once for each leaf consumed. The leaves of the data type must therefore come in the same
// order as the entries of isignals.
void TixS2SDeserializer::NextSignal() {
    ++signalPos;
    TixLog::Verbose() << "Current signalPos is " << signalPos;
}

// Checks that a current signal exists and fits the payload, then hands over to the extractor. It
// does not advance signalPos, so the caller has to do so after success.
template <typename T>
bool TixS2SDeserializer::ReadFromBitStream(Message& msg, T& value) const {
    if (msg.payload.empty()) {
        TixLog::Error() << "[TixS2SDeserializer][Pdu data is empty]";
        return false;
    }
    if (signalPos >= pduConfig_.isignals.size()) {
        TixLog::Error() << "Out of the pdu range, invalid deserialization[pdu=" << pduConfig_.pduName << "]";
        return false;
    }
    const auto& signal = pduConfig_.isignals[signalPos];
    const std::uint64_t bits = static_cast<std::uint64_t>(msg.payload.size()) * 8U;
    if (!SignalInPayload(signal, bits)) {
        TixLog::Error("TixS2SDeserializer_ReadFromBitStream" + pduConfig_.pduName, 500)
            << "Out of payload range, invalid deserialization[pdu=" << pduConfig_.pduName
            << ", payloadLen(bits)=" << bits << ", signal=" << signal.signalName << "]";
        return false;
    }
    Deserializer<T> extract(msg.payload.data(), msg.payload.size(), pduConfig_, signalPos);
    return extract.GetValueHelper(value);
}

// Decodes a scalar leaf from the current signal. The position moves on only after the value was
// written, so a failed read leaves signalPos at the signal that caused it.
bool TixS2SDeserializer::DeserializeValue(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    const std::string primitive = SubStdDataType(td->definitions.primitive);
    auto it = deserializeS2SValueHandlerMap_.find(primitive);
    if (it == deserializeS2SValueHandlerMap_.end()) {
        TixLog::Error() << "Unable to deserialize unknown primitive data type '" << primitive << "'";
        return false;
    }
    if (!(this->*(it->second))(msg, stream)) {
        TixLog::Verbose() << "[ECHO] result: " << stream.str();
        return false;
    }
    NextSignal();
    return true;
}

bool TixS2SDeserializer::DeserializeArray(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    if (signalPos < pduConfig_.isignals.size()) {
        const auto& signal = pduConfig_.isignals[signalPos];
        // Compares elements with whole bytes, so each array element takes one byte: a 64-bit
        // signal matches an array length of 8.
        if (td->definitions.arrayLength != signal.signalLength / 8U) {
            TixLog::Error() << "The size of array in msg is not the same with the size in pduInfo[arraySize="
                            << td->definitions.arrayLength << "],[signalLength=" << signal.signalLength
                            << "]";
            return false;
        }
        if (IsHeaderStyle()) {
            stream << "\"<array type: " << td->definitions.arrayTemplate << ", "
                   << "length: " << td->definitions.arrayLength << ">\"";
            // The summary replaces the contents, but the signal must still be consumed or the next
            // leaf would read the array's bits.
            NextSignal();
            return true;
        }
    }
    // With no signals left, the checks above are skipped and this call fails, because the
    // extractor rejects the index.
    return DeserializePduArrayContext(msg, stream);
}

bool TixS2SDeserializer::DeserializeVectorSOMEIP(Message& msg, std::stringstream& stream) {
    const TypeDefinition* td = FindDefinition(msg.dataTypeName);
    if (td == nullptr) {
        return ReturnLog(DeserializationRetCode::TYPE_MISSING, msg.dataTypeName);
    }
    if (signalPos < pduConfig_.isignals.size() && IsHeaderStyle()) {
        const auto& signal = pduConfig_.isignals[signalPos];
        const std::uint64_t bits = pduSize * 8U;
        // Guards the unsigned subtraction in the summary below.
        if (signal.startBit > bits) {
            TixLog::Error("TixS2SDeserializer_ReadFromBitStream" + pduConfig_.pduName, 500)
                << "Out of payload range, invalid deserialization[pdu=" << pduConfig_.pduName
                << ", payloadLen(bits)=" << bits << ", signal=" << signal.signalName << "]";
            return false;
        }
        // The length printed is what remains from the start bit to the payload's end: for 10 bytes
        // and start bit 16 it is (80 - 16) / 8 = 8.
        stream << "\"<vector type: " << td->definitions.vectorTemplate << ", "
               << "length: " << (bits - signal.startBit) / 8U << ">\"";
        NextSignal();
        return true;
    }
    return DeserializePduVectorContext(msg, stream);
}

bool TixS2SDeserializer::DeserializePduArrayContext(Message& msg, std::stringstream& stream) {
    return PrintSignalBytes(msg, stream, "array");
}

bool TixS2SDeserializer::DeserializePduVectorContext(Message& msg, std::stringstream& stream) {
    return PrintSignalBytes(msg, stream, "vector");
}

// Shared by arrays and vectors; kind appears only in the error text. The bytes are fetched
// completely before anything is written, so a failed read adds no partial list. The whole list
// uses up one signal, however many elements it has.
bool TixS2SDeserializer::PrintSignalBytes(Message& msg, std::stringstream& stream, const char* kind) {
    if (!IsValue(msg.dataTypeName)) {
        TixLog::Error() << "The " << kind << " type is not value type.[type=" << msg.dataTypeName << "]";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    Deserializer<std::vector<std::uint8_t>> extract(msg.payload.data(), pduSize, pduConfig_, signalPos);
    if (!extract.GetValueHelper(bytes)) {
        return false;
    }
    stream << "[ ";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            stream << ", ";
        }
        // Without the cast a byte of 65 would be printed as the letter A.
        stream << static_cast<unsigned>(bytes[i]);
    }
    stream << " ]";
    NextSignal();
    return true;
}

}  // namespace tix
