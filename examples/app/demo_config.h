/*
 * Builds one configuration object per entity in memory and registers it with the static
 * config::Config store, so nothing is read from a file here. Configure fills each object
 * completely before handing it over. The DDS event and the DDS method share one service id, while
 * the SOME/IP event and the field each have their own. Applications that are to talk to each other
 * must pass the same suffix.
 */
#ifndef TIX_EXAMPLES_APP_DEMO_CONFIG_H
#define TIX_EXAMPLES_APP_DEMO_CONFIG_H

// The runtime configuration of the demo application's entities, shared with
// the applications that use them: a DDS event, a SOME/IP event, a DDS method
// and a SOME/IP field. The suffix is appended to the DDS topics and to the
// instance short names, so that several demo applications can run side by side.

#include <cstdint>
#include <memory>
#include <string>

#include "tix/com/config/config_store.h"

namespace demo {

constexpr std::uint16_t kDdsServiceId = 0x1001;
constexpr std::uint16_t kSomeipServiceId = 0x1002;
constexpr std::uint16_t kFieldServiceId = 0x1003;
constexpr const char* kAddress = "127.0.0.1";
constexpr const char* kDdsEvent = "/demo/dds_event";
constexpr const char* kSomeipEvent = "/demo/someip_event";
constexpr const char* kMethod = "/demo/method";
constexpr const char* kField = "/demo/field";

inline void Configure(const std::string& suffix) {
    using namespace tix::com;
    auto dds = std::make_shared<config::DDSEventConfig>(kDdsEvent, false);
    dds->SetServiceId(kDdsServiceId);
    dds->SetInstanceId(1);
    dds->SetDomainId(4);
    // DDS matches writers and readers by topic name within a domain. With the suffix "_a" this is
    // "DemoTopic_a", which a process configured with another suffix does not match.
    dds->SetEventTopicName("DemoTopic" + suffix);
    dds->SetInstanceShortName("demo" + suffix);
    dds->SetDataTypeName("/demo/Tick");
    dds->SetNetwork(kAddress);
    config::Config::AddDDSEventConfig(dds);

    auto service = std::make_shared<config::SOMEIPServiceConfig>(kSomeipServiceId, 1);
    service->SetNetwork(kAddress);
    config::Config::AddSOMEIPServiceConfig(service);
    // The event refers to its service by id and instance, so both must equal those of the service
    // config registered just above.
    auto someip =
        std::make_shared<config::SOMEIPEventConfig>(kSomeipEvent, kSomeipServiceId, 1, 0x8001, false);
    someip->SetNetwork(kAddress);
    someip->SetInstanceShortName("demo" + suffix);
    someip->SetDataTypeName("/demo/Tick");
    config::Config::AddSOMEIPEventConfig(someip);

    auto method = std::make_shared<config::DDSMethodConfig>(kMethod);
    method->SetServiceId(kDdsServiceId);
    method->SetInstanceId(1);
    method->SetDomainId(4);
    method->SetRequestTopicName("DemoMethodRequest" + suffix);
    method->SetReplyTopicName("DemoMethodReply" + suffix);
    // With an empty suffix this is the "/demo" in "/demo/method[/demo]", the name that the tools
    // demo calls by default.
    method->SetInstanceShortName("/demo" + suffix);
    method->SetNetwork(kAddress);
    config::Config::AddDDSMethodConfig(method);

    auto fieldService = std::make_shared<config::SOMEIPServiceConfig>(kFieldServiceId, 1);
    fieldService->SetNetwork(kAddress);
    auto field = std::make_shared<config::SOMEIPFieldConfig>(kField, fieldService);
    // SOME/IP sets the top bit in event ids and leaves it clear in method ids, hence 0x8002 for
    // the notifier but 0x0002 and 0x0003 for the getter and setter.
    auto notify = std::make_shared<config::SOMEIPEventConfig>(kField, kFieldServiceId, 1, 0x8002, true);
    notify->SetDataTypeName("/demo/Tick");
    field->SetNotifyConfig(notify);
    auto getter = std::make_shared<config::SOMEIPMethodConfig>(kField, kFieldServiceId, 1, 0x0002);
    getter->SetDataTypeName("/demo/Tick");
    field->SetGetterConfig(getter);
    auto setter = std::make_shared<config::SOMEIPMethodConfig>(kField, kFieldServiceId, 1, 0x0003);
    setter->SetDataTypeName("/demo/Tick");
    field->SetSetterConfig(setter);
    config::Config::AddSOMEIPFieldConfig(field);
}

}  // namespace demo

#endif
