// Throughput of the plain (Shm) and SOME/IP serializers on a record made of
// many strings and vectors.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "tix/common/serialize.h"

namespace {

// Builds a nested record in memory and times turning it into bytes and back. The three structs
// pass their fields to a visitor through enumerate, a Registry holding Entry values and each Entry
// holding Endpoint values. MakeRegistry fills the record outside the timed loops, which sit in the
// Serialize and Deserialize helpers. The BM_ functions only choose the serializer pair, so the
// formats are compared on the same data.
struct Endpoint {
    std::string ip;
    uint16_t port = 0;
    bool reliable = false;
    template <typename V>
    void enumerate(V& v) {
        v(ip);
        v(port);
        v(reliable);
    }
    // The const overload serves visitors given a const record. Both overloads list the fields in
    // the same order; a field added to one belongs at the same place in the other.
    template <typename V>
    void enumerate(V& v) const {
        v(ip);
        v(port);
        v(reliable);
    }
};

struct Entry {
    std::string name;
    std::string topic;
    std::string dataType;
    uint32_t id = 0;
    std::vector<uint16_t> groups;
    std::vector<std::string> subscribers;
    std::vector<Endpoint> endpoints;
    std::vector<uint8_t> config;
    template <typename V>
    void enumerate(V& v) {
        v(name);
        v(topic);
        v(dataType);
        v(id);
        v(groups);
        v(subscribers);
        v(endpoints);
        v(config);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(name);
        v(topic);
        v(dataType);
        v(id);
        v(groups);
        v(subscribers);
        v(endpoints);
        v(config);
    }
};

struct Registry {
    std::vector<Entry> entries;
    std::map<std::string, std::string> labels;
    template <typename V>
    void enumerate(V& v) {
        v(entries);
        v(labels);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(entries);
        v(labels);
    }
};

// The content depends only on the entry count, so runs with the same argument work on equal
// records.
Registry MakeRegistry(int entries) {
    Registry r;
    for (int i = 0; i < entries; ++i) {
        Entry e;
        e.name = "/vehicle/chassis/event_" + std::to_string(i);
        e.topic = "rt/chassis/topic_" + std::to_string(i);
        e.dataType = "ara::chassis::VehicleSpeedType";
        e.id = static_cast<uint32_t>(i);
        // The cast keeps the low 16 bits, and the config fill below the low 8; with 100 entries
        // the last index, 99, fits both.
        e.groups = {1, 2, 3, static_cast<uint16_t>(i)};
        for (int s = 0; s < 4; ++s) {
            e.subscribers.push_back("subscriber_application_" + std::to_string(s));
        }
        e.endpoints = {{"192.168.10.1", 30501, true}, {"239.0.0.1", 30502, false}};
        e.config.assign(64, static_cast<uint8_t>(i));
        r.entries.push_back(std::move(e));
        // Each index gives a new key, so there are as many labels as entries.
        r.labels["label_" + std::to_string(i)] = "value_" + std::to_string(i);
    }
    return r;
}

void Serialize(benchmark::State& state, const tix::common::Serializer& ser) {
    Registry r = MakeRegistry(static_cast<int>(state.range(0)));
    size_t size = ser.GetSize(r).GetSize();
    std::vector<uint8_t> buf(size);
    for (auto _ : state) {
        // Sizing is timed together with writing. The record does not change, so n equals the size
        // buf was allocated with.
        size_t n = ser.GetSize(r).GetSize();
        benchmark::DoNotOptimize(ser.Serialize(r, buf.data(), n));
        // Makes the compiler treat the bytes in buf as observed, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["bytes"] = static_cast<double>(size);
}

void Deserialize(benchmark::State& state, const tix::common::Serializer& ser,
                 const tix::common::Deserializer& deser) {
    Registry r = MakeRegistry(static_cast<int>(state.range(0)));
    std::vector<uint8_t> buf;
    // The input is produced once, before the loop, so its cost is not in the result.
    if (ser.Serialize(r, buf).HasError()) {
        state.SkipWithError("serialize failed");
        return;
    }
    for (auto _ : state) {
        // A new record each time means every pass starts empty, and building and freeing its
        // strings and vectors is timed too.
        Registry out;
        if (deser.DeserializeAll(out, buf.data(), buf.size()).HasError()) {
            state.SkipWithError("deserialize failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(static_cast<std::size_t>(state.iterations()) * buf.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ShmSerialize(benchmark::State& state) {
    Serialize(state, tix::common::Serializer());
}
void BM_ShmDeserialize(benchmark::State& state) {
    Deserialize(state, tix::common::Serializer(), tix::common::Deserializer());
}
void BM_SomeipSerialize(benchmark::State& state) {
    Serialize(state, tix::common::Serializer(tix::common::SomeipSerializer()));
}
void BM_SomeipDeserialize(benchmark::State& state) {
    Deserialize(state, tix::common::Serializer(tix::common::SomeipSerializer()),
                tix::common::Deserializer(tix::common::SomeipDeserializer()));
}
void BM_SomeipUtf16Serialize(benchmark::State& state) {
    tix::common::SomeipSerializeConfig c;
    c.SetUtf16(true);
    Serialize(state, tix::common::Serializer(tix::common::SomeipSerializer(c)));
}

// The argument is the entry count: 100 gives 400 subscribers, 200 endpoints and 100 labels.
BENCHMARK(BM_ShmSerialize)->Arg(1)->Arg(100);
BENCHMARK(BM_ShmDeserialize)->Arg(1)->Arg(100);
BENCHMARK(BM_SomeipSerialize)->Arg(1)->Arg(100);
BENCHMARK(BM_SomeipDeserialize)->Arg(1)->Arg(100);
BENCHMARK(BM_SomeipUtf16Serialize)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
