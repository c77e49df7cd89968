// A publishing application for the recorder's end-to-end tests, linked with
// libtix_cm so that its event is registered with wardend.
//
//   record_pub --event NAME --kind dds|someip [--count N] [--hz H] [--size B]
//              [--seed S] [--id ID] [--wait-subscriber] [--raw] [--port P]
//              [--no-flush] [--prepared K]
//
// It publishes N samples (0 = until stopped) of B bytes at H per second,
// sample i holding Payload(seed, i), then waits for the subscribers to take
// them ("[INFO]: SENT <count>", then "[INFO]: DONE <count>") and stays registered until SIGINT/SIGTERM or
// the end of its standard input (with --no-flush it does not wait for the
// subscribers). With --wait-subscriber it starts publishing
// only once a subscriber is connected ("[INFO]: SUBSCRIBED"). The instance
// short name is "i<ID>", so the event is named NAME[i<ID>] on the command
// line. With --raw (DDS)
// the event travels in data-plane buffers: each sample is a 4-byte index as
// its plain bytes plus one buffer holding the payload.
//
// With --prepared K the payloads are built once, Payload(seed, 0..K-1), and
// sample i sends slot i % K with its index bytes set to i: the index stays
// exact, the rest repeats every K samples. This lets it offer rates that
// building each payload anew cannot; it then prints "[INFO]: OFFERED <s>",
// the seconds from the first sample to the last one handed to the runtime.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "record_payload.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/com/testing/testing.h"
#include "tix/tools/tix_dp_adapter_handler.h"

namespace {

using namespace tix::com;
using tix::common::serialize::ShapeShifter;

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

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
    long count = 100;
    double hz = 100.0;
    std::size_t size = 64;
    std::uint32_t seed = 1;
    std::uint16_t id = 1;
    bool waitSubscriber = false;
    bool raw = false;
    bool flush = true;
    std::uint16_t port = 0;
    long prepared = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--event" && more) {
            event = argv[++i];
        } else if (arg == "--kind" && more) {
            kind = argv[++i];
        } else if (arg == "--count" && more) {
            count = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--hz" && more) {
            hz = std::strtod(argv[++i], nullptr);
        } else if (arg == "--size" && more) {
            size = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && more) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--id" && more) {
            id = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--port" && more) {
            port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--prepared" && more) {
            prepared = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--no-flush") {
            flush = false;
        } else if (arg == "--wait-subscriber") {
            waitSubscriber = true;
        } else {
            std::cerr << "[ERROR]: bad argument " << arg << std::endl;
            return 2;
        }
    }
    if (event.empty() || (kind != "dds" && kind != "someip") || hz <= 0.0 || prepared < 0) {
        std::cerr << "[ERROR]: usage: record_pub --event NAME --kind dds|someip ..." << std::endl;
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!Init(InitOption("record_pub_" + std::to_string(getpid()), "/e2e"))) {
        std::cerr << "[ERROR]: the node could not be initialised" << std::endl;
        return 1;
    }
    if (kind == "dds") {
        auto dds = std::make_shared<config::DDSEventConfig>(event, false);
        dds->SetServiceId(static_cast<std::uint16_t>(0x2000U + id));
        dds->SetInstanceId(1);
        dds->SetDomainId(3);
        dds->SetEventTopicName("RecordTopic" + std::to_string(id));
        dds->SetDataTypeName("/e2e/Blob");
        dds->SetInstanceShortName("i" + std::to_string(id));
        dds->SetNetwork("127.0.0.1");
        if (raw) {
            dds->SetDPRawDataFlag(true);
            dds->SetTransportMode({TransportMode::DSHM}, 0);
        }
        config::Config::AddDDSEventConfig(dds);
    } else {
        const std::uint16_t service = static_cast<std::uint16_t>(0x3000U + id);
        auto svc = std::make_shared<config::SOMEIPServiceConfig>(service, 1);
        svc->SetNetwork("127.0.0.1");
        if (port != 0U) {
            // The port of the event's transport mode (reliable by default).
            svc->SetPort(0, port);
            svc->SetPort(1, port);
        }
        config::Config::AddSOMEIPServiceConfig(svc);
        auto someip = std::make_shared<config::SOMEIPEventConfig>(event, service, 1, 0x0001, false);
        someip->SetNetwork("127.0.0.1");
        someip->SetDataTypeName("/e2e/Blob");
        someip->SetInstanceShortName("i" + std::to_string(id));
        config::Config::AddSOMEIPEventConfig(someip);
    }
    int rc = 0;
    {
        NodeHandle node("/e2e");
        auto pub = node.Advertise<testing::ChainMessage>(event);
        const auto adapter = raw ? tix::TixDpAdapterHandler::GetInstance() : nullptr;
        if (raw && !adapter) {
            std::cerr << "[ERROR]: no data-plane adapter" << std::endl;
            return 1;
        }
        if (!pub) {
            std::cerr << "[ERROR]: no publisher" << std::endl;
            rc = 1;
        } else {
            std::cout << "[INFO]: READY" << std::endl;
            while (waitSubscriber && !gStop && pub.GetSubscriberCount() == 0U) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitSubscriber) {
                std::cout << "[INFO]: SUBSCRIBED" << std::endl;
            }
            const auto period = std::chrono::duration<double>(1.0 / hz);
            std::vector<std::vector<std::uint8_t>> ring;
            for (long k = 0; k < prepared; ++k) {
                ring.push_back(tix::e2e::Payload(seed, static_cast<std::uint32_t>(k), size));
            }
            // Reused with the ring, so that taking a payload is one copy.
            testing::ChainMessage reused;
            const auto start = std::chrono::steady_clock::now();
            long sent = 0;
            for (; !gStop && (count == 0 || sent < count); ++sent) {
                const auto due =
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * sent);
                std::this_thread::sleep_until(due);
                std::vector<std::uint8_t> fresh;
                if (ring.empty()) {
                    fresh = tix::e2e::Payload(seed, static_cast<std::uint32_t>(sent), size);
                } else {
                    tix::e2e::SetPayloadIndex(ring[static_cast<std::size_t>(sent % prepared)],
                                              static_cast<std::uint32_t>(sent));
                }
                const std::vector<std::uint8_t>& bytes =
                    ring.empty() ? fresh : ring[static_cast<std::size_t>(sent % prepared)];
                testing::ChainMessage own;
                testing::ChainMessage& value = ring.empty() ? own : reused;
                if (raw) {
                    // The plain bytes are the index; the payload is in the buffer.
                    value.Read(bytes.data(), 4U);
                    ::Mbuf* mbuf = nullptr;
                    if (!adapter->WriteMbuf(bytes.data(), bytes.size(), mbuf)) {
                        std::cerr << "[ERROR]: no buffer" << std::endl;
                        break;
                    }
                    value.SetMbufChain(mbuf);
                    pub.Publish(value);
                    (void)adapter->MbufFree(mbuf);
                } else {
                    value.Read(bytes.data(), bytes.size());
                    pub.Publish(value);
                }
            }
            if (!ring.empty()) {
                std::cout << "[INFO]: OFFERED "
                          << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                          << std::endl;
            }
            std::cout << "[INFO]: SENT " << sent << std::endl;
            auto transport = pub.GetAdapter();
            if (flush && transport) {
                (void)transport->WaitForFlush(10000);
            }
            std::cout << "[INFO]: DONE " << sent << std::endl;
            while (!gStop && !StdinClosed()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        node.Shutdown();
    }
    Shutdown();
    return rc;
}
