/*
 * Implements the process-wide services of the runtime: the communication error domain, the
 * application's registered name, the shared logger and the hooks that loaded libraries install.
 * Each is reached through a function-local static, built on first use and therefore independent of
 * the order in which static objects are initialised. The name, the logger and the hooks sit on the
 * heap and are not freed, so code running during process exit can still use them. Client calls go
 * through WithTixWardend, which initialises the client first.
 */
#include <errno.h>
#include <sys/utsname.h>

#include <mutex>

#include "tix/cm/type/com_error_domain.h"
#include "tix/cm/utils/application_property.h"
#include "tix/cm/utils/log_initializer.h"
#include "tix/tixcm/register_dfx_interface.h"

namespace tix {
namespace cm {
namespace type {

const char* ComErrorDomain::Message(CodeType code) const noexcept {
    // The cast accepts any number, so a code outside the enumeration matches no case and gets the
    // text after the switch.
    switch (static_cast<ComErrc>(code)) {
        case ComErrc::kServiceNotAvailable:
            return "service not available";
        case ComErrc::kMaxSamplesExceeded:
            return "maximum samples exceeded";
        case ComErrc::kNetworkBindingFailure:
            return "network binding failure";
        case ComErrc::kTimeout:
            return "time-out";
        case ComErrc::kCommunicationLinkError:
            return "communication link error";
        case ComErrc::kTrafficLimitExceeded:
            return "traffic limit exceeded";
        case ComErrc::kMessageTooLarge:
            return "message too large";
        case ComErrc::kSerializationError:
            return "serialization error";
        case ComErrc::kNoReply:
            return "no reply";
        case ComErrc::kApplicationError:
            return "application error";
        case ComErrc::kInitializationFailed:
            return "initialization failed";
    }
    return "unknown communication error";
}

void ComErrorDomain::ThrowAsException(const ara::core::ErrorCode& e) const noexcept(false) {
    throw ComException(e);
}

const ara::core::ErrorDomain& GetComErrorDomain() noexcept {
    static const ComErrorDomain domain;
    return domain;
}

}  // namespace type

namespace utils {

namespace {
std::string HostName() {
    utsname u{};
    return uname(&u) == 0 ? std::string(u.nodename) : std::string();
}
}  // namespace

// A program "demo" on host "box" becomes "/demo[box]"; if uname fails the brackets stay but are
// empty.
ApplicationProperty::ApplicationProperty()
    : appName_("/" + std::string(program_invocation_short_name) + "[" + HostName() + "]") {}

std::shared_ptr<ApplicationProperty> ApplicationProperty::GetInstance() {
    static auto* instance = new std::shared_ptr<ApplicationProperty>(std::make_shared<ApplicationProperty>());
    return *instance;
}

LogInitializer::LogInitializer() : log_(ara::vandu::common::log::Log::GetLog("TICM")) {}

std::shared_ptr<LogInitializer> LogInitializer::GetInstance() {
    static auto* instance = new std::shared_ptr<LogInitializer>(std::make_shared<LogInitializer>());
    return *instance;
}

}  // namespace utils
}  // namespace cm

namespace tixcm {

namespace {
// A function-local static: usable from other libraries' static initialisers.
struct Hooks {
    // Guards the three pointers below, not the calls made on the objects they point to.
    std::mutex mutex;
    std::shared_ptr<tixwardend::TixWardendInterface> client;
    std::shared_ptr<config::DDSDfxConfigInterface> config;
    std::shared_ptr<std::once_flag> initOnce{std::make_shared<std::once_flag>()};
};
Hooks& TheHooks() {
    static auto* hooks = new Hooks();
    return *hooks;
}
}  // namespace

bool RegisterDfxInterface::RegisterTixWardendInterface(
    std::shared_ptr<tixwardend::TixWardendInterface> client) {
    if (!client) {
        return false;
    }
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.client = std::move(client);
    // A once_flag cannot be reset, so a fresh one takes its place; callers still holding the old
    // flag keep it alive. Registering the same client again also makes InitializeAll run again.
    h.initOnce = std::make_shared<std::once_flag>();  // a new client is initialised anew
    return true;
}

bool RegisterDfxInterface::RegisterDfxConfigInterface(std::shared_ptr<config::DDSDfxConfigInterface> config) {
    if (!config) {
        return false;
    }
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.config = std::move(config);
    return true;
}

// Returns the client as it is, null if none is registered, without running InitializeAll; only
// WithTixWardend does that.
std::shared_ptr<tixwardend::TixWardendInterface> RegisterDfxInterface::GetTixWardendInterface() {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.client;
}

std::shared_ptr<config::DDSDfxConfigInterface> RegisterDfxInterface::GetDfxConfigInterface() {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.config;
}

void RegisterDfxInterface::WithTixWardend(const std::function<void(tixwardend::TixWardendInterface&)>& call) {
    Hooks& h = TheHooks();
    std::shared_ptr<tixwardend::TixWardendInterface> client;
    std::shared_ptr<std::once_flag> once;
    {
        // Client and flag are copied under one lock so that they belong together even if another
        // client is registered meanwhile. The calls below run unlocked, so the client may use the
        // Get and Register functions without deadlock, and the copy keeps it alive until they
        // return.
        std::lock_guard<std::mutex> lock(h.mutex);
        client = h.client;
        once = h.initOnce;
    }
    if (!client) {
        return;
    }
    // Threads arriving together wait here until InitializeAll has returned. If it throws, the flag
    // stays unset and the next call tries again.
    std::call_once(*once, [&] { client->InitializeAll(); });
    if (call) {
        call(*client);
    }
}

}  // namespace tixcm
}  // namespace tix
