#ifndef TIX_SHELL_TIXBAG_TIX_BAG_COMMAND_H
#define TIX_SHELL_TIXBAG_TIX_BAG_COMMAND_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tix/shell/tix_command.h"

namespace tix {
namespace tixbag {

// Base of the bag subcommands, and itself the overview ("help") command.
class TixBagCommand : public TixCommand {
  public:
    TixBagCommand();
    ~TixBagCommand() override = default;
    TixBagCommand(const TixBagCommand&) = default;
    TixBagCommand& operator=(const TixBagCommand&) = default;

    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    virtual void PrintHelpInfo();

  protected:
    // The start the file commands share: the argument count checks (more than
    // 5100 entries, nothing after the subcommand word: missingMessage) and the
    // parse, each failure followed by the help. False ends the command with
    // result.
    bool CheckCountAndParse(const std::vector<String>& args, bool missing, const std::string& missingMessage,
                            std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                            std::int32_t& result);

    std::map<String, std::int32_t> helpOptions_;
};

}  // namespace tixbag
}  // namespace tix

#endif
