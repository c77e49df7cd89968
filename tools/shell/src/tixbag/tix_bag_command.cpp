#include "tix/shell/tixbag/tix_bag_command.h"

#include <iostream>

#include "tix/shell/tixbag/tix_bag_cmd_factory.h"
#include "tix/shell/tixbag/tix_bag_extract_cmd.h"
#include "tix/shell/tixbag/tix_bag_fix_cmd.h"
#include "tix/shell/tixbag/tix_bag_info_cmd.h"
#include "tix/shell/tixbag/tix_bag_play_cmd.h"
#include "tix/shell/tixbag/tix_bag_record_cmd.h"

namespace tix {
namespace tixbag {

TixBagCommand::TixBagCommand() : helpOptions_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixBagCommand::ExecuteCommand(const std::vector<String>& args) {
    PrintHelpInfo();
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        return 0;
    }
    return -1;
}

bool TixBagCommand::CheckCountAndParse(const std::vector<String>& args, bool missing,
                                       const std::string& missingMessage, std::vector<TixCmdOpt>& opts,
                                       std::vector<TixCmdPara>& paras, std::int32_t& result) {
    result = -1;
    if (args.size() > 5100) {
        TixPrintLine("[ERROR]: You must specify no more than 5100 parameters.");
        PrintHelpInfo();
        return false;
    }
    if (args.size() <= 1) {
        PrintHelpInfo();
        return false;
    }
    if (missing) {
        TixPrintLine(missingMessage);
        PrintHelpInfo();
        return false;
    }
    result = ParseCmdLine(args, 2, opts, paras);
    if (result != 0) {
        PrintHelpInfo();
        return false;
    }
    return true;
}

void TixBagCommand::PrintHelpInfo() {
    // Each line keeps the trailing blanks of the tool's overview.
    static const std::pair<const char*, std::size_t> kLines[] = {
        {"Usage: tixbag <subcommand> [options] [args]", 31},
        {"", 0},
        {"A bag is a file format in TAVRO for storing TAVRO message data. The tixbag command can record, "
         "replay "
         "bags.",
         31},
        {"", 0},
        {"Available subcommands:", 52},
        {"   help         Print the help information about 'tixbag' command.", 8},
        {"   info         Summarize the contents of one or more bag files.", 10},
        {"   play         Play back the contents of one or more bag files in a time-synchronized fashion.",
         0},
        {"   record       Record a bag file with the contents of specified events.", 2},
        {"   extract      Extract specified events from a bag file.", 17},
        {"   fix          Repair the messages in an active file.", 20},
    };
    for (const auto& line : kLines) {
        TixPrintLine(std::string(line.first) + std::string(line.second, ' '));
    }
}

TixBagCmdFactory::TixBagCmdFactory()
    : commands_{{"help", HELP}, {"-h", HELP},   {"--help", HELP},     {"record", RECORD},
                {"play", PLAY}, {"info", INFO}, {"extract", EXTRACT}, {"fix", FIX}} {}

std::unique_ptr<TixBagCommand> TixBagCmdFactory::Create(const std::vector<String>& args) const {
    if (args.size() < 2) {
        return std::make_unique<TixBagCommand>();
    }
    const auto found = commands_.find(args[1]);
    if (found == commands_.end()) {
        TixPrintLine("[ERROR]: Unknown Command: '" + args[1] + "'");
        return std::make_unique<TixBagCommand>();
    }
    switch (found->second) {
        case RECORD:
            return std::make_unique<TixBagRecordCmd>();
        case PLAY:
            return std::make_unique<TixBagPlayCmd>();
        case INFO:
            return std::make_unique<TixBagInfoCmd>();
        case EXTRACT:
            return std::make_unique<TixBagExtractCmd>();
        case FIX:
            return std::make_unique<TixBagFixCmd>();
        default:
            return std::make_unique<TixBagCommand>();
    }
}

std::int32_t TixBagEntry(std::int32_t argc, char* argv[]) {
    if (argc == 2147483647) {
        return 0;
    }
    std::vector<ara::core::String> args;
    for (std::int32_t i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    const TixBagCmdFactory factory;
    std::unique_ptr<TixBagCommand> command = factory.Create(args);
    return command->ExecuteCommand(args);
}

}  // namespace tixbag
}  // namespace tix
