#include "tix/shell/tixbag/tix_bag_play_cmd.h"

namespace tix {
namespace tixbag {

std::int32_t TixBagPlayCmd::ExecuteCommand(const std::vector<String>&) {
    TixPrintLine("[ERROR]: The 'play' subcommand is not available in this build of tixbag.");
    return -1;
}

}  // namespace tixbag
}  // namespace tix
