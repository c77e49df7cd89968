#ifndef TIX_SHELL_TIXBAG_TIX_BAG_CMD_FACTORY_H
#define TIX_SHELL_TIXBAG_TIX_BAG_CMD_FACTORY_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tix/shell/tixbag/tix_bag_command.h"

namespace tix {
namespace tixbag {

// Subcommand word -> command object of the tixbag tool.
class TixBagCmdFactory {
  public:
    using String = ara::core::String;

    enum CmdId : std::int32_t { HELP = 1, RECORD = 2, PLAY = 3, INFO = 4, EXTRACT = 5, FIX = 6 };

    TixBagCmdFactory();
    // Never empty: a missing or unknown subcommand gives the overview command.
    std::unique_ptr<TixBagCommand> Create(const std::vector<String>& args) const;

  private:
    std::map<String, std::int32_t> commands_;
};

// Runs one tixbag command line inside the calling process.
std::int32_t TixBagEntry(std::int32_t argc, char* argv[]);

}  // namespace tixbag
}  // namespace tix

#endif
