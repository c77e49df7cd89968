// Signal-based PDU decoder: signals cut out of the payload by bit position.
#include "test_types.h"
#include "tix/tools/datatype/tix_s2s_deserializer.h"

namespace tix {
namespace test {
namespace {

// Builds one primitive signal. Its name is "sig" plus the start bit, which is how an expected log
// text can say signal=sig15, so two signals with the same start bit would share a name. The
// dynamic flag goes with length 0 in the vector tests, where the extent comes from the payload.
wardend::IsignalInfo Signal(std::uint64_t start, std::uint64_t length, const std::string& order,
                            bool dynamic = false) {
    wardend::IsignalInfo s;
    s.signalName = "sig" + std::to_string(start);
    s.signalKind = "primitive";
    s.startBit = start;
    s.signalLength = length;
    s.byteOrder = order;
    s.signalFlag = dynamic;
    return s;
}

// The order also decides which end of the signal the start bit marks. With kLsb it is the lowest
// bit and the signal grows upwards; with kMsb it is the highest bit and the signal runs down
// through the byte, then on into the next byte from its bit 7.
const char* kLsb = "mostSignificantByteLast";
const char* kMsb = "mostSignificantByteFirst";

class S2sTest : public DecoderTest {
  protected:
    void SetUp() override {
        DecoderTest::SetUp();
        // F and F32 differ only in the primitive name they carry: "float" is decoded, while
        // "float32" is the unknown name that the failure test relies on.
        types_.texts = {{"U8", Value("U8", "uint8_t")},
                        {"I8", Value("I8", "int8_t")},
                        {"U16", Value("U16", "uint16_t")},
                        {"I32", Value("I32", "int32_t")},
                        {"I64", Value("I64", "int64_t")},
                        {"F", Value("F", "float")},
                        {"B", Value("B", "bool")},
                        {"F32", Value("F32", "float32")},
                        {"A4", Array("A4", "U8", "4")},
                        {"V", Vector("V", "U8")},
                        {"Mode", Enum("Mode", "U8")},
                        {"Two", Struct("Two", {"a:U8", "b:A4"})},
                        {"Pair", Struct("Pair", {"a:U8", "b:U8"})}};
    }
    // Creates a new decoder for each call, because a decoder keeps its place in the signal list
    // between payloads. An empty result means that decoding failed.
    std::string Decode(std::vector<wardend::IsignalInfo> signals, const std::string& type, Bytes bytes,
                       std::uint8_t style = 0) {
        wardend::PduConfigInfo pdu;
        pdu.pduName = "PduA";
        pdu.isignals = std::move(signals);
        TixS2SDeserializer d(pdu, types_.Query(), 0, style);
        return d.Deserialize("e", type, std::move(bytes), {});
    }
    TypeSet types_;
};

// Bytes 0x12, 0x34 give 0x3412 = 13330 with the least significant byte first and 0x1234 = 4660
// with the most significant first. Sign extension starts at the signal's own top bit, not the
// type's: 0x05 in 3 bits is 101, so 5 - 8 = -3.
TEST_F(S2sTest, WorkedSignalExamples) {
    struct Case {
        wardend::IsignalInfo signal;
        const char* type;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {Signal(0, 8, kLsb), "U8", {0xA5}, "{ \"e\" : 165 }"},
        {Signal(0, 8, kLsb), "I8", {0xA5}, "{ \"e\" : -91 }"},
        {Signal(0, 16, kLsb), "U16", {0x12, 0x34}, "{ \"e\" : 13330 }"},
        {Signal(7, 16, kMsb), "U16", {0x12, 0x34}, "{ \"e\" : 4660 }"},
        {Signal(21, 4, kMsb), "U8", {0, 0, 0x3C}, "{ \"e\" : 15 }"},  // bits 2 to 5 of byte 2
        {Signal(0, 32, kLsb), "I32", {0, 0, 0, 0x80}, "{ \"e\" : -2147483648 }"},
        {Signal(0, 32, kLsb), "I32", {0xFE, 0xFF, 0xFF, 0xFF}, "{ \"e\" : -2 }"},
        {Signal(0, 64, kLsb), "I64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "{ \"e\" : -2 }"},
        {Signal(0, 3, kLsb), "I8", {0x05}, "{ \"e\" : -3 }"},
        {Signal(0, 32, kLsb), "F", {0, 0, 0xC0, 0x3F}, "{ \"e\" : 1.500000 }"},
        {Signal(3, 1, kLsb), "B", {0x08}, "{ \"e\" : 1 }"},
        {Signal(0, 8, kLsb), "Mode", {3}, "{ \"e\" : \"Mode::3\" }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode({c.signal}, c.type, c.bytes), c.text) << c.type << " " << c.signal.startBit;
    }
}

TEST_F(S2sTest, SignalsOutsideTypeOrPayloadFail) {
    // Longer than its type: the leaf fails instead of printing a made-up 0.
    EXPECT_EQ(Decode({Signal(0, 17, kLsb)}, "U16", {1, 2, 3}), "");
    // Three payload bytes hold all 17 bits, so only the width of the 16-bit type can cause this
    // failure.
    EXPECT_TRUE(Logged("Signal is longer than its type, invalid deserialization[pdu=PduA"));
    // Bit 7 of the last byte, 16 bits most significant first: beyond the payload.
    EXPECT_EQ(Decode({Signal(15, 16, kMsb)}, "U16", {1, 2}), "");
    // Bit 15 is the top bit of the second and last byte, so only 8 of the 16 bits exist.
    EXPECT_TRUE(
        Logged("Out of payload range, invalid deserialization[pdu=PduA, payloadLen(bits)=16, signal=sig15]"));
    // A start bit near 2^64 must not wrap the bounds check.
    EXPECT_EQ(Decode({Signal(~0ULL - 3, 8, kLsb)}, "U8", {1, 2}), "");
    // The start is 2^64 - 4, so adding the length 8 in 64 bits would give 4, which looks like a
    // position inside the 16-bit payload.
    EXPECT_EQ(Decode({Signal(~0ULL - 3, 8, kMsb)}, "U8", {1, 2}), "");
    // Each leaf takes a signal of its own: a uses the only one and b finds none, which fails the
    // whole struct although the payload has a second byte.
    EXPECT_EQ(Decode({Signal(0, 8, kLsb)}, "Pair", {1, 2}), "");
    EXPECT_TRUE(Logged("Out of the pdu range, invalid deserialization[pdu=PduA]"));
    EXPECT_EQ(Decode({Signal(0, 32, kLsb)}, "F32", {0, 0, 0, 0}), "");
    EXPECT_TRUE(Logged("Unable to deserialize unknown primitive data type 'float32'"));

    // This PDU has neither a name nor signals, and the call must fail even though the payload
    // could hold the value.
    wardend::PduConfigInfo unnamed;
    TixS2SDeserializer d(unnamed, types_.Query(), 0, 0);
    EXPECT_EQ(d.Deserialize("e", "U8", {1}, {}), "");
    EXPECT_TRUE(Logged("Deserialize pdu failed."));
}

TEST_F(S2sTest, ArraysAndVectors) {
    const Bytes five{0x09, 0x01, 0x02, 0x03, 0x04};
    // One signal covers the whole array: 32 bits from bit 8 are four U8 elements, and the leading
    // 0x09 is left out.
    EXPECT_EQ(Decode({Signal(8, 32, kLsb)}, "A4", five), "{ \"e\" : [ 1, 2, 3, 4 ] }");
    EXPECT_EQ(Decode({Signal(8, 32, kLsb)}, "A4", five, 2), "{ \"e\" : \"<array type: U8, length: 4>\" }");
    // 24 bits would fill only three of the four elements, and a fixed array is refused rather than
    // printed short.
    EXPECT_EQ(Decode({Signal(8, 24, kLsb)}, "A4", five), "");
    EXPECT_TRUE(Logged(
        "The size of array in msg is not the same with the size in pduInfo[arraySize=4],[signalLength=24]"));
    const Bytes six{1, 2, 3, 4, 5, 6};
    // A dynamic signal reaches to the end of the payload: 48 bits less the start at 16 leaves 32,
    // hence four elements.
    EXPECT_EQ(Decode({Signal(16, 0, kLsb, true)}, "V", six), "{ \"e\" : [ 3, 4, 5, 6 ] }");
    EXPECT_EQ(Decode({Signal(16, 0, kLsb, true)}, "V", six, 2),
              "{ \"e\" : \"<vector type: U8, length: 4>\" }");
    // Seven bits hold no complete U8, which yields an empty list and not a failure.
    EXPECT_EQ(Decode({Signal(0, 7, kLsb)}, "V", six), "{ \"e\" : [  ] }");
    // A second array leaf with no signal left fails instead of printing [ 0 ].
    EXPECT_EQ(Decode({Signal(0, 8, kLsb)}, "Two", five), "");
    EXPECT_TRUE(Logged("Signal index out of the pdu range.[pdu=PduA]"));
    // Signals are matched to leaves in declaration order: the first serves a, the second serves
    // the whole array b.
    EXPECT_EQ(Decode({Signal(0, 8, kLsb), Signal(8, 32, kLsb)}, "Two", five),
              "{ \"e\" : { \"a\" : 9, \"b\" : [ 1, 2, 3, 4 ] } }");
    // The start at bit 64 lies beyond the 48 payload bits. Style 2 prints just the element count,
    // yet the range must still be checked before that count is derived.
    EXPECT_EQ(Decode({Signal(64, 0, kLsb, true)}, "V", six, 2), "");
}

// The position in the signal list survives a call, so the second identical payload finds no signal
// left and fails.
TEST_F(S2sTest, OneDecoderServesOnePayload) {
    wardend::PduConfigInfo pdu;
    pdu.pduName = "PduA";
    pdu.isignals = {Signal(0, 8, kLsb)};
    TixS2SDeserializer d(pdu, types_.Query(), 0, 0);
    EXPECT_EQ(d.Deserialize("e", "U8", {7}, {}), "{ \"e\" : 7 }");
    EXPECT_EQ(d.Deserialize("e", "U8", {7}, {}), "");
}

// Restarted, the decoder takes the next payload from the PDU's first signal.
TEST_F(S2sTest, RestartedDecoderServesTheNextPayload) {
    wardend::PduConfigInfo pdu;
    pdu.pduName = "PduA";
    pdu.isignals = {Signal(0, 8, kLsb)};
    TixS2SDeserializer d(pdu, types_.Query(), 0, 0);
    // Three rounds show that StartPayload can be repeated, and that calling it before the first
    // payload does no harm.
    for (const std::uint8_t value : {std::uint8_t{7}, std::uint8_t{9}, std::uint8_t{11}}) {
        d.StartPayload();
        EXPECT_EQ(d.Deserialize("e", "U8", {value}, {}), "{ \"e\" : " + std::to_string(value) + " }");
        EXPECT_EQ(d.GetDeserializationRetCode(), TixDeserializer::DeserializationRetCode::SUCCESS);
    }
}

}  // namespace
}  // namespace test
}  // namespace tix
