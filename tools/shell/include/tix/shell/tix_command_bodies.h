#ifndef TIX_SHELL_TIX_COMMAND_BODIES_H
#define TIX_SHELL_TIX_COMMAND_BODIES_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/shell/tix_command.h"
#include "tix/shell/tix_shell_common.h"

namespace tix {

// A new command of type Cmd as its tool's base, for the factories' tables.
template <typename Cmd, typename Base = TixCommand>
std::unique_ptr<Base> TixMake() {
    return std::make_unique<Cmd>();
}

// The factories' body: Overview for no subcommand; the maker of the id the
// table gives the word; else "[ERROR]: Unknown Command: '<word>'" (the word
// escaped when escapeWord) and Overview.
template <typename Overview, typename Base = TixCommand>
std::unique_ptr<Base> TixCreateCommand(
    const std::vector<ara::core::String>& args, const std::map<ara::core::String, std::int32_t>& table,
    std::initializer_list<std::pair<std::int32_t, std::unique_ptr<Base> (*)()>> makers,
    bool escapeWord = false) {
    if (args.size() < 2U) {
        return std::make_unique<Overview>();
    }
    const auto it = table.find(args[1]);
    if (it != table.end()) {
        for (const auto& maker : makers) {
            if (maker.first == it->second) {
                return maker.second();
            }
        }
    }
    TixPrintLine("[ERROR]: Unknown Command: '" + (escapeWord ? TixEscapeNonPrintable(args[1]) : args[1]) +
                 "'");
    return std::make_unique<Overview>();
}

// The overview command line: the help, then success unless a word other
// than a help word follows the tool's name.
template <typename HelpWords, typename Help>
std::int32_t TixOverviewCommandLine(const std::vector<ara::core::String>& args, const HelpWords& helpWords,
                                    Help help) {
    help();
    if (args.size() < 2U) {
        return 0;
    }
    return helpWords.count(args[1]) != 0U ? 0 : -1;
}

// The words a command needs after its subcommand: with fewer than two
// words the help and noWords; with the subcommand alone missing, the help
// and -1. True, result untouched, when more words follow.
template <typename Help>
bool TixHasWords(const std::vector<ara::core::String>& args, const char* missing, std::int32_t noWords,
                 Help help, std::int32_t& result) {
    if (args.size() < 2U) {
        help();
        result = noWords;
        return false;
    }
    if (args.size() == 2U) {
        TixPrintLine(missing);
        help();
        result = -1;
        return false;
    }
    return true;
}

// The parse from the third word on (kind: TixCommand::ParseCmdLine); a
// failure prints the help. Gives the parser's code.
template <typename Help>
std::int32_t TixParseOrHelp(const TixCommand& command, const std::vector<ara::core::String>& args,
                            std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras, Help help,
                            TixArgs kind = TixArgs::kNames) {
    const std::int32_t parsed = command.ParseCmdLine(args, 2U, opts, paras, kind);
    if (parsed != 0) {
        help();
    }
    return parsed;
}

// The parse, then execute; a failure of either prints the help. The run
// fails when failed is set by then.
template <typename Execute, typename Help>
std::int32_t TixParseAndRun(const TixCommand& command, const std::vector<ara::core::String>& args,
                            std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras, const bool& failed,
                            Execute execute, Help help, TixArgs kind = TixArgs::kNames) {
    const std::int32_t parsed = TixParseOrHelp(command, args, opts, paras, help, kind);
    if (parsed != 0) {
        return parsed;
    }
    const std::int32_t result = execute();
    if (result != 0) {
        help();
        return result;
    }
    return failed ? -1 : 0;
}

// print of each record, the line "------" between two records.
template <typename Record, typename Print>
void TixPrintRecords(const std::vector<Record>& records, Print print) {
    bool first = true;
    for (const auto& record : records) {
        if (!first) {
            TixPrintLine("------");
        }
        first = false;
        print(record);
    }
}

// 0 for a namespace that passes the name check, -1 after its message.
inline std::int32_t TixCheckNamespace(const std::string& ns) {
    return TixShellCommon::CheckNameFormat(ns, "Namespace") ? 0 : -1;
}

// Whether a record passes the filter: its uuid and ip where the filter
// names one, its domain id where the filter names one and it is a DDS record.
inline bool TixFilterPasses(const CommonFilter& filter, const std::string& uuid, const std::string& binding,
                            const std::string& domainId, const std::string& ip) {
    return (filter.uuid_.empty() || uuid == filter.uuid_) &&
           (filter.domainId_ == 1000U || binding != "DDS" || domainId == std::to_string(filter.domainId_)) &&
           (filter.networkIP_.empty() || ip == filter.networkIP_);
}

// True when exactly one record passes match; else false after the line
// unknown, or the busy line when none passed and the records are not every
// daemon's (unanswered: TixPrintNotFound).
template <typename Record, typename Match>
bool TixOneMatch(const std::vector<Record>& records, const std::string& unknown, Match match,
                 bool unanswered = false) {
    const auto count = std::count_if(records.begin(), records.end(), match);
    if (count == 1) {
        return true;
    }
    TixPrintNotFound(unanswered && count == 0, unknown);
    return false;
}

// The in-process entry of a tool: argc 2147483647 gives 0 at once; else
// the argument vector as a list, the command Factory makes of it, and that
// command's result.
template <typename Factory>
std::int32_t TixRunEntry(std::int32_t argc, char* argv[]) {
    if (argc == 2147483647) {
        return 0;
    }
    std::vector<ara::core::String> args;
    for (std::int32_t i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    const Factory factory;
    const auto command = factory.Create(args);
    return command->ExecuteCommand(args);
}

}  // namespace tix

#endif
