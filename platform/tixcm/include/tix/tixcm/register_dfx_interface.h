#ifndef TIX_TIXCM_REGISTER_DFX_INTERFACE_H
#define TIX_TIXCM_REGISTER_DFX_INTERFACE_H

#include <functional>
#include <memory>

#include "tix/tixcm/config/dds_dfx_config_interface.h"
#include "tix/tixcm/tixwardend/tix_wardend_interface.h"

namespace tix {
namespace tixcm {

// Hooks that libraries loaded into the application install into the runtime.
// Safe to call from static initialisers. A later registration replaces an earlier one.
class RegisterDfxInterface {
  public:
    static bool RegisterTixWardendInterface(std::shared_ptr<tixwardend::TixWardendInterface> client);
    static bool RegisterDfxConfigInterface(std::shared_ptr<config::DDSDfxConfigInterface> config);

    // Runtime side.
    static std::shared_ptr<tixwardend::TixWardendInterface> GetTixWardendInterface();
    static std::shared_ptr<config::DDSDfxConfigInterface> GetDfxConfigInterface();
    // Runs `call` on the registered client, after calling its InitializeAll
    // once per process. Nothing happens when no client is registered.
    static void WithTixWardend(const std::function<void(tixwardend::TixWardendInterface&)>& call);
};

}  // namespace tixcm
}  // namespace tix

#endif
