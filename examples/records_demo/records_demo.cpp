// Builds an application's event registration, serializes it in the plain
// shared-memory layout, prints the bytes and the record decoded from them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tix/base/standard_output.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/common/serialize/shm_serializer.h"
#include "tix/wardend/records.h"

namespace {

using namespace tix::wardend;

AppRegisterInfo MakeRequest() {
    AppRegisterInfo request;
    request.isPub = true;
    // Goes together with eventRegisterInfo, the part of the record that is filled in below.
    request.infoType = AppRegisterInfoType::EVENT;

    EventRegisterInfo& event = request.eventRegisterInfo;
    event.serviceName = "/demo/SpeedService";
    event.shortName = "/demo/SpeedService/speed";
    event.eventType = event.shortName;
    event.appName = "speed_publisher";
    event.dataType = "/demo/SpeedType";
    event.nodePid = 1234;
    event.serializeConfig.serializationType = SerializationType::CM;
    event.domainName = "localhost";
    event.isOnline = true;

    // Indexing creates the DDS entry, and the reference writes straight into it. It is the one
    // driver added here, so the print loop in Run shows one block for it.
    DDSEventInfo& dds = event.driverEventInfo[DriverType::DDS].ddsEventInfo;
    dds.serviceId = 0x2A;
    dds.instanceId = 1;
    dds.networkIP = "127.0.0.1";
    dds.subnetMask = "255.0.0.0";
    dds.domainId = 3;
    dds.topicName = "rt/demo/speed";
    dds.transportQos = {TransportQos::UDP, TransportQos::SHM};
    dds.reliabilityKind = ReliabilityKind::RELIABLE;
    return request;
}

// Prints rows of an offset, 16 bytes in hex and the same bytes as text. For 20 bytes the rows
// start at 000000 and 000010.
void PrintHex(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::printf("%06zx ", row);
        std::string text;
        // Runs to the full 16 columns even past the end of the data. In a row with 4 bytes the
        // other 12 columns become three blanks each, which keeps the text column aligned.
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < bytes.size()) {
                std::printf(" %02x", bytes[i]);
                // Bytes outside 0x20 to 0x7E become a dot. Text therefore never contains a NUL,
                // and printing it through c_str() shows the whole row.
                text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
            } else {
                std::printf("   ");
            }
        }
        std::printf("  |%s|\n", text.c_str());
    }
}

const char* Transport(TransportQos qos) {
    // There is no default case, so compilers that check enum switches can point out an enumerator
    // that is not handled. A value outside the enum's names falls through to "?".
    switch (qos) {
        case TransportQos::UDP:
            return "UDP";
        case TransportQos::ICC:
            return "ICC";
        case TransportQos::DSHM:
            return "DSHM";
        case TransportQos::SHM:
            return "SHM";
        case TransportQos::DSHM_MBUF:
            return "DSHM_MBUF";
        case TransportQos::FSHM:
            return "FSHM";
        case TransportQos::PCIE:
            return "PCIE";
    }
    return "?";
}

}  // namespace

namespace {

int Run() {
    const AppRegisterInfo request = MakeRequest();

    const tix::common::ShmSerializer serializer{tix::common::ShmSerializeConfig()};
    // The size is asked first because Serialize writes into a buffer that the caller provides. The
    // same figure later serves to check how much the deserializer consumed.
    const auto size = serializer.GetSize(request);
    if (size.HasError()) {
        std::printf("[ERROR]: GetSize failed: %s\n", size.GetResult().Message());
        return 1;
    }
    std::vector<std::uint8_t> bytes(size.GetSize());
    const auto written = serializer.Serialize(request, bytes.data(), bytes.size());
    if (written.HasError()) {
        std::printf("[ERROR]: Serialize failed: %s\n", written.Message());
        return 1;
    }
    std::printf("[INFO]: AppRegisterInfo (event registration), %zu bytes:\n", bytes.size());
    PrintHex(bytes);

    AppRegisterInfo decoded;
    // Uses a default-built configuration just as the serializer does; the two must agree, or the
    // bytes would be read in a different layout.
    const tix::common::ShmDeserializer deserializer{tix::common::ShmSerializeConfig()};
    std::size_t consumed = 0;
    const auto read = deserializer.Deserialize(decoded, bytes.data(), bytes.size(), consumed);
    // Decoding without an error is not enough. If bytes were left over, reader and writer would
    // disagree about the layout, so consumed must equal the buffer size.
    if (read.HasError() || consumed != bytes.size()) {
        std::printf("[ERROR]: Deserialize failed: %s\n", read.Message());
        return 1;
    }

    // From here on the values come from the decoded record, not from request, so the output shows
    // what survived the round trip.
    const EventRegisterInfo& event = decoded.eventRegisterInfo;
    std::printf("[INFO]: decoded again:\n");
    std::printf("  isPub          %s\n", decoded.isPub ? "true" : "false");
    std::printf("  infoType       %u\n", static_cast<unsigned>(decoded.infoType));
    std::printf("  shortName      %s\n", event.shortName.c_str());
    std::printf("  appName        %s\n", event.appName.c_str());
    std::printf("  dataType       %s\n", event.dataType.c_str());
    std::printf("  nodePid        %d\n", event.nodePid);
    std::printf("  isOnline       %s\n", event.isOnline ? "true" : "false");
    for (const auto& entry : event.driverEventInfo) {
        std::printf("  driverEventInfo[%u]\n", static_cast<unsigned>(entry.first));
        const DDSEventInfo& dds = entry.second.ddsEventInfo;
        // Pads to four lower-case hex digits, so the service id 0x2A appears as 0x002a.
        std::printf("    serviceId    0x%04x\n", dds.serviceId);
        std::printf("    instanceId   %u\n", dds.instanceId);
        std::printf("    networkIP    %s/%s\n", dds.networkIP.c_str(), dds.subnetMask.c_str());
        std::printf("    domainId     %u\n", dds.domainId);
        std::printf("    topicName    %s\n", dds.topicName.c_str());
        std::printf("    transportQos");
        for (TransportQos qos : dds.transportQos) {
            std::printf(" %s", Transport(qos));
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main() {
    return tix::base::RunCheckedMain([&] { return Run(); });
}
