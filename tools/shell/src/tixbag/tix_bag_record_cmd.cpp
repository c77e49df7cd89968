#include "tix/shell/tixbag/tix_bag_record_cmd.h"

namespace tix {
namespace tixbag {

std::int32_t TixBagRecordCmd::ExecuteCommand(const std::vector<String>&) {
    TixPrintLine("[ERROR]: The 'record' subcommand is not available in this build of tixbag.");
    return -1;
}

}  // namespace tixbag
}  // namespace tix
