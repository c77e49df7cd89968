// The publisher of the echo benchmark: the DDS event /bench/big (instance
// short name "bench") of the type /live/Tick, whose text makes every sample
// 1 KiB when serialized, at HZ samples per second. Prints "[INFO]: READY"
// once offered and once a second "SENT <samples> <CLOCK_MONOTONIC ns>".
//
//   bench_tixevent_pub HZ
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/common/serialize.h"

namespace {

using namespace tix::com;
using tix::common::serialize::ShapeShifter;

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

struct Tick {
    std::uint32_t count{0U};
    std::string text;
    template <typename V>
    void enumerate(V& v) const {
        v(count);
        v(text);
    }
};

std::int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 0.0;
    if (rate <= 0.0) {
        std::cerr << "[ERROR]: usage: bench_tixevent_pub HZ" << std::endl;
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!Init(InitOption("bench_tixevent_pub", "/bench"))) {
        std::cerr << "[ERROR]: the communication node could not be initialised" << std::endl;
        return 1;
    }
    auto dds = std::make_shared<config::DDSEventConfig>("/bench/big", false);
    dds->SetServiceId(0x3001);
    dds->SetInstanceId(1);
    dds->SetDomainId(5);
    dds->SetEventTopicName("BenchBig");
    dds->SetDataTypeName("/live/Tick");
    dds->SetNetwork("127.0.0.1");
    dds->SetInstanceShortName("bench");
    config::Config::AddDDSEventConfig(dds);
    NodeHandle node("/bench");
    auto pub = node.Advertise<ShapeShifter>("/bench/big");
    if (!pub) {
        std::cerr << "[ERROR]: no publisher" << std::endl;
        return 1;
    }
    std::cout << "[INFO]: READY" << std::endl;
    Tick sample;
    // 4 bytes of count, the string's length prefix and text: 1024 bytes.
    sample.text.assign(1024U - 4U - 4U - 1U, 'x');
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    std::uint64_t sent = 0U;
    auto next = std::chrono::steady_clock::now();
    auto report = next + std::chrono::seconds(1);
    while (!gStop) {
        sample.count = static_cast<std::uint32_t>(sent);
        const auto bytes = tix::common::ShmSerialize(sample);
        ShapeShifter value;
        value.Read(bytes.data(), bytes.size());
        pub.Publish(value);
        ++sent;
        const auto now = std::chrono::steady_clock::now();
        if (now >= report) {
            std::cout << "SENT " << sent << " " << MonotonicNs() << " " << bytes.size() << std::endl;
            report += std::chrono::seconds(1);
        }
        next += period;
        if (next > now) {
            std::this_thread::sleep_until(next);
        }
    }
    node.Shutdown();
    Shutdown();
    std::_Exit(0);
}
