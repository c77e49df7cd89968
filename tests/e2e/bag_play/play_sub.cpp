// A subscribing application for the player's end-to-end tests, linked with
// libtix_cm. It joins the event record_pub publishes with the same id and
// prints one line per sample:
//
//   play_sub --event NAME --kind dds|someip --id ID --seed S --size B
//
//   "[SAMPLE] <index> <ms since the first sample> ok|bad"
//
// "ok" means the bytes are exactly sample <index> of the seed. It prints
// "[INFO]: READY" once subscribed and ends on SIGINT/SIGTERM or the end of
// its standard input.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record_payload.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"

namespace {

using namespace tix::com;

// Written by the signal handler and read by the wait loop in main: sig_atomic_t makes the store
// indivisible, and volatile makes the loop load it again on each pass.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

// Polls with a zero timeout, so the caller's loop is not held up. Pending input is discarded one
// byte per call, which means the end of the stream shows only after the bytes before it are used
// up. A read of 0 (end) or -1 (error) counts as closed; a poll that fails or finds nothing counts
// as open.
bool StdinClosed() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    char c = 0;
    return read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string event;
    std::string kind = "dds";
    std::uint16_t id = 1;
    std::uint32_t seed = 1;
    std::size_t size = 64;
    // Options are taken in pairs, so a last name without a value is not looked at: "--event" alone
    // leaves the event empty and ends in the usage error below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--event") {
            event = value;
        } else if (arg == "--kind") {
            kind = value;
        } else if (arg == "--id") {
            id = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--seed") {
            seed = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--size") {
            size = std::strtoul(value.c_str(), nullptr, 10);
        } else {
            std::cerr << "[ERROR]: bad argument " << arg << std::endl;
            return 2;
        }
    }
    if (event.empty()) {
        std::cerr << "[ERROR]: usage: play_sub --event NAME ..." << std::endl;
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The process id in the node name keeps subscribers that run at the same time apart.
    if (!Init(InitOption("play_sub_" + std::to_string(getpid()), "/e2e"))) {
        std::cerr << "[ERROR]: the node could not be initialised" << std::endl;
        return 1;
    }
    if (kind == "dds") {
        auto dds = std::make_shared<config::DDSEventConfig>(event, false);
        // These values have to agree with the publisher's for the same id: --id 2 gives service
        // 0x2002, topic RecordTopic2 and short name s2.
        dds->SetServiceId(static_cast<std::uint16_t>(0x2000U + id));
        dds->SetInstanceId(1);
        dds->SetDomainId(3);
        dds->SetEventTopicName("RecordTopic" + std::to_string(id));
        dds->SetDataTypeName("/e2e/Blob");
        dds->SetInstanceShortName("s" + std::to_string(id));
        dds->SetNetwork("127.0.0.1");
        config::Config::AddDDSEventConfig(dds);
    } else {
        // Any kind other than "dds" ends up here. With --id 3 the service is 0x3003, and the event
        // below refers to it by that number and instance 1.
        const std::uint16_t service = static_cast<std::uint16_t>(0x3000U + id);
        auto svc = std::make_shared<config::SOMEIPServiceConfig>(service, 1);
        svc->SetNetwork("127.0.0.1");
        config::Config::AddSOMEIPServiceConfig(svc);
        auto someip = std::make_shared<config::SOMEIPEventConfig>(event, service, 1, 0x0001, false);
        someip->SetNetwork("127.0.0.1");
        someip->SetDataTypeName("/e2e/Blob");
        someip->SetInstanceShortName("s" + std::to_string(id));
        config::Config::AddSOMEIPEventConfig(someip);
    }
    // Declared outside the block because the callback captures them by reference: they must
    // outlive the subscription.
    std::mutex outMutex;
    bool first = true;
    std::chrono::steady_clock::time_point start;
    {
        NodeHandle node("/e2e");
        auto sub = node.Subscribe<tix::cm::type::RecvBuffer>(event, 1000, [&](tix::cm::type::RecvBuffer b) {
            // Taken before the copy and the comparison, so that checking a large sample does not
            // add to its time.
            const auto now = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> bytes(b.GetData(), b.GetData() + b.GetSize());
            const std::uint32_t index = tix::e2e::PayloadIndex(bytes);
            // The expected bytes are rebuilt from the index the sample itself carries, so a lost
            // sample shows as a gap in the indexes, not as "bad". A wrong length does give "bad".
            const bool ok = bytes == tix::e2e::Payload(seed, index, size);
            std::lock_guard<std::mutex> lock(outMutex);
            if (first) {
                first = false;
                start = now;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            std::printf("[SAMPLE] %u %lld %s\n", index, static_cast<long long>(ms), ok ? "ok" : "bad");
            // Standard output is fully buffered on a pipe; without the flush a reader would get
            // the lines late.
            std::fflush(stdout);
        });
        if (!sub) {
            std::cerr << "[ERROR]: no subscription" << std::endl;
            return 1;
        }
        std::cout << "[INFO]: READY" << std::endl;
        while (!gStop && !StdinClosed()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sub.Shutdown();
        node.Shutdown();
    }
    Shutdown();
    return 0;
}
