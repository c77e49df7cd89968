// An application that uses the demo application's entities: it subscribes
// the DDS and the SOME/IP event and creates a client of the method and of the
// field, so that its daemon reports it as their consumer. Runs until SIGINT
// or SIGTERM.
//   inspect_user --suffix TEXT   (the suffix the demo application was given)
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "demo_config.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/common/serialize.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string suffix;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--suffix" && i + 1 < argc) {
            suffix = argv[++i];
        } else {
            std::cerr << "[ERROR]: usage: inspect_user [--suffix TEXT]" << std::endl;
            return 255;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    using namespace tix::com;
    if (!Init(InitOption("inspect_user", "/inspect"))) {
        std::cerr << "[ERROR]: the communication node could not be initialised" << std::endl;
        return 255;
    }
    demo::Configure(suffix);
    {
        NodeHandle node("/inspect");
        auto dds = node.Subscribe(demo::kDdsEvent, 10, [](tix::cm::type::RecvBuffer) {});
        auto someip = node.Subscribe(demo::kSomeipEvent, 10, [](tix::cm::type::RecvBuffer) {});
        auto method = node.CreateMethodClient<void>(demo::kMethod);
        auto field = node.CreateFieldClient<tix::common::serialize::ShapeShifter>(
            demo::kField, FieldClientOptions<tix::common::serialize::ShapeShifter>());
        std::cout << "[INFO]: READY" << std::endl;
        while (!gStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        node.Shutdown();
    }
    Shutdown();
    return 0;
}
