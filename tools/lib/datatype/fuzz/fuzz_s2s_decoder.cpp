// Random type definitions, PDU layouts and payloads through the signal-PDU decoder.
#include "fuzz_input.h"
#include "tix/tools/datatype/tix_s2s_deserializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tix::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* orders[] = {"mostSignificantByteFirst", "mostSignificantByteLast", "opaque"};
    tix::fuzz::Input in(data, size);
    const auto types = tix::fuzz::MakeTypes(in);
    tix::wardend::PduConfigInfo pdu;
    pdu.pduName = "fuzz";
    const int signals = in.Byte() % 6;
    for (int i = 0; i < signals; ++i) {
        tix::wardend::IsignalInfo s;
        const std::uint8_t shape = in.Byte();
        // One byte steers several choices: 13 leaves remainder 1 for mostSignificantByteLast, sets
        // the flag and takes a raw 64-bit start bit, but a small length.
        s.byteOrder = orders[shape % 3];
        s.signalFlag = (shape & 4) != 0;
        // Mostly small positions, sometimes raw 64-bit ones.
        s.startBit = (shape & 8) ? in.U64() : in.Byte();
        // The small form runs from 0 to 71 bits, so it covers empty signals and ones wider than 64
        // bits.
        s.signalLength = (shape & 16) ? in.U64() : in.Byte() % 72;
        pdu.isignals.push_back(s);
    }
    const std::uint8_t style = in.Byte() % 4;
    // Each input defines T0 to T7 anew, so definitions kept from an earlier run must go before the
    // decoder is built.
    tix::TixDeserializer::ClearProcessTablesForTest();
    tix::TixS2SDeserializer d(pdu, tix::fuzz::Query(types), 0, style);
    (void)d.Deserialize("fuzz", "T0", in.Rest(), {});
    return 0;
}
