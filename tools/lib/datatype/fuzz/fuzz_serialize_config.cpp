// Raw serialization-configuration bytes through the readers and the TLV scan.
#include "fuzz_input.h"
#include "tix/tools/serialize_config/serialize_config_helper.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tix::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tix::tixtools::common::SerializeConfigHelper;
    // The three readers get the same whole input, including the byte that also steers the scan
    // below.
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)SerializeConfigHelper::ChangeRawDataToSomeipSerializeConfig(bytes);
    (void)SerializeConfigHelper::ChangeRawDataToConfigForMethod(bytes);
    (void)SerializeConfigHelper::ChangeRawDataToPduConfigInfo(bytes);
    if (size > 1) {
        // The first byte is split into the byte order (bit 0) and a number from 0 to 127: 0x09
        // means big endian and 4. The size check leaves at least one byte to scan.
        const auto order = (data[0] & 1) ? tix::wardend::ByteOrder::BIG_ENDIAN_ORDER
                                         : tix::wardend::ByteOrder::LITTLE_ENDIAN_ORDER;
        (void)SerializeConfigHelper::RecordDataId(order, data[0] >> 1, data + 1, size - 1);
    }
    return 0;
}
