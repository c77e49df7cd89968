#ifndef TIX_SHELL_TIXBAG_TIX_BAG_INFO_CMD_H
#define TIX_SHELL_TIXBAG_TIX_BAG_INFO_CMD_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tix/shell/tixbag/tix_bag_command.h"
#include "tix/tixbag/tix_bag_file.h"

namespace tix {
namespace tixbag {

// "tixbag info": the summary of one or more bag files.
class TixBagInfoCmd : public TixBagCommand {
  public:
    enum OptId : std::int32_t { HELP = 1, FREQ = 2 };

    TixBagInfoCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;

    std::int32_t ExecuteCmd();
    void GetBagFilePath(std::set<String>& files, const String& arg);
    void PrintBagFileInfo(const std::set<String>& files, bool freq);
    void PrintInfo(const std::pair<const std::string, BagFileHeadInfo>& entry) const;
    void PrintEventInfoOfBagFile(const std::multimap<std::string, BagFileMessageInfo>& connections,
                                 bool freq) const;
    static std::string GetSytemTime(std::uint64_t ms);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    // A file of the run that could not be summarised (its error was printed).
    bool fileFailed_{false};
};

}  // namespace tixbag
}  // namespace tix

#endif
