/*
 * Holds what the tixevent subcommands share: the factory that turns the first words into a
 * command, the overview help, the stop flag and helpers for commands that take event names.
 * TixEventEntry hands the program's arguments to the factory, whose map leads from word to id and
 * from id to command type. The base TixEventCommand serves as the help command. RunEventNamesCmd
 * gives name-taking commands a common course: check for words, parse, run, then help on failure.
 */
#include "tix/shell/tixevent/tix_event_command.h"

#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tixevent/tix_event_live_cmds.h"
#include "tix/shell/tixevent/tix_event_query_cmds.h"

namespace tix {
namespace tixevent {

// The flag is a function-local static, built at first use and shared by the whole process. It
// stays set until someone clears it, so a live command must store false before it begins.
std::atomic<bool>& EventStopFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Takes no arguments so that it can serve as a stop handler. It only stores to the atomic and
// wakes nobody; waiting loops have to look at the flag themselves.
void SetEventStopFlag() {
    EventStopFlag().store(true);
}

TixEventCommand::TixEventCommand() : helpOptions_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixEventCommand::ExecuteCommand(const std::vector<String>& args) {
    return TixOverviewCommandLine(args, helpOptions_, [this] { PrintHelpInfo(); });
}

void TixEventCommand::PrintHelpInfo() const {
    static const char* const kLines[] = {
        "tixevent is a command-line tool for printing information about event.",
        "",
        "Commands:                ",
        "        tixevent list     print all published event information",
        "        tixevent info     print the detail information about a published event",
        "        tixevent hz       display publishing rate of event",
        "        tixevent show     print the data structure information about a published event",
        "        tixevent echo     print the data of event",
        "        tixevent latency  print latency from pub to sub",
        "        tixevent export   export event information to a json file",
        "",
        "Type tixevent <command> -h for more detailed usage, e.g. 'tixevent list -h'",
        "",
    };
    for (const char* line : kLines) {
        TixPrintLine(line);
    }
}

TixEventCmdFactory::TixEventCmdFactory()
    : commands_{{"help", HELP}, {"--help", HELP}, {"-h", HELP}, {"list", LIST},       {"info", INFO},
                {"show", SHOW}, {"echo", ECHO},   {"hz", HZ},   {"latency", LATENCY}, {"export", EXPORT}} {}

// Three words lead to HELP, which creates the base class itself; the other ids each create their
// own subclass. A new command needs an entry in both this table and commands_.
std::unique_ptr<TixEventCommand> TixEventCmdFactory::Create(const std::vector<String>& args) const {
    return TixCreateCommand<TixEventCommand, TixEventCommand>(
        args, commands_,
        {{HELP, &TixMake<TixEventCommand, TixEventCommand>},
         {LIST, &TixMake<TixEventListCmd, TixEventCommand>},
         {INFO, &TixMake<TixEventInfoCmd, TixEventCommand>},
         {SHOW, &TixMake<TixEventShowCmd, TixEventCommand>},
         {ECHO, &TixMake<TixEventEchoCmd, TixEventCommand>},
         {HZ, &TixMake<TixEventHZCmd, TixEventCommand>},
         {LATENCY, &TixMake<TixEventLatencyCmd, TixEventCommand>},
         {EXPORT, &TixMake<TixEventExportCmd, TixEventCommand>}},
        true);
}

// Runs run() only after the words are present and parsed. A result of -3 means failure without the
// help text and is turned into -1 for the caller; any other nonzero result prints the help and is
// returned unchanged.
std::int32_t RunEventNamesCmd(const TixCommand& command, const std::vector<ara::core::String>& args,
                              std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                              const std::function<std::int32_t()>& run, const std::function<void()>& help) {
    std::int32_t early = 0;
    if (!TixHasWords(args, "[ERROR]: You must specify at least one event name.", -1, help, early)) {
        return early;
    }
    const std::int32_t parsed = TixParseOrHelp(command, args, opts, paras, help);
    if (parsed != 0) {
        return parsed;
    }
    const std::int32_t result = run();
    if (result != 0 && result != -3) {
        help();
    }
    return result == -3 ? -1 : result;
}

std::vector<ara::core::String> EventNames(const std::vector<TixCmdPara>& paras) {
    std::vector<ara::core::String> names;
    for (const auto& para : paras) {
        names.insert(names.end(), para.values.begin(), para.values.end());
    }
    return names;
}

// Stops at the first name that CheckNameFormat refuses, so later names are not looked at. An empty
// list passes.
std::int32_t CheckEventNames(const std::vector<ara::core::String>& names) {
    for (const auto& name : names) {
        if (!TixShellCommon::CheckNameFormat(name, "Event")) {
            return -1;
        }
    }
    return 0;
}

void PrintLiveHelpHead(const char* usage, std::size_t column) {
    TixPrintLine(usage);
    TixPrintLine("");
    TixPrintLine("");
    TixPrintLine("Options:");
    TixPrintLine(TixPadRight("  -h, --help", column) + "show this help message and exit");
}

std::int32_t TixEventEntry(std::int32_t argc, char* argv[]) {
    return TixRunEntry<TixEventCmdFactory>(argc, argv);
}

}  // namespace tixevent
}  // namespace tix
