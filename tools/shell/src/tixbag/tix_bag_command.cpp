/*
 * Holds the root of the tixbag tool: its general help, the argument count check that subcommands
 * share, and the factory that picks a command object. TixBagEntry passes argc and argv to the
 * generic runner with that factory, which maps a word to an id and the id to a maker. The help
 * words lead to the base class itself, whose ExecuteCommand works with the general help.
 */
#include "tix/shell/tixbag/tix_bag_command.h"

#include <iostream>

#include "tix/shell/tix_command_bodies.h"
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
    return TixOverviewCommandLine(args, helpOptions_, [this] { PrintHelpInfo(); });
}

// Returns true only when the command may go on; otherwise the help has been printed, after an
// error line where there is one. The size counts the entries before the operands too: 5001 files
// to 'info' make 5003 entries, which pass here and meet that command's own limit.
bool TixBagCommand::CheckCount(const std::vector<String>& args, bool missing,
                               const std::string& missingMessage) {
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
        // The number becomes trailing blanks: the 'help' row ends in 8 of them, the 'play' row in
        // none.
        TixPrintLine(std::string(line.first) + std::string(line.second, ' '));
    }
}

TixBagCmdFactory::TixBagCmdFactory()
    : commands_{{"help", HELP}, {"-h", HELP},   {"--help", HELP},     {"record", RECORD},
                {"play", PLAY}, {"info", INFO}, {"extract", EXTRACT}, {"fix", FIX}} {}

// A new subcommand needs two entries, its word in commands_ and its id with a maker here.
std::unique_ptr<TixBagCommand> TixBagCmdFactory::Create(const std::vector<String>& args) const {
    return TixCreateCommand<TixBagCommand, TixBagCommand>(
        args, commands_,
        {{HELP, &TixMake<TixBagCommand, TixBagCommand>},
         {RECORD, &TixMake<TixBagRecordCmd, TixBagCommand>},
         {PLAY, &TixMake<TixBagPlayCmd, TixBagCommand>},
         {INFO, &TixMake<TixBagInfoCmd, TixBagCommand>},
         {EXTRACT, &TixMake<TixBagExtractCmd, TixBagCommand>},
         {FIX, &TixMake<TixBagFixCmd, TixBagCommand>}});
}

std::int32_t TixBagEntry(std::int32_t argc, char* argv[]) {
    return TixRunEntry<TixBagCmdFactory>(argc, argv);
}

}  // namespace tixbag
}  // namespace tix
