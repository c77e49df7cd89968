// Hands the client and the DDS diagnostics object to the runtime when the
// library is loaded, and runs the client's destruction sequence at exit.
#include "tix/tixcm/config/dds_dfx_config.h"
#include "tix/tixcm/register_dfx_interface.h"
#include "tix/tixcm/tixwardend/tix_wardend_client.h"

namespace {

const bool gWardendHookRegistered = tix::tixcm::RegisterDfxInterface::RegisterTixWardendInterface(
    std::static_pointer_cast<tix::tixcm::tixwardend::TixWardendInterface>(
        tix::tixcm::tixwardend::TixWardendClient::GetInstance()));

const bool gDfxConfigRegistered = tix::tixcm::RegisterDfxInterface::RegisterDfxConfigInterface(
    std::static_pointer_cast<tix::tixcm::config::DDSDfxConfigInterface>(
        tix::tixcm::config::DDSDfxConfig::GetInstance()));

// The client itself is never destroyed (runtime threads may still reach it);
// this object ends its registrations when the process exits.
struct ExitHook {
    ~ExitHook() { tix::tixcm::tixwardend::TixWardendClient::GetInstance()->TixWardendClientDestruction(); }
} gExitHook;

}  // namespace
