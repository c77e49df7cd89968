#ifndef TIX_SHELL_TIXBAG_TIX_BAG_FIX_CMD_H
#define TIX_SHELL_TIXBAG_TIX_BAG_FIX_CMD_H

#include <vector>

#include "tix/shell/tixbag/tix_bag_command.h"
#include "tix/tixbag/tix_bag_fix.h"

namespace tix {
namespace tixbag {

// "tixbag fix": repairs one unfinished ".bag.active" file into a new bag.
class TixBagFixCmd : public TixBagCommand {
  public:
    enum OptId : std::int32_t { HELP = 1, PATH = 2 };

    TixBagFixCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;

    std::int32_t ExecuteCmd();
    std::int32_t CheckBagFileName(const String& name) const;
    bool ExtractPath(const TixCmdOpt& opt, FixOptions& options) const;
    bool ParseCmd(FixOptions& options, const TixCmdOpt& opt) const;
    void FixActiveFile(const FixOptions& options);
    void PrintFixInfo(FixPrintType type, const FixEchoInfo& info);
    void PrintFixingEcho(const FixEchoInfo& info);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    // A failure the repairer reported during the last run.
    bool repairFailed_{false};
};

}  // namespace tixbag
}  // namespace tix

#endif
