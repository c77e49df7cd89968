/*
 * Turns an extract command line into a Param record and acts on it. Parsing looks up an option or
 * parameter id in one of two handler tables, and the handlers write into the same Param, which
 * CheckParam then judges as a whole before Execute uses it. A numeric result of the extraction
 * goes through HandleApiResult to become the command's return value.
 */
#ifndef TIX_SHELL_TIXBAG_TIX_BAG_EXTRACT_CMD_H
#define TIX_SHELL_TIXBAG_TIX_BAG_EXTRACT_CMD_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tix/shell/tixbag/tix_bag_command.h"

namespace tix {
namespace tixbag {

// "tixbag extract": cuts the messages of some events and a time window into a new bag.
class TixBagExtractCmd : public TixBagCommand {
  public:
    enum OptId : std::int32_t { HELP = 1, START_TIME = 2, END_TIME = 3, DOMAIN_ID = 4, NETWORK_IP = 5 };
    // Numbered apart from OptId, so an id means something only with its own table: 1 is HELP among
    // the options but INPUT_FILE among the parameters.
    enum ParaId : std::int32_t { INPUT_FILE = 1, OUTPUT_FILE = 2, EVENTS = 3 };

    struct Param {
        bool help{false};
        String inputFile;
        String outputFile;
        std::vector<String> events;
        // Times and domain id are still unconverted text here; an option left out and one given an
        // empty value look the same.
        String startTime;
        String endTime;
        String domainId;
        String networkIP;
    };

    TixBagExtractCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;

    Param ParseParam(const std::vector<TixCmdOpt>& options, const std::vector<TixCmdPara>& params) const;
    bool CheckParam(const Param& param) const;
    std::int32_t Execute(const Param& param);
    std::int32_t HandleApiResult(const Param& param, std::uint8_t result) const;
    std::int32_t HandleApiResultAppend(const Param& param, std::uint8_t result) const;

    void ParseOptionHelp(const TixCmdOpt& opt, Param& param) const;
    void ParseOptionStartTime(const TixCmdOpt& opt, Param& param) const;
    void ParseOptionEndTime(const TixCmdOpt& opt, Param& param) const;
    void ParseOptionDomainId(const TixCmdOpt& opt, Param& param) const;
    void ParseOptionNetworkIP(const TixCmdOpt& opt, Param& param) const;
    void ParseParamInputFile(const TixCmdPara& para, Param& param) const;
    void ParseParamOutputFile(const TixCmdPara& para, Param& param) const;
    void ParseParamEvents(const TixCmdPara& para, Param& param) const;

  private:
    std::map<std::int32_t, std::function<void(const TixCmdOpt&, Param&)>> optionActions;
    std::map<std::int32_t, std::function<void(const TixCmdPara&, Param&)>> paramActions;
};

}  // namespace tixbag
}  // namespace tix

#endif
