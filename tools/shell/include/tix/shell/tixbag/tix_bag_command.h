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
    // The argument count checks the file commands share (more than 5100
    // entries, nothing after the subcommand word: missingMessage), each
    // failure followed by the help. False ends the command with -1.
    bool CheckCount(const std::vector<String>& args, bool missing, const std::string& missingMessage);

    std::map<String, std::int32_t> helpOptions_;
};

}  // namespace tixbag
}  // namespace tix

#endif
