// Random type definitions and payloads through the type-driven decoder (DDS or plain SOME/IP).
#include "fuzz_input.h"

#ifndef TIX_FUZZ_PROTOCOL
// The value is cast to TixDeserializer::Protocol, so 1 selects DDS; a build that defines it as 2
// gets SOME/IP.
#define TIX_FUZZ_PROTOCOL 1
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tix::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tix::fuzz::Input in(data, size);
    const auto types = tix::fuzz::MakeTypes(in);
    const std::uint8_t style = in.Byte() % 4;
    const std::uint8_t flags = in.Byte();
    // Gives zero to two identical buffer chains. With flags 13 there is one chain, and bits 2 and
    // 3 set both the deserialize type and the structure policy to 1.
    std::vector<tix::OutMbufData> chains(flags % 3, tix::OutMbufData{{1, 2}, {3}});
    tix::TixDeserializer::ClearProcessTablesForTest();
    tix::TixDeserializer d(static_cast<tix::TixDeserializer::Protocol>(TIX_FUZZ_PROTOCOL),
                           tix::fuzz::Query(types), (flags >> 2) & 1, (flags >> 3) & 1, style);
    (void)d.Deserialize("fuzz", "T0", in.Rest(), chains);
    return 0;
}
