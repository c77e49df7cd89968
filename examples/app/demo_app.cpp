// A demo application of the communication node API, linked with libtix_cm so
// that everything it offers is registered with wardend: a DDS event and a
// SOME/IP event published once a second, a method that answers every call
// and a field whose value is notified with every sample.
//
//   tix_demo_app [--suffix TEXT] [--seconds N]
//
// --suffix  appended to the node name, the DDS topics and the instance short
//           names, so that several demo applications can run side by side
// --seconds stop after N seconds (default: run until SIGINT or SIGTERM)
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"

namespace {

using namespace tix::com;
using tix::common::serialize::ShapeShifter;

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

constexpr std::uint16_t kDdsServiceId = 0x1001;
constexpr std::uint16_t kSomeipServiceId = 0x1002;
constexpr std::uint16_t kFieldServiceId = 0x1003;
constexpr const char* kAddress = "127.0.0.1";

ShapeShifter Text(const std::string& text) {
    ShapeShifter value;
    value.Read(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return value;
}

void Configure(const std::string& suffix) {
    auto dds = std::make_shared<config::DDSEventConfig>("demo_dds_event", false);
    dds->SetServiceId(kDdsServiceId);
    dds->SetInstanceId(1);
    dds->SetDomainId(4);
    dds->SetEventTopicName("DemoTopic" + suffix);
    dds->SetInstanceShortName("demo" + suffix);
    dds->SetDataTypeName("demo/Tick");
    dds->SetNetwork(kAddress);
    config::Config::AddDDSEventConfig(dds);

    auto service = std::make_shared<config::SOMEIPServiceConfig>(kSomeipServiceId, 1);
    service->SetNetwork(kAddress);
    config::Config::AddSOMEIPServiceConfig(service);
    auto someip =
        std::make_shared<config::SOMEIPEventConfig>("demo_someip_event", kSomeipServiceId, 1, 0x8001, false);
    someip->SetNetwork(kAddress);
    someip->SetInstanceShortName("demo" + suffix);
    someip->SetDataTypeName("demo/Tick");
    config::Config::AddSOMEIPEventConfig(someip);

    auto method = std::make_shared<config::DDSMethodConfig>("demo_method");
    method->SetServiceId(kDdsServiceId);
    method->SetInstanceId(1);
    method->SetDomainId(4);
    method->SetRequestTopicName("DemoMethodRequest" + suffix);
    method->SetReplyTopicName("DemoMethodReply" + suffix);
    method->SetNetwork(kAddress);
    config::Config::AddDDSMethodConfig(method);

    auto fieldService = std::make_shared<config::SOMEIPServiceConfig>(kFieldServiceId, 1);
    fieldService->SetNetwork(kAddress);
    auto field = std::make_shared<config::SOMEIPFieldConfig>("demo_field", fieldService);
    field->SetNotifyConfig(
        std::make_shared<config::SOMEIPEventConfig>("demo_field", kFieldServiceId, 1, 0x8002, true));
    field->SetGetterConfig(
        std::make_shared<config::SOMEIPMethodConfig>("demo_field", kFieldServiceId, 1, 0x0002));
    field->SetSetterConfig(
        std::make_shared<config::SOMEIPMethodConfig>("demo_field", kFieldServiceId, 1, 0x0003));
    config::Config::AddSOMEIPFieldConfig(field);
}

}  // namespace

int main(int argc, char** argv) {
    std::string suffix;
    long seconds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--suffix" && i + 1 < argc) {
            suffix = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::cerr << "[ERROR]: usage: tix_demo_app [--suffix TEXT] [--seconds N]" << std::endl;
            return -1;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!Init(InitOption("tix_demo_app" + suffix, "/demo"))) {
        std::cerr << "[ERROR]: the communication node could not be initialised" << std::endl;
        return -1;
    }
    Configure(suffix);
    int rc = 0;
    {
        NodeHandle node("/demo");
        auto ddsPub = node.Advertise<ShapeShifter>("demo_dds_event");
        auto someipPub = node.Advertise<ShapeShifter>("demo_someip_event");
        auto server = node.CreateMethodServer(
            "demo_method", [](const ShapeShifter& request, MethodResponder responder) {
                std::string text(request.GetData(), request.GetData() + request.GetSize());
                responder.Reply(Text("pong:" + text));
            });
        auto field = node.CreateFieldServer("demo_field");
        if (!server || !field) {
            std::cerr << "[ERROR]: the demo entities could not be created" << std::endl;
            rc = -1;
        } else {
            std::cout << "[INFO]: READY" << std::endl;
            for (long tick = 0; !gStop && (seconds < 0 || tick < seconds); ++tick) {
                const std::string sample = "tick " + std::to_string(tick);
                ddsPub.Publish(Text(sample));
                someipPub.Publish(Text(sample));
                field.Notify(Text(sample));
                std::cout << "[INFO]: published " << tick << std::endl;
                for (int i = 0; i < 10 && !gStop; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
        node.Shutdown();
    }
    Shutdown();
    std::cout << "[INFO]: stopped" << std::endl;
    return rc;
}
