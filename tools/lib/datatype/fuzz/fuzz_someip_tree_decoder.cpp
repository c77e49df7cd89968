// Random type definitions, serialization trees and payloads through the SOME/IP tree decoder.
#include "fuzz_input.h"
#include "tix/tools/datatype/tix_someip_deserializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tix::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tix::fuzz::Input in(data, size);
    const auto types = tix::fuzz::MakeTypes(in);
    const auto tree = tix::fuzz::MakeTree(in, 0);
    // The low two bits choose the output style and bit 2 the last constructor argument: 6 gives
    // style 2 and true.
    const std::uint8_t flags = in.Byte();
    // Type names repeat from input to input with other definitions, so the process tables are
    // emptied before the decoder exists.
    tix::TixDeserializer::ClearProcessTablesForTest();
    tix::tixtools::common::TixSomeipDeserializer d(tix::fuzz::Query(types), tree, flags % 4,
                                                   (flags & 4) != 0);
    (void)d.Deserialize("fuzz", "T0", in.Rest(), {});
    return 0;
}
