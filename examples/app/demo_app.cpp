// A demo application of the communication node API, linked with libtix_cm so
// that everything it offers is registered with wardend: a DDS event and a
// SOME/IP event publishing a /demo/Tick once a second, a method that adds two
// numbers and a field whose value is notified with every tick. The types are
// described by the .msg files in examples/app/msg.
//
//   tix_demo_app [--suffix TEXT] [--seconds N]
//
// --suffix  appended to the node name, the DDS topics and the instance short
//           names, so that several demo applications can run side by side
// --seconds stop after N seconds (default: run until SIGINT or SIGTERM)
//
// The method "/demo/method" (instance "/demo" plus the suffix) takes the
// arguments /demo/Operand a, /demo/Operand b and /demo/Label label and answers
// a /demo/CalcResult { sum, label }; a sum outside int32 is answered with the
// error kOverflow of the error domain DemoErrors (23).
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_config.h"
#include "tix/base/standard_output.h"
#include "tix/cm/type/method_info.h"
#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/common/serialize.h"
#include "tix/tixcm/register_dfx_interface.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"

namespace {

using namespace tix::com;
using tix::common::serialize::ShapeShifter;
using tix::tixcm::tixwardend::TixWardendInterface;

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

using demo::kDdsEvent;
using demo::kField;
using demo::kMethod;
using demo::kSomeipEvent;
constexpr std::uint64_t kErrorDomain = 23U;
constexpr std::int32_t kOverflow = 1;

// /demo/Tick
struct Tick {
    std::uint32_t count{0U};
    std::string text;
    template <typename V>
    void enumerate(V& v) {
        v(count);
        v(text);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(count);
        v(text);
    }
};

// The request: the method's arguments in order.
struct CalcRequest {
    std::int32_t a{0};
    std::int32_t b{0};
    std::string label;
    template <typename V>
    void enumerate(V& v) {
        v(a);
        v(b);
        v(label);
    }
};

// /demo/CalcResult
struct CalcResult {
    std::int32_t sum{0};
    std::string label;
    template <typename V>
    void enumerate(V& v) const {
        v(sum);
        v(label);
    }
};

ShapeShifter Bytes(const std::vector<std::uint8_t>& bytes) {
    ShapeShifter value;
    value.Read(bytes.data(), bytes.size());
    return value;
}

// The runtime's description of a method carries no argument types; the
// registration client reads them from it. Until the runtime's configuration
// can hold them, the demo fills them in on the way to the client.
class TypedMethodRegistration : public TixWardendInterface {
  public:
    explicit TypedMethodRegistration(std::shared_ptr<TixWardendInterface> client)
        : client_(std::move(client)) {}

    void InitializeAll() override { client_->InitializeAll(); }
    void RegisterNodePid(std::uint16_t serviceId) override { client_->RegisterNodePid(serviceId); }
    void RegisterNodePid(const std::string& serviceName) override { client_->RegisterNodePid(serviceName); }
    void RegisterEventInfoToWardend(const tix::tixcm::tixwardend::EventInfoMap& events, bool isPub) override {
        client_->RegisterEventInfoToWardend(events, isPub);
    }
    void UnregisterEventInfoToWardend(
        const std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap>& events, bool isPub) override {
        client_->UnregisterEventInfoToWardend(events, isPub);
    }
    void RegisterMethodInfoToWardend(const tix::tixcm::tixwardend::MethodInfoMap& methods,
                                     bool isPub) override {
        Describe(methods);
        client_->RegisterMethodInfoToWardend(methods, isPub);
    }
    void UnregisterMethodInfoToWardend(
        const std::map<std::uint32_t, tix::tixcm::tixwardend::MethodInfoMap>& methods, bool isPub) override {
        for (const auto& entry : methods) {
            Describe(entry.second);
        }
        client_->UnregisterMethodInfoToWardend(methods, isPub);
    }
    void RegisterFieldInfoToWardend(const tix::tixcm::tixwardend::FieldInfoMap& fields, bool isPub) override {
        client_->RegisterFieldInfoToWardend(fields, isPub);
    }
    void UnregisterFieldInfoToWardend(
        const std::map<std::uint32_t, tix::tixcm::tixwardend::FieldInfoMap>& fields, bool isPub) override {
        client_->UnregisterFieldInfoToWardend(fields, isPub);
    }
    void RegisterLatencyMode(std::function<void(const tix::cm::utils::LatencyAnalysisMode&)> handler,
                             const tix::tixcm::tixwardend::EventInfoMap& events, bool isPub) override {
        client_->RegisterLatencyMode(std::move(handler), events, isPub);
    }
    void RegisterLatencyQuery(std::function<tix::cm::utils::LatencyResult()> handler,
                              const std::shared_ptr<tix::cm::type::EventInfo>& event,
                              tix::cm::type::DriverType driver) override {
        client_->RegisterLatencyQuery(std::move(handler), event, driver);
    }
    void RegisterE2EInfoToWardend(
        const std::vector<tix::tixcm::tixwardend::EventE2EConfigInfo>& configs) override {
        client_->RegisterE2EInfoToWardend(configs);
    }
    tix::cm::type::QcxListenerParams GetWardendClientListener() override {
        return client_->GetWardendClientListener();
    }

  private:
    static void Describe(const tix::tixcm::tixwardend::MethodInfoMap& methods) {
        for (const auto& entry : methods) {
            const auto& info = entry.second;
            if (info == nullptr || info->GetShortName() != kMethod) {
                continue;
            }
            info->SetInputArgs({"/demo/Operand", "/demo/Operand", "/demo/Label"});
            info->SetOutputArgs({"/demo/CalcResult"});
            info->SetOutputDataTypeName("/demo/CalcResult");
            info->SetErrorDomains({{"DemoErrors", kErrorDomain}});
        }
    }

    std::shared_ptr<TixWardendInterface> client_;
};

// a + b, or the overflow error when the sum leaves int32.
void Calc(const ShapeShifter& request, const MethodResponder& responder) {
    CalcRequest in;
    if (!tix::common::ShmDeserialize(in, request.GetData(), request.GetSize()).IsOk()) {
        std::cout << "[ERROR]: undecodable request of " << request.GetSize() << " bytes" << std::endl;
        responder.Fail();
        return;
    }
    const std::int64_t sum = static_cast<std::int64_t>(in.a) + in.b;
    std::cout << "[INFO]: called " << in.a << " + " << in.b << " (" << in.label << ")" << std::endl;
    if (sum > std::numeric_limits<std::int32_t>::max() || sum < std::numeric_limits<std::int32_t>::min()) {
        responder.ReplyError(kErrorDomain, kOverflow);
        return;
    }
    CalcResult out;
    out.sum = static_cast<std::int32_t>(sum);
    out.label = in.label;
    responder.Reply(Bytes(tix::common::ShmSerialize(out)));
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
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
    if (auto client = tix::tixcm::RegisterDfxInterface::GetTixWardendInterface()) {
        tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(
            std::make_shared<TypedMethodRegistration>(client));
    }
    if (!Init(InitOption("tix_demo_app" + suffix, "/demo"))) {
        std::cerr << "[ERROR]: the communication node could not be initialised" << std::endl;
        return -1;
    }
    demo::Configure(suffix);
    int rc = 0;
    {
        NodeHandle node("/demo");
        auto ddsPub = node.Advertise<ShapeShifter>(kDdsEvent);
        auto someipPub = node.Advertise<ShapeShifter>(kSomeipEvent);
        auto server = node.CreateMethodServer(
            kMethod,
            [](const ShapeShifter& request, MethodResponder responder) { Calc(request, responder); });
        auto field = node.CreateFieldServer(kField);
        if (!server || !field) {
            std::cerr << "[ERROR]: the demo entities could not be created" << std::endl;
            rc = -1;
        } else {
            std::cout << "[INFO]: READY" << std::endl;
            for (long tick = 0; !gStop && (seconds < 0 || tick < seconds); ++tick) {
                Tick sample;
                sample.count = static_cast<std::uint32_t>(tick);
                sample.text = "tick " + std::to_string(tick);
                ddsPub.Publish(Bytes(tix::common::ShmSerialize(sample)));
                const ShapeShifter someipSample = Bytes(tix::common::SomeipSerialize(sample));
                someipPub.Publish(someipSample);
                field.Notify(someipSample);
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

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
