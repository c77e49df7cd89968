// An application whose live traffic the echo, rate and field back-ends join.
// Linked with libtix_cm, so that everything it offers reaches wardend. Types
// are the .msg files next to it.
//
//   live_app [--rate HZ] [--fast HZ] [--sub] [--fire]
//
// Default mode, every 1/HZ s (default 10 Hz):
// Every entity has the instance short name "live" (tools name them
// "/live/dds_tick[live]" and so on).
//   /live/dds_tick     DDS event of /live/Tick, E2E profile 4
//   /live/someip_tick  SOME/IP event of /live/Tick
//   /live/pdu          signal-based SOME/IP event of /live/Pdu, truncation
//                      with a length deviation of 2 (two trailing bytes)
//   /live/field        SOME/IP field of /live/Tick with notifier, getter and
//                      setter; notified with every tick
//   /live/getonly      SOME/IP field with a getter only
//   /live/errfield     SOME/IP field whose getter and setter answer with an
//                      error of domain 23
//   /live/nogetter     SOME/IP field with a notifier and a setter only
//   /live/method       SOME/IP method: arguments /live/Count and /live/Label,
//                      answers a /live/Tick of twice the count and the label
// and once a second the line "SENT <ticks> <CLOCK_MONOTONIC ns>" (ticks
// published so far).
// --fast HZ: only the DDS event /live/fast at HZ, and once a second the line
//   "SENT <samples> <CLOCK_MONOTONIC ns>".
// --sub: offers nothing; subscribes /live/dds_tick and /live/someip_tick,
//   so that both have a subscriber that reports latency results.
// --fire: only the SOME/IP fire-and-forget method /live/fire (arguments
//   /live/Count and /live/Label, no reply): prints "[INFO]: fired <count>
//   (<label>)" for every request and answers none.
//
// stdin: "e2e N" publishes the following DDS ticks, field notifications
// and getter replies with E2E state N (all E2E protected); "pause MS" stops publishing for
// MS milliseconds; "e2e-once N" gives the next DDS tick alone E2E state N and
// prints "[INFO]: e2e-once tick T" with its count; "short 1" makes the getter of /live/field answer one byte,
// which no /live/Tick decodes from, "short 0" the value again.
// Prints "[INFO]: READY" once everything is offered.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/cm/type/method_info.h"
#include "tix/com/config/config_store.h"
#include "tix/com/config/e2e_config.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/common/serialize.h"
#include "tix/common/serialize/serialize_config.h"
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

constexpr const char* kAddress = "127.0.0.1";
constexpr std::uint16_t kDdsService = 0x2001;
constexpr std::uint16_t kSomeipService = 0x2002;
constexpr std::uint16_t kPduService = 0x2003;
constexpr std::uint16_t kFieldService = 0x2004;
constexpr std::uint16_t kGetOnlyService = 0x2005;
constexpr std::uint16_t kErrService = 0x2006;
constexpr std::uint16_t kNoGetterService = 0x2007;
constexpr std::uint16_t kMethodService = 0x2008;
constexpr std::uint16_t kFireService = 0x2009;
constexpr std::int16_t kDomain = 5;
constexpr std::uint64_t kErrorDomain = 23U;

struct Tick {
    std::uint32_t count{0U};
    std::string text;
    template <typename V>
    void enumerate(V& v) const {
        v(count);
        v(text);
    }
    template <typename V>
    void enumerate(V& v) {
        v(count);
        v(text);
    }
};

ShapeShifter Bytes(const std::vector<std::uint8_t>& bytes) {
    ShapeShifter value;
    value.Read(bytes.data(), bytes.size());
    return value;
}

// The runtime's SOME/IP description carries no signal layout; this hands
// the layout of /live/pdu to the registration client on the way.
class SignalRegistration : public TixWardendInterface {
  public:
    explicit SignalRegistration(std::shared_ptr<TixWardendInterface> client) : client_(std::move(client)) {}

    void InitializeAll() override { client_->InitializeAll(); }
    void RegisterNodePid(std::uint16_t serviceId) override { client_->RegisterNodePid(serviceId); }
    void RegisterNodePid(const std::string& serviceName) override { client_->RegisterNodePid(serviceName); }
    void RegisterEventInfoToWardend(const tix::tixcm::tixwardend::EventInfoMap& events, bool isPub) override {
        Describe(events);
        client_->RegisterEventInfoToWardend(events, isPub);
    }
    void UnregisterEventInfoToWardend(
        const std::map<std::uint32_t, tix::tixcm::tixwardend::EventInfoMap>& events, bool isPub) override {
        for (const auto& entry : events) {
            Describe(entry.second);
        }
        client_->UnregisterEventInfoToWardend(events, isPub);
    }
    void RegisterMethodInfoToWardend(const tix::tixcm::tixwardend::MethodInfoMap& methods,
                                     bool isPub) override {
        DescribeMethods(methods);
        client_->RegisterMethodInfoToWardend(methods, isPub);
    }
    void UnregisterMethodInfoToWardend(
        const std::map<std::uint32_t, tix::tixcm::tixwardend::MethodInfoMap>& methods, bool isPub) override {
        for (const auto& entry : methods) {
            DescribeMethods(entry.second);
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
    // The runtime's description of a method carries no argument types.
    static void DescribeMethods(const tix::tixcm::tixwardend::MethodInfoMap& methods) {
        for (const auto& entry : methods) {
            const auto& info = entry.second;
            if (info == nullptr) {
                continue;
            }
            if (info->GetShortName() == "/live/fire") {
                info->SetInputArgs({"/live/Count", "/live/Label"});
                info->SetNoOutput(true);
                continue;
            }
            if (info->GetShortName() != "/live/method") {
                continue;
            }
            info->SetInputArgs({"/live/Count", "/live/Label"});
            info->SetOutputArgs({"/live/Tick"});
            info->SetOutputDataTypeName("/live/Tick");
        }
    }
    static void Describe(const tix::tixcm::tixwardend::EventInfoMap& events) {
        for (const auto& entry : events) {
            auto someip = std::dynamic_pointer_cast<tix::cm::driver::someip::SomeipEventInfo>(entry.second);
            if (someip == nullptr || someip->GetShortName() != "/live/pdu") {
                continue;
            }
            auto signal = std::make_shared<tix::common::SignalSerializeConfig>();
            signal->SetName("LivePdu");
            signal->SetLength(3U);
            tix::common::SignalInfo speed;
            speed.name = "speed";
            speed.startBit = 0U;
            speed.bitLength = 8U;
            speed.byteOrder = 1U;
            signal->AddSignal(speed);
            tix::common::SignalInfo torque;
            torque.name = "torque";
            torque.startBit = 8U;
            torque.bitLength = 16U;
            torque.byteOrder = 1U;
            signal->AddSignal(torque);
            someip->SetSerializeConfig(signal);
            someip->SetTruncationFlag(true);
            someip->SetLengthDeviation(2);
        }
    }

    std::shared_ptr<TixWardendInterface> client_;
};

std::shared_ptr<config::SOMEIPServiceConfig> Service(std::uint16_t id) {
    auto service = std::make_shared<config::SOMEIPServiceConfig>(id, 1);
    service->SetNetwork(kAddress);
    config::Config::AddSOMEIPServiceConfig(service);
    return service;
}

std::shared_ptr<config::SOMEIPFieldConfig> Field(const std::string& name, std::uint16_t serviceId,
                                                 bool notify, bool getter, bool setter) {
    auto field = std::make_shared<config::SOMEIPFieldConfig>(name, Service(serviceId));
    if (notify) {
        auto n = std::make_shared<config::SOMEIPEventConfig>(name, serviceId, 1, 0x0012, true);
        n->SetDataTypeName("/live/Tick");
        n->SetInstanceShortName("live");
        n->SetE2EConfig(std::make_shared<config::E2EConfig>(config::E2EProfile::PROFILE_4, 0x4321U));
        field->SetNotifyConfig(n);
    }
    if (getter) {
        auto g = std::make_shared<config::SOMEIPMethodConfig>(name, serviceId, 1, 0x0002);
        g->SetDataTypeName("/live/Tick");
        g->SetInstanceShortName("live");
        g->SetE2EConfig(std::make_shared<config::E2EConfig>(config::E2EProfile::PROFILE_4, 0x4322U));
        field->SetGetterConfig(g);
    }
    if (setter) {
        auto s = std::make_shared<config::SOMEIPMethodConfig>(name, serviceId, 1, 0x0003);
        s->SetDataTypeName("/live/Tick");
        s->SetInstanceShortName("live");
        field->SetSetterConfig(s);
    }
    config::Config::AddSOMEIPFieldConfig(field);
    return field;
}

void AddDds(const std::string& name, const std::string& topic, bool e2e) {
    auto dds = std::make_shared<config::DDSEventConfig>(name, false);
    dds->SetServiceId(kDdsService);
    dds->SetInstanceId(1);
    dds->SetDomainId(kDomain);
    dds->SetEventTopicName(topic);
    dds->SetDataTypeName("/live/Tick");
    dds->SetNetwork(kAddress);
    dds->SetInstanceShortName("live");
    if (e2e) {
        dds->SetE2EConfig(std::make_shared<config::E2EConfig>(config::E2EProfile::PROFILE_4, 0x1234U));
    }
    config::Config::AddDDSEventConfig(dds);
}

void AddSomeipMethod(const std::string& name, std::uint16_t serviceId) {
    Service(serviceId);
    auto method = std::make_shared<config::SOMEIPMethodConfig>(name, serviceId, 1, 0x0001);
    method->SetNetwork(kAddress);
    method->SetInstanceShortName("live");
    config::Config::AddSOMEIPMethodConfig(method);
}

void Configure() {
    AddDds("/live/dds_tick", "LiveTick", true);

    Service(kSomeipService);
    auto someip =
        std::make_shared<config::SOMEIPEventConfig>("/live/someip_tick", kSomeipService, 1, 0x0101, false);
    someip->SetNetwork(kAddress);
    someip->SetInstanceShortName("live");
    someip->SetDataTypeName("/live/Tick");
    config::Config::AddSOMEIPEventConfig(someip);

    Service(kPduService);
    auto pdu = std::make_shared<config::SOMEIPEventConfig>("/live/pdu", kPduService, 1, 0x0102, false);
    pdu->SetNetwork(kAddress);
    pdu->SetInstanceShortName("live");
    pdu->SetDataTypeName("/live/Pdu");
    pdu->SetSerializationType(SerializationType::SIGNAL_BASED);
    config::Config::AddSOMEIPEventConfig(pdu);

    Field("/live/field", kFieldService, true, true, true);
    Field("/live/getonly", kGetOnlyService, false, true, false);
    Field("/live/errfield", kErrService, true, true, true);
    Field("/live/nogetter", kNoGetterService, true, false, true);

    AddSomeipMethod("/live/method", kMethodService);
}

// The count and label of a request; false (and a line saying so) when they do not decode.
bool ReadRequest(const ShapeShifter& request, Tick& in) {
    tix::common::SomeipDeserializer reader;
    if (!reader.Deserialize(in, request.GetData(), request.GetSize()).IsOk()) {
        std::cout << "[ERROR]: undecodable request of " << request.GetSize() << " bytes" << std::endl;
        return false;
    }
    return true;
}

// /live/method: twice the count, the label unchanged.
void Double(const ShapeShifter& request, const MethodResponder& responder) {
    Tick in;
    if (!ReadRequest(request, in)) {
        responder.Fail();
        return;
    }
    std::cout << "[INFO]: called " << in.count << " (" << in.text << ")" << std::endl;
    Tick out;
    out.count = in.count * 2U;
    out.text = in.text;
    responder.Reply(Bytes(tix::common::SomeipSerialize(out)));
}

std::atomic<int> gE2EState{0};
// E2E state of the next DDS tick only (-1: none).
std::atomic<int> gE2EOnce{-1};
std::atomic<bool> gShortReply{false};
// Publishing is paused until then (steady clock, ns since its epoch).
std::atomic<std::int64_t> gPauseUntil{0};

void ReadCommands() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("e2e-once ", 0) == 0) {
            gE2EOnce.store(std::atoi(line.c_str() + 9));
            std::cout << "[INFO]: e2e-once " << gE2EOnce.load() << std::endl;
        } else if (line.rfind("e2e ", 0) == 0) {
            gE2EState.store(std::atoi(line.c_str() + 4));
            std::cout << "[INFO]: e2e " << gE2EState.load() << std::endl;
        } else if (line.rfind("pause ", 0) == 0) {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(line.c_str() + 6));
            gPauseUntil.store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count());
            std::cout << "[INFO]: paused" << std::endl;
        } else if (line.rfind("short ", 0) == 0) {
            gShortReply.store(std::atoi(line.c_str() + 6) != 0);
            std::cout << "[INFO]: short " << (gShortReply.load() ? 1 : 0) << std::endl;
        }
    }
}

std::int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int RunFast(double rate) {
    AddDds("/live/fast", "LiveFast", false);
    NodeHandle node("/live");
    auto pub = node.Advertise<ShapeShifter>("/live/fast");
    if (!pub) {
        std::cerr << "[ERROR]: no publisher" << std::endl;
        return -1;
    }
    std::cout << "[INFO]: READY" << std::endl;
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    Tick sample;
    sample.text = "fast";
    std::uint64_t sent = 0U;
    auto next = std::chrono::steady_clock::now();
    auto report = next + std::chrono::seconds(1);
    while (!gStop) {
        sample.count = static_cast<std::uint32_t>(sent);
        pub.Publish(Bytes(tix::common::ShmSerialize(sample)));
        ++sent;
        const auto now = std::chrono::steady_clock::now();
        if (now >= report) {
            std::cout << "SENT " << sent << " " << MonotonicNs() << std::endl;
            report += std::chrono::seconds(1);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    node.Shutdown();
    return 0;
}

int RunFire() {
    AddSomeipMethod("/live/fire", kFireService);
    NodeHandle node("/live");
    auto method = node.CreateMethodServer("/live/fire", [](const ShapeShifter& request, MethodResponder) {
        Tick in;
        if (ReadRequest(request, in)) {
            std::cout << "[INFO]: fired " << in.count << " (" << in.text << ")" << std::endl;
        }
    });
    if (!method) {
        std::cerr << "[ERROR]: no method server" << std::endl;
        return -1;
    }
    std::cout << "[INFO]: READY" << std::endl;
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    node.Shutdown();
    return 0;
}

int RunSubscriber() {
    Configure();
    NodeHandle node("/live");
    std::atomic<std::uint64_t> received{0U};
    auto dds = node.Subscribe("/live/dds_tick", 10, [&received](tix::cm::type::RecvBuffer) { ++received; });
    auto someip =
        node.Subscribe("/live/someip_tick", 10, [&received](tix::cm::type::RecvBuffer) { ++received; });
    if (!dds || !someip) {
        std::cerr << "[ERROR]: no subscriber" << std::endl;
        return -1;
    }
    std::cout << "[INFO]: READY" << std::endl;
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    node.Shutdown();
    std::cout << "[INFO]: received " << received.load() << std::endl;
    return 0;
}

int RunAll(double rate) {
    Configure();
    NodeHandle node("/live");
    auto dds = node.Advertise<ShapeShifter>("/live/dds_tick");
    auto someip = node.Advertise<ShapeShifter>("/live/someip_tick");
    auto pdu = node.Advertise<ShapeShifter>("/live/pdu");
    // The getter answers the current value with the E2E state of the moment.
    FieldServer* fieldServer = nullptr;
    FieldServerHandlers current;
    current.getter = [&fieldServer](const ShapeShifter&, MethodResponder responder) {
        if (gShortReply.load()) {
            responder.Reply(Bytes({0x01}), static_cast<std::uint8_t>(gE2EState.load()));
            return;
        }
        responder.Reply(fieldServer != nullptr ? fieldServer->GetValue() : ShapeShifter(),
                        static_cast<std::uint8_t>(gE2EState.load()));
    };
    auto field = node.CreateFieldServer("/live/field", current);
    fieldServer = &field;
    auto getOnly = node.CreateFieldServer("/live/getonly");
    FieldServerHandlers failing;
    failing.getter = [](const ShapeShifter&, MethodResponder responder) {
        responder.ReplyError(kErrorDomain, 1);
    };
    failing.setter = failing.getter;
    auto errField = node.CreateFieldServer("/live/errfield", failing);
    auto noGetter = node.CreateFieldServer("/live/nogetter");
    auto method = node.CreateMethodServer("/live/method", Double);
    if (!dds || !someip || !pdu || !field || !getOnly || !errField || !noGetter || !method) {
        std::cerr << "[ERROR]: the live entities could not be created" << std::endl;
        return -1;
    }
    Tick first;
    first.text = "initial";
    getOnly.Notify(Bytes(tix::common::SomeipSerialize(first)));
    std::cout << "[INFO]: READY" << std::endl;
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    auto next = std::chrono::steady_clock::now();
    auto report = next + std::chrono::seconds(1);
    std::uint64_t sent = 0U;
    for (std::uint32_t tick = 0; !gStop; ++tick) {
        const std::int64_t pause = gPauseUntil.load();
        if (MonotonicNs() < pause) {
            next += period;
            std::this_thread::sleep_until(next);
            continue;
        }
        Tick sample;
        sample.count = tick;
        sample.text = "tick " + std::to_string(tick);
        const int once = gE2EOnce.exchange(-1);
        if (once >= 0) {
            std::cout << "[INFO]: e2e-once tick " << tick << std::endl;
        }
        dds.Publish(Bytes(tix::common::ShmSerialize(sample)),
                    static_cast<std::uint8_t>(once >= 0 ? once : gE2EState.load()));
        const ShapeShifter someipSample = Bytes(tix::common::SomeipSerialize(sample));
        someip.Publish(someipSample);
        field.Notify(someipSample, static_cast<std::uint8_t>(gE2EState.load()));
        // speed = tick & 0xFF, torque = 0x0102 little-endian, then two bytes the
        // truncation removes.
        pdu.Publish(Bytes({static_cast<std::uint8_t>(tick & 0xFFU), 0x02, 0x01, 0xEE, 0xEE}));
        ++sent;
        if (std::chrono::steady_clock::now() >= report) {
            std::cout << "SENT " << sent << " " << MonotonicNs() << std::endl;
            report += std::chrono::seconds(1);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    node.Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double rate = 10.0;
    double fast = 0.0;
    bool subscriber = false;
    bool fire = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) {
            rate = std::atof(argv[++i]);
        } else if (arg == "--fast" && i + 1 < argc) {
            fast = std::atof(argv[++i]);
        } else if (arg == "--sub") {
            subscriber = true;
        } else if (arg == "--fire") {
            fire = true;
        } else {
            std::cerr << "[ERROR]: usage: live_app [--rate HZ] [--fast HZ] [--sub] [--fire]" << std::endl;
            return -1;
        }
    }
    if (rate <= 0.0 || fast < 0.0) {
        std::cerr << "[ERROR]: rates must be positive" << std::endl;
        return -1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (auto client = tix::tixcm::RegisterDfxInterface::GetTixWardendInterface()) {
        tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(
            std::make_shared<SignalRegistration>(client));
    }
    const char* name = subscriber   ? "live_app_sub"
                       : fast > 0.0 ? "live_app_fast"
                       : fire       ? "live_app_fire"
                                    : "live_app";
    if (!Init(InitOption(name, "/live"))) {
        std::cerr << "[ERROR]: the communication node could not be initialised" << std::endl;
        return -1;
    }
    std::thread(ReadCommands).detach();
    const int rc = subscriber   ? RunSubscriber()
                   : fast > 0.0 ? RunFast(fast)
                   : fire       ? RunFire()
                                : RunAll(rate);
    Shutdown();
    std::cout << "[INFO]: stopped" << std::endl;
    std::_Exit(rc == 0 ? 0 : 1);
}
