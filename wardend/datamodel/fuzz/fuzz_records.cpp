// Registration and answer records from raw bytes: the deserializer checks
// every length against what remains, and what it accepts serializes back to
// bytes that deserialize to the same record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/registration_bounds.h"
#include "tix/common/serialize.h"
#include "tix/wardend/app_register_info.h"
#include "tix/wardend/query_records.h"

namespace {

// Feeds arbitrary bytes to the record deserializer and aborts when an accepted record does not
// survive a second trip. The first byte modulo 3 picks the record type and the rest is the
// payload; rejected payloads simply end the run. The comparison is between two serializations, not
// against the input, so the records need no equality operator. With TIX_FUZZ_RECORDS_SEEDS
// defined, the entry point is replaced by a program that writes starting inputs in that same
// layout, kind byte first.
template <typename Record>
void RoundTrip(const std::uint8_t* data, std::size_t size) {
    Record record;
    if (!tix::common::ShmDeserialize(record, data, size).IsOk()) {
        return;
    }
    (void)tix::wardend::RegistrationFault(record);
    const std::vector<std::uint8_t> once = tix::common::ShmSerialize(record);
    Record again;
    if (!tix::common::ShmDeserialize(again, once.data(), once.size()).IsOk() ||
        tix::common::ShmSerialize(again) != once) {
        std::abort();
    }
}

}  // namespace

#ifndef TIX_FUZZ_RECORDS_SEEDS
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // First byte: which record.
    switch (data[0] % 3) {
        // The case numbers must match the kind values passed to Seed, since both sides share the
        // layout. A first byte of 7 gives 7 % 3 = 1 and so selects the NodeInfo list.
        case 0:
            RoundTrip<tix::wardend::AppRegisterInfo>(data + 1, size - 1);
            break;
        case 1:
            RoundTrip<std::vector<tix::wardend::NodeInfo>>(data + 1, size - 1);
            break;
        default:
            RoundTrip<std::vector<tix::wardend::EventInfoWithPubSub>>(data + 1, size - 1);
            break;
    }
    return 0;
}
#else
namespace {
// Puts the kind byte in front of the serialized record, where LLVMFuzzerTestOneInput strips it
// again. The directory must already exist, because fopen creates only the file.
template <typename Record>
void Seed(const std::string& dir, const char* name, std::uint8_t kind, const Record& r) {
    std::vector<std::uint8_t> bytes = tix::common::ShmSerialize(r);
    bytes.insert(bytes.begin(), kind);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: records_seed_writer <corpus dir>\n");
        return 2;
    }
    using namespace tix::wardend;
    AppRegisterInfo event;
    event.isPub = true;
    event.infoType = AppRegisterInfoType::EVENT;
    event.eventRegisterInfo.appName = "camera_node";
    event.eventRegisterInfo.shortName = "FrontImage";
    event.eventRegisterInfo.dataType = "/sensor/Image";
    EventInfo info;
    info.ddsEventInfo.topicName = "rt/front_image";
    info.ddsEventInfo.ddsAttributes["history"] = "keep_last";
    // Filled although the entry is stored under DDS, so the seed also holds a non-empty vector in
    // the SOME/IP half.
    info.someipEventInfo.eventGroupIds = {1, 2};
    event.eventRegisterInfo.driverEventInfo[DriverType::DDS] = info;
    Seed(argv[1], "event_registration", 0, event);
    AppRegisterInfo node;
    node.infoType = AppRegisterInfoType::NODE;
    node.nodeRegisterInfo.pid = 4242;
    node.nodeRegisterInfo.appName = "planner";
    node.nodeRegisterInfo.nodePidInfo.isOnline = true;
    Seed(argv[1], "node_registration", 0, node);
    std::vector<NodeInfo> nodes(2);
    Seed(argv[1], "node_answer", 1, nodes);
    std::vector<EventInfoWithPubSub> events(1);
    Seed(argv[1], "event_answer", 2, events);
    return 0;
}
#endif
