#ifndef TIX_SHELL_TIXBAG_TIX_BAG_PLAY_CMD_H
#define TIX_SHELL_TIXBAG_TIX_BAG_PLAY_CMD_H

#include "tix/shell/tixbag/tix_bag_command.h"

namespace tix {
namespace tixbag {

// "tixbag play". Not available in this build yet: says so and fails.
class TixBagPlayCmd : public TixBagCommand {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
};

}  // namespace tixbag
}  // namespace tix

#endif
