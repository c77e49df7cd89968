#include "tix/shell/tixevent/tix_event_command.h"

#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tixevent/tix_event_live_cmds.h"
#include "tix/shell/tixevent/tix_event_query_cmds.h"

namespace tix {
namespace tixevent {

std::atomic<bool>& EventStopFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void SetEventStopFlag() {
    EventStopFlag().store(true);
}

TixEventCommand::TixEventCommand() : helpOptions_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixEventCommand::ExecuteCommand(const std::vector<String>& args) {
    PrintHelpInfo();
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        return 0;
    }
    return -1;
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

std::unique_ptr<TixEventCommand> TixEventCmdFactory::Create(const std::vector<String>& args) const {
    if (args.size() < 2) {
        return std::make_unique<TixEventCommand>();
    }
    const auto found = commands_.find(args[1]);
    if (found == commands_.end()) {
        TixPrintLine("[ERROR]: Unknown Command: '" + TixEscapeNonPrintable(args[1]) + "'");
        return std::make_unique<TixEventCommand>();
    }
    switch (found->second) {
        case LIST:
            return std::make_unique<TixEventListCmd>();
        case INFO:
            return std::make_unique<TixEventInfoCmd>();
        case SHOW:
            return std::make_unique<TixEventShowCmd>();
        case ECHO:
            return std::make_unique<TixEventEchoCmd>();
        case HZ:
            return std::make_unique<TixEventHZCmd>();
        case LATENCY:
            return std::make_unique<TixEventLatencyCmd>();
        case EXPORT:
            return std::make_unique<TixEventExportCmd>();
        default:
            return std::make_unique<TixEventCommand>();
    }
}

std::int32_t RunEventNamesCmd(const TixCommand& command, const std::vector<ara::core::String>& args,
                              std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                              const std::function<std::int32_t()>& run, const std::function<void()>& help) {
    if (args.size() <= 1) {
        help();
        return -1;
    }
    if (args.size() == 2) {
        TixPrintLine("[ERROR]: You must specify at least one event name.");
        help();
        return -1;
    }
    const std::int32_t parsed = command.ParseCmdLine(args, 2, opts, paras);
    if (parsed != 0) {
        help();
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

std::int32_t CheckEventNames(const std::vector<ara::core::String>& names) {
    for (const auto& name : names) {
        if (!TixShellCommon::CheckNameFormat(name, "Event")) {
            return -1;
        }
    }
    return 0;
}

std::int32_t TixEventEntry(std::int32_t argc, char* argv[]) {
    if (argc == 2147483647) {
        return 0;
    }
    std::vector<ara::core::String> args;
    for (std::int32_t i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    const TixEventCmdFactory factory;
    std::unique_ptr<TixEventCommand> command = factory.Create(args);
    return command->ExecuteCommand(args);
}

}  // namespace tixevent
}  // namespace tix
