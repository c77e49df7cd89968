// eventconv: converts a sample runtime event description into the daemon's
// registration record and prints it.
//   eventconv dds       DDS event, transports {UDP, SHM, RESERVED, PCIE}
//   eventconv someip    SOME/IP event with a leaf SOME/IP configuration
//   eventconv signal    SOME/IP event with a signal-based configuration
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tix/base/standard_output.h"
#include "tix/common/serialize/serialize_config.h"
#include "tix/wardend/config/tix_wardend_config.h"

namespace dds = tix::cm::driver::dds;
namespace someip = tix::cm::driver::someip;
using tix::wardend::EventRegisterInfo;

namespace {
// Prints the key, the byte count in brackets and the bytes as two-digit hex. The bytes {0x01,
// 0xab} under key k give "k(2)=01 ab"; an empty vector gives "k(0)=" and a newline.
void Hex(const char* key, const std::vector<std::uint8_t>& bytes) {
    std::printf("%s(%zu)=", key, bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The space goes before each byte except the first, so the line has no trailing blank.
        std::printf("%s%02x", i != 0 ? " " : "", bytes[i]);
    }
    std::printf("\n");
}

// Fills the part that both event kinds share. It takes the base type by reference, so the caller's
// derived event is changed in place, and it has to run before the event goes to the converter.
void Common(tix::cm::type::EntityInfo& e) {
    e.SetServiceName("Svc");
    e.SetShortName("Speed[1]");
    e.SetDataTypeName("/pkg/Speed");
    e.SetServiceId(0x1234);
    (void)e.SetInstanceId("1");
    e.SetNetwork({{"127.0.0.1", true}});
}

// Prints the common fields first, then one block per entry of driverEventInfo. Each key other than
// DDS takes the else branch and is read from someipEventInfo, so another driver type would need
// its own branch.
void PrintRecord(const EventRegisterInfo& r) {
    std::printf("shortName=%s\neventType=%s\nserializationType=%u\n", r.shortName.c_str(),
                r.eventType.c_str(), static_cast<unsigned>(r.serializeConfig.serializationType));
    for (const auto& entry : r.driverEventInfo) {
        if (entry.first == tix::wardend::DriverType::DDS) {
            const auto& d = entry.second.ddsEventInfo;
            std::printf("dds.networkIP=%s\ndds.subnetMask=%s\ndds.domainId=%u\ndds.transportQos=",
                        d.networkIP.c_str(), d.subnetMask.c_str(), d.domainId);
            // Values follow the label on one line in the order the record holds them, each with a
            // space after it; an empty list leaves just the label.
            for (const auto t : d.transportQos) {
                std::printf("%u ", static_cast<unsigned>(t));
            }
            std::printf("\n");
        } else {
            const auto& s = entry.second.someipEventInfo;
            std::printf("someip.port=%u\nsomeip.eventGroupIds=", s.port);
            for (const auto g : s.eventGroupIds) {
                std::printf("%u ", g);
            }
            std::printf("\n");
            Hex("someip.serializeData", s.serializeData);
        }
    }
}
}  // namespace

namespace {

// Builds one sample event, lets the converter fill the record through its reference parameter and
// prints it. The usage branch returns 2 before PrintRecord, so no empty record is printed.
int Run(int argc, char** argv) {
    // A missing or extra argument gives an empty kind, which matches no branch and ends in the
    // usage message like an unknown word.
    const std::string kind = argc == 2 ? argv[1] : "";
    const tix::wardend::config::TixWardendConfig conv;
    EventRegisterInfo record;
    if (kind == "dds") {
        dds::DDSEventInfo e;
        Common(e);
        // The domain id is negative and the transport list includes RESERVED, so the output shows
        // what the converter makes of both.
        e.SetDomainId(-1);
        e.SetTransportQos({dds::TransportQos::UDP, dds::TransportQos::SHM, dds::TransportQos::RESERVED,
                           dds::TransportQos::PCIE});
        conv.GetDDSEventRegisterInfo(e, record, true, "eventconv");
    } else if (kind == "someip" || kind == "signal") {
        someip::SomeipEventInfo e;
        Common(e);
        e.SetAddress("127.0.0.1");
        // The groups are given unsorted, so the printed line shows the order in which the record
        // ends up holding them.
        e.SetEventGroups({5, 1, 3});
        if (kind == "someip") {
            e.SetSerializeConfig(std::make_shared<tix::common::SomeipSerializeConfig>());
        } else {
            // Kept under its concrete type until the name, length and signal are set, then handed
            // to the event.
            auto signal = std::make_shared<tix::common::SignalSerializeConfig>();
            signal->SetName("PDU1");
            signal->SetLength(8);
            signal->AddSignal({"speed", false, false, 0, 16, 7});
            e.SetSerializeConfig(signal);
        }
        conv.GetSOMEIPEventRegisterInfo(e, record, false, "eventconv");
    } else {
        std::fputs("[ERROR]: usage: eventconv dds|someip|signal\n", stderr);
        return 2;
    }
    PrintRecord(record);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
