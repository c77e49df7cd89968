// Serializing and deserializing a large event registration (both bindings,
// long vectors and maps) with the shared-memory and SOME/IP serializers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tix/common/serialize/serialize_config.h"
#include "tix/common/serialize/shm_serializer.h"
#include "tix/common/serialize/someip_serializer.h"
#include "tix/wardend/records.h"

namespace {

using namespace tix::wardend;

// Fills one large event registration with fixed values and times how two pairs of serializers
// write and read it. LargeEvent() builds the record, with this E2E configuration in both its DDS
// and SOME/IP parts, and Event() keeps a single constant copy that the benchmarks share. The
// Serialize and Deserialize templates hold the timed loops, and the BM_ functions only choose the
// serializer types. Both templates first ask the serializer for the record's size and allocate the
// buffer once, outside the timing. The contents are the same in every run, so sizes and times can
// be compared between runs.
E2EConfigInfo Profile22() {
    E2EConfigInfo e2e;
    e2e.e2eProfile = E2EProfile{22};
    // Sixteen consecutive IDs, 0x100 to 0x10F.
    for (std::uint32_t i = 0; i < 16; ++i) {
        e2e.dataIdList.push_back(0x100 + i);
    }
    e2e.minDataLength = 8;
    e2e.maxDataLength = 4096;
    e2e.maxDeltaCounter = 15;
    e2e.dataIdMode = E2EDataIDMode::NIBBLE;
    e2e.offset = 64;
    return e2e;
}

// Fills both driver entries of the same record, since the aim is a record with long strings, lists
// and maps and not a realistic single binding. Changing a count or a string here changes
// bytes_per_record and makes results incomparable with earlier ones.
EventRegisterInfo LargeEvent() {
    EventRegisterInfo info;
    info.shortName = "/vehicle/body/DoorStatusService/doorStatusEvent";
    info.appName = "body_controller_app";
    info.dataType = "/vehicle/body/DoorStatusType";
    info.eventType = info.shortName;
    info.nodePid = 4242;
    info.serializeConfig.serializationType = SerializationType::SOMEIP;
    info.domainName = "host-domain-a";
    info.isOnline = true;
    info.serviceName = "/vehicle/body/DoorStatusService";

    // Indexing creates the DDS entry if it is absent; the reference then fills it in place.
    DDSEventInfo& dds = info.driverEventInfo[DriverType::DDS].ddsEventInfo;
    dds.serviceId = 0x1234;
    dds.instanceId = 1;
    dds.networkIP = "192.168.10.20";
    dds.subnetMask = "255.255.255.0";
    dds.domainId = 12;
    dds.topicName = "rt/vehicle/body/door_status";
    dds.qosProfile = "default_event_qos_profile";
    dds.historyDepth = 10;
    dds.transportQos = {TransportQos::UDP, TransportQos::SHM, TransportQos::DSHM, TransportQos::FSHM};
    dds.fragSize = 65536;
    dds.listSize = 32;
    dds.instanceShortName = "/DoorStatusInstance_1";
    // Each key is different, so the map really ends up with 200 entries, with values from value-0
    // to value-1393.
    for (int i = 0; i < 200; ++i) {
        dds.ddsAttributes["attribute.name." + std::to_string(i)] = "value-" + std::to_string(i * 7);
    }
    dds.e2eConfig = Profile22();
    dds.iamResource = "iam:resource:door_status:read";
    dds.serviceGrant = "grant:door_status_service";
    dds.poolSize = 128;
    dds.privatePayloadOffset = 4096;
    for (int i = 0; i < 100; ++i) {
        dds.discoveryMulticast.push_back("239.255.0." + std::to_string(i));
    }
    dds.fshmMulticastAddr = "239.255.1.1";

    // The DDS reference is not used after this point, so it does not matter whether adding a
    // second entry moves the first.
    SomeipEventInfo& someip = info.driverEventInfo[DriverType::SOMEIP].someipEventInfo;
    someip.serviceId = 0x1234;
    someip.instanceId = 1;
    someip.networkIP = "10.0.0.5";
    someip.subnetMask = "255.255.0.0";
    someip.someipNetwork = "10.0.0.0";
    someip.eventId = 0x8001;
    // The counter has to be wider than 8 bits, because the loop includes 256. Each group gets a
    // list element and a map entry; the threshold cycles through 0 to 6, so group 256 gets 4.
    for (std::uint16_t g = 1; g <= 256; ++g) {
        someip.eventGroupIds.push_back(g);
        someip.thresholds[g] = static_cast<std::uint8_t>(g % 7);
    }
    someip.instanceShortName = "/DoorStatusInstance_1";
    someip.port = 30501;
    someip.minorVersion = 3;
    someip.majorVersion = 1;
    someip.e2eConfig = Profile22();
    someip.serializeData.resize(16 * 1024);
    for (std::size_t i = 0; i < someip.serializeData.size(); ++i) {
        // The cast keeps the low 8 bits: index 9 gives 279, stored as 23. Since 31 is odd, every
        // run of 256 bytes contains each byte value once, which makes the 16384 bytes varied but
        // repeatable.
        someip.serializeData[i] = static_cast<std::uint8_t>(i * 31);
    }
    someip.pduConfig.pduName = "DoorStatusPdu";
    someip.pduConfig.pduLength = 64;
    for (int i = 0; i < 128; ++i) {
        IsignalInfo signal;
        signal.signalName = "door_signal_" + std::to_string(i);
        signal.signalKind = "primitive";
        // The 4-bit signals lie back to back without overlap: they start at bits 0, 4, ... 508 and
        // together fill 512 bits, which is 64 bytes. The widening comes before the multiplication,
        // so the product is computed in 64 bits.
        signal.startBit = static_cast<std::uint64_t>(i) * 4;
        signal.signalLength = 4;
        signal.byteOrder = "mostSignificantByteFirst";
        someip.pduConfig.isignals.push_back(signal);
    }
    someip.iamResource = "iam:resource:door_status:consume";
    someip.serverIamResource = "iam:resource:door_status:provide";
    someip.serviceGrant = "grant:door_status_service";
    for (int i = 0; i < 64; ++i) {
        someip.peerEndpoint.unicasts.push_back({"10.0.1." + std::to_string(i), 30000, 30001});
        someip.peerEndpoint.multicasts.push_back(
            {static_cast<std::uint16_t>(i), "239.0.0." + std::to_string(i), 30490});
    }
    return info;
}

// Built on first use and then only read. Both templates call it before their loops, so building
// the record is never timed.
const EventRegisterInfo& Event() {
    static const EventRegisterInfo event = LargeEvent();
    return event;
}

// Times measuring and writing together: GetSize runs again in every iteration, as a caller that
// meets a new record would have to do. The record does not change, so the buffer sized before the
// loop stays large enough.
template <typename S>
void Serialize(benchmark::State& state, const S& serializer) {
    const EventRegisterInfo& event = Event();
    std::vector<std::uint8_t> buffer(serializer.GetSize(event).GetSize());
    for (auto _ : state) {
        auto size = serializer.GetSize(event);
        auto result = serializer.Serialize(event, buffer.data(), size.GetSize());
        if (size.HasError() || result.HasError()) {
            state.SkipWithError("serialize failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        // Makes the written bytes count as observed, so the compiler cannot drop the writes to a
        // buffer that nothing reads.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // Every iteration writes the whole buffer, so the total is iterations times the buffer size.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * buffer.size()));
    state.counters["bytes_per_record"] = static_cast<double>(buffer.size());
}

// Encodes the record once before timing and then decodes the same bytes in every iteration. The
// serializer and deserializer passed in have to agree on format and configuration.
template <typename S, typename D>
void Deserialize(benchmark::State& state, const S& serializer, const D& deserializer) {
    const EventRegisterInfo& event = Event();
    std::vector<std::uint8_t> buffer(serializer.GetSize(event).GetSize());
    // Returns before the loop, since without valid bytes there is nothing to decode.
    if (serializer.Serialize(event, buffer.data(), buffer.size()).HasError()) {
        state.SkipWithError("serialize failed");
        return;
    }
    for (auto _ : state) {
        // A new record each time, so no list or map content is left from the previous round. Its
        // construction and destruction are therefore part of the measured time.
        EventRegisterInfo decoded;
        auto result = deserializer.Deserialize(decoded, buffer.data(), buffer.size());
        if (result.HasError()) {
            state.SkipWithError("deserialize failed");
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * buffer.size()));
    state.counters["bytes_per_record"] = static_cast<double>(buffer.size());
}

void BM_ShmSerialize(benchmark::State& state) {
    // The temporary serializer lives until the end of this full expression, so the reference stays
    // valid for the whole benchmark.
    Serialize(state, tix::common::ShmSerializer(tix::common::ShmSerializeConfig()));
}

void BM_ShmDeserialize(benchmark::State& state) {
    // Both sides get a default-constructed configuration, which keeps the written and the expected
    // layout the same.
    Deserialize(state, tix::common::ShmSerializer(tix::common::ShmSerializeConfig()),
                tix::common::ShmDeserializer(tix::common::ShmSerializeConfig()));
}

void BM_SomeipSerialize(benchmark::State& state) {
    Serialize(state, tix::common::SomeipSerializer(tix::common::SomeipSerializeConfig()));
}

void BM_SomeipDeserialize(benchmark::State& state) {
    Deserialize(state, tix::common::SomeipSerializer(tix::common::SomeipSerializeConfig()),
                tix::common::SomeipDeserializer(tix::common::SomeipSerializeConfig()));
}

BENCHMARK(BM_ShmSerialize);
BENCHMARK(BM_ShmDeserialize);
BENCHMARK(BM_SomeipSerialize);
BENCHMARK(BM_SomeipDeserialize);

}  // namespace

BENCHMARK_MAIN();
