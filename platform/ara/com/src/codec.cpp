/*
 * Maps the daemon's two service ids to identifier texts and back, turns the "any" instance id into
 * the empty text handed to the bus, and holds switches that let tests force failures. The reserve
 * checks at the end rest on the same id table, so a row added there is recognised by both of them.
 * The process-wide objects are created on first use and stay alive until the process ends.
 */
#include "ara/com/internal/codec.h"

#include <atomic>
#include <map>
#include <mutex>

#include "tix/cm/type/instance_identifier.h"

namespace ara {
namespace com {
namespace internal {

namespace {
// The daemon's two services; the registration clients address them by these ids.
const std::map<std::uint16_t, std::string>& Deployment() {
    // Allocated once and not destroyed, so code that runs during static destruction can still use
    // the table.
    static const auto* table = new std::map<std::uint16_t, std::string>{
        {0xE000, "/zentor/ap/tix/TIXWardendAppService"},
        {0xE001, "/zentor/ap/tix/TIXWardendToolsService"},
    };
    return *table;
}

std::atomic<bool> gRefuseThreads{false};
std::atomic<std::uint32_t> gFailInit{0};

struct RefusedOffer {
    std::mutex mutex;
    std::string service;
};
RefusedOffer& Refused() {
    static auto* refused = new RefusedOffer;
    return *refused;
}
}  // namespace

// An id outside the table gets a generated text: 0x1234 becomes "service:4660". ServiceIdOf does
// not parse that form back.
std::string ServiceIdentifierOf(std::uint16_t serviceId) {
    auto it = Deployment().find(serviceId);
    return it != Deployment().end() ? it->second : "service:" + std::to_string(serviceId);
}

// When the result is false, serviceId keeps the value it had.
bool ServiceIdOf(const std::string& identifier, std::uint16_t& serviceId) {
    for (const auto& kv : Deployment()) {
        if (kv.second == identifier) {
            serviceId = kv.first;
            return true;
        }
    }
    return false;
}

std::string TransportInstance(const std::string& instanceId) {
    return instanceId == tix::cm::type::InstanceIdentifier::kAny ? std::string() : instanceId;
}

namespace testing {
void SetRefuseMethodThreadNumber(bool refuse) {
    gRefuseThreads = refuse;
}
bool RefuseMethodThreadNumber() {
    return gRefuseThreads;
}
void SetFailInitializeId(std::uint32_t id) {
    gFailInit = id;
}
std::uint32_t FailInitializeId() {
    return gFailInit;
}
void SetRefuseOfferService(const std::string& service) {
    std::lock_guard<std::mutex> lock(Refused().mutex);
    Refused().service = service;
}
bool RefuseOfferService(const std::string& service) {
    std::lock_guard<std::mutex> lock(Refused().mutex);
    // An empty stored text refuses nothing, so setting "" turns the switch off.
    return !Refused().service.empty() && Refused().service == service;
}
}  // namespace testing

}  // namespace internal
}  // namespace com
}  // namespace ara

#include "pelm/qcx/reserve_service.h"
#include "tix/cm/qcx/service_handles.h"

namespace tix {
namespace cm {
namespace qcx {
std::shared_ptr<ServiceCallbackHandle> ServiceCallbackHandle::GetInstance() {
    static auto* instance =
        new std::shared_ptr<ServiceCallbackHandle>(std::make_shared<ServiceCallbackHandle>());
    return *instance;
}
}  // namespace qcx
}  // namespace cm
}  // namespace tix

namespace pelm {
namespace qcx {
namespace internal {
std::shared_ptr<ServiceListHandle> ServiceListHandle::GetInstance() {
    static auto* instance = new std::shared_ptr<ServiceListHandle>(std::make_shared<ServiceListHandle>());
    return *instance;
}
}  // namespace internal

// Goes through both lookups: 0xE000 comes back as 0xE000, while 0x1234 yields "service:4660",
// which the table lacks, so the answer is false.
bool CheckIsReserveServiceId(std::uint16_t serviceId) {
    std::string identifier = ara::com::internal::ServiceIdentifierOf(serviceId);
    std::uint16_t back = 0;
    return ara::com::internal::ServiceIdOf(identifier, back) && back == serviceId;
}

bool CheckIsReserveServiceName(const std::string& serviceName) {
    std::uint16_t id = 0;
    return ara::com::internal::ServiceIdOf(serviceName, id);
}

}  // namespace qcx
}  // namespace pelm
