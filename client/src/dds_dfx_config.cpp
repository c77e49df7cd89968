/*
 * Fills the runtime's DDS descriptions of the daemon's own methods, events and service discovery
 * from built-in names and the parsed configuration. Each Read method first calls BindService,
 * which loads the configuration on first use, matches the binding to one of two services and sets
 * the instance id. It then writes transports, topics and QoS as far as its description has them,
 * and SetServiceScope adds what differs between the services. False means the binding is neither
 * service or its instance id was refused.
 */
#include "tix/tixcm/config/dds_dfx_config.h"

#include <mutex>
#include <utility>

#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/dds/dds_method_info.h"
#include "tix/cm/driver/dds/dds_service_discovery_info.h"
#include "tix/cm/utils/log_initializer.h"
#include "tix/common/serialize/serialize_config.h"

namespace tix {
namespace tixcm {
namespace config {

using tix::cm::driver::dds::DiscoveryFilter;
using tix::cm::driver::dds::ParticipantQos;
using tix::cm::driver::dds::TransportQos;

namespace {
// The flag is one per process, not one per object: only the object whose call comes first gets its
// configuration loaded, so work through GetInstance.
std::once_flag& InitOnce() {
    static std::once_flag once;
    return once;
}
// The values start at 1 because ServiceOf and BindService return 0 for no match.
constexpr int kAppService = 1;
constexpr int kToolsService = 2;

// Domain, service id, network and participant filter of the daemon's two
// services; the network is set for the tools service only where it is
// configured. setQos stores the filter under the lock the entity names.
template <typename Info, typename Network, typename SetQos>
void SetServiceScope(Info& info, int service, bool networkConfigured, const Network& network, SetQos setQos) {
    // The app service takes the network in either case, so without a configured address it
    // receives the placeholder set in ParseTixConfigNetwork. It alone gets a participant filter.
    if (service == kAppService) {
        info.SetDomainId(2);
        info.SetServiceId(0xE000U);
        info.SetNetwork(network);
        setQos(ParticipantQos(DiscoveryFilter(1U, "[2]")));
        return;
    }
    // Without a configured network the tools service keeps whatever network the description
    // already had; setQos is not called for it.
    if (networkConfigured) {
        info.SetNetwork(network);
    }
    info.SetDomainId(3);
    info.SetServiceId(0xE001U);
}
}  // namespace

// The pointer is allocated once and never deleted, so the configuration can still be used while
// other statics are destroyed. The result is a reference to the shared pointer itself: assigning
// to it would replace the instance for everyone.
std::shared_ptr<DDSDfxConfig>& DDSDfxConfig::GetInstance() {
    static auto* instance = new std::shared_ptr<DDSDfxConfig>(std::make_shared<DDSDfxConfig>());
    return *instance;
}

// Members are initialised in the order the class declares them, so wardendType_ must be declared
// before the two topic members, whose initialisers dereference it.
DDSDfxConfig::DDSDfxConfig()
    : wardendType_(tix::tixcm::tixwardend::type::TixWardendType::GetInstance()),
      qcxWardendType_(pelm::qcx::tixwardend::type::TixWardendType::GetInstance()),
      methodTopics_(wardendType_->methods_),
      eventTopics_(wardendType_->events_) {}

void DDSDfxConfig::DoInit() {
    // Concurrent callers wait here until the first one has finished, so they see the loaded
    // members. If loading throws, the flag stays unset and the next call tries again. The parser
    // must be stored before the two steps that read from it.
    std::call_once(InitOnce(), [this] {
        logger_ = tix::cm::utils::LogInitializer::GetInstance()->GetLog();
        configParser_ = tix::tixcm::tixwardend::ParseJsonToGetConfig::GetInstance();
        toolsTransportConfig_ = configParser_->GetTixToolsTransportConfig();
        ParseTixConfigNetwork();
    });
}

void DDSDfxConfig::ParseTixConfigNetwork() {
    network_ = configParser_->GetNetworkIp();
    // The false in the second place is what SetServiceScope receives as networkConfigured, so the
    // placeholder never reaches the tools service.
    if (network_.first.empty()) {
        network_ = {"BUILTIN_APP_SERVER_FLAG", false};
    }
}

// Needs DoInit to have run, as it reads the transport configuration and the logger; the Read
// methods ensure this through BindService. The names ICC and FSHM give {ICC, UDP} for a client and
// {ICC, FSHM} for a server, since the client side knows ICC alone and maps other names to UDP.
std::set<TransportQos> DDSDfxConfig::GetTixTransportModeSet(bool isClient) const {
    std::set<TransportQos> modes;
    if (isClient) {
        for (const auto& name : toolsTransportConfig_.clientTransports) {
            modes.insert(name == "ICC" ? TransportQos::ICC : TransportQos::UDP);
        }
    } else {
        for (const auto& name : toolsTransportConfig_.serverTransports) {
            modes.insert(name == "ICC"    ? TransportQos::ICC
                         : name == "FSHM" ? TransportQos::FSHM
                                          : TransportQos::UDP);
        }
    }
    // An empty list falls back to UDP, so callers always get at least one transport.
    if (modes.empty()) {
        modes.insert(TransportQos::UDP);
    }
    logger_->Debug() << "[DDSDfxConfig][GetTixTransportModeSet set app transportQosSet][transportQosSetSize="
                     << modes.size() << ",isClient=" << static_cast<int>(isClient) << "]";
    return modes;
}

// Decides by the service identifier alone; the instance id plays no part. The app service is
// tested first.
int DDSDfxConfig::ServiceOf(const ara::com::internal::BindIndex& index) const {
    if (index.serviceIdentifier == qcxWardendType_->appServiceInstance_) {
        return kAppService;
    }
    if (index.serviceIdentifier == qcxWardendType_->toolsServiceInstance_) {
        return kToolsService;
    }
    return 0;
}

template <typename Info>
int DDSDfxConfig::BindService(const ara::com::internal::BindIndex& index, Info& info) {
    // Must come before the instance id check, whose warning uses the logger loaded here.
    DoInit();
    const int service = ServiceOf(index);
    if (service == 0) {
        return 0;
    }
    // A refused id gives the same 0 as an unknown service, so the Read methods stop before writing
    // anything else to the description.
    if (!info.SetInstanceId(index.instanceId)) {
        logger_->Warn() << "[DDSDfxConfig][Invalid instanceId][instanceId=" << index.instanceId << "]";
        return 0;
    }
    return service;
}

bool DDSDfxConfig::ReadMethodData(const ara::com::internal::BindIndex& index,
                                  tix::cm::driver::dds::DDSMethodInfo& info, bool isClient) {
    const int service = BindService(index, info);
    if (service == 0) {
        return false;
    }
    // One object serves both directions, so the struct policy set on it applies to request and
    // reply alike.
    auto shm = std::make_shared<tix::common::ShmSerializeConfig>();
    shm->SetStructPolicy(true);
    info.SetRequestSerializeConfig(shm);
    info.SetReplySerializeConfig(shm);
    // The entity id must already be set in `info`, because it selects the topics. An unknown id or
    // a missing direction gives an empty topic name, and the method still returns true.
    const auto topics = methodTopics_.find(info.GetEntityId());
    if (topics != methodTopics_.end()) {
        auto request = topics->second.find("Request");
        auto reply = topics->second.find("Reply");
        info.SetRequestTopicName(request != topics->second.end() ? request->second : std::string());
        info.SetReplyTopicName(reply != topics->second.end() ? reply->second : std::string());
    } else {
        info.SetRequestTopicName("");
        info.SetReplyTopicName("");
    }
    info.SetServiceName(wardendType_->shortName_);
    info.SetRequestDurability(0U);
    info.SetReplyDurability(0U);
    info.SetReliability(1U);
    // Index 2 is left out because its value depends on the service; it is set at the end, to 30
    // for the app service and 10 for the tools service.
    info.SetEndpointQosValue(0U, 30U);
    info.SetEndpointQosValue(1U, 50U);
    info.SetEndpointQosValue(3U, 50U);
    info.SetFlag("base", true);
    info.SetResourceAttr(configParser_->GetResourceAttr());
    info.SetTransportQos(GetTixTransportModeSet(isClient));
    info.SetFlag("directProcess", true);
    info.SetFlag("wardendMethod", true);
    // The description takes a set of networks, hence the wrapping of the single pair. The lambda
    // holds the description's mutex just for the store.
    SetServiceScope(info, service, network_.second, tix::cm::type::EntityInfo::NetworkSet{network_},
                    [&info](ParticipantQos qos) {
                        std::lock_guard<std::mutex> lock(info.GetMutex());
                        info.SetParticipantQos(std::move(qos));
                    });
    if (service == kAppService) {
        info.SetEndpointQosValue(2U, 30U);
    } else {
        info.SetEndpointQosValue(2U, 10U);
        info.SetFlag("toolsMethod", true);
    }
    return true;
}

bool DDSDfxConfig::ReadEventData(const ara::com::internal::BindIndex& index,
                                 tix::cm::driver::dds::DDSEventInfo& info, bool isClient) {
    const int service = BindService(index, info);
    if (service == 0) {
        return false;
    }
    // Unlike for methods, the struct policy is not set here and keeps its default.
    info.SetSerializeConfig(std::make_shared<tix::common::ShmSerializeConfig>());
    auto topic = eventTopics_.find(info.GetEntityId());
    info.SetTopicName(topic != eventTopics_.end() ? topic->second : std::string());
    info.SetServiceName(wardendType_->shortName_);
    info.SetRawDataFlag(false);
    info.SetFlag("base", true);
    info.SetResourceAttr(configParser_->GetResourceAttr());
    {
        // The inner block releases the transport mutex before SetServiceScope runs, so it is not
        // held while the lambda locks the description's other mutex.
        std::lock_guard<std::mutex> lock(info.GetTransportMutex());
        info.SetTransportQos(GetTixTransportModeSet(isClient));
    }
    info.SetFlag("wardendEvent", true);
    SetServiceScope(info, service, network_.second, tix::cm::type::EntityInfo::NetworkSet{network_},
                    [&info](ParticipantQos qos) {
                        std::lock_guard<std::mutex> lock(info.GetMutex());
                        info.SetParticipantQos(std::move(qos));
                    });
    return true;
}

bool DDSDfxConfig::ReadServiceDiscoveryData(const ara::com::internal::BindIndex& index,
                                            tix::cm::driver::dds::DDSServiceDiscoveryInfo& info,
                                            bool isClient) {
    const int service = BindService(index, info);
    if (service == 0) {
        return false;
    }
    info.SetFlag(true);
    info.SetTransportQos(GetTixTransportModeSet(isClient));
    // Discovery takes the network pair itself, not a set, and stores the filter without a lock.
    SetServiceScope(info, service, network_.second, network_,
                    [&info](ParticipantQos qos) { info.SetParticipantQos(std::move(qos)); });
    return true;
}

}  // namespace config
}  // namespace tixcm
}  // namespace tix
