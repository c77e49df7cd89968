#ifndef TIX_BIN_TOOL_SUPPORT_H
#define TIX_BIN_TOOL_SUPPORT_H

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"

#include "tix/shell/tix_command.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_signal_scope.h"

namespace tix {
namespace tools {

using ::tix::kBusyMessage;

// The ids every command table of tixfield, tixmethod, tixnode and
// tixservice gives its help flag, and export its path.
enum ToolOpts : std::int32_t { OPT_HELP = 1, OPT_EXPORT_PATH = 2 };

// The -p file of set and call: empty, or "[-.@#/\w]+" as a whole, naming
// no file or a regular one that fits into one request (CheckInputFileSize).
bool ExtractJsonPath(const ara::core::String& value, ara::core::String& out);
// False, after its message, for an existing file that is not a regular file
// or is larger than the largest request the runtime sends; read whole, it
// could never be sent.
bool CheckInputFileSize(const ara::core::String& path);
// heading + "None" for no name; else the heading, then each distinct name in
// byte order, with separator and its count when it occurs more than once.
void PrintCountedNames(const std::string& heading, const std::vector<ara::core::String>& names,
                       const std::string& separator);

// The per-command interrupted flag: set by SIGINT/SIGTERM through a
// TixStopSignalScope(&Set), never reset. Tag gives every command its own.
template <typename Tag>
class Interrupt {
  public:
    static void Set() { flag_.store(true); }
    static bool IsSet() { return flag_.load(); }

  private:
    static std::atomic<bool> flag_;
};

template <typename Tag>
std::atomic<bool> Interrupt<Tag>::flag_{false};

// A body that does not listen for SIGINT/SIGTERM (tixfield's).
struct NoInterrupt {
    static bool IsSet() { return false; }
};

// The handler of a body for its life: Stop::Set, none for NoInterrupt.
template <typename Stop>
class StopScope {
  private:
    TixStopSignalScope scope_{&Stop::Set};
};
template <>
class StopScope<NoInterrupt> {
  public:
    StopScope() {}  // NOLINT: user-provided, so that a scope is a used variable
};

// The names of the records, by getter, in record order.
template <typename Record, typename Get>
std::vector<ara::core::String> NamesOf(const std::vector<Record>& records, Get get) {
    std::vector<ara::core::String> names;
    names.reserve(records.size());
    for (const auto& record : records) {
        names.push_back((record.*get)());
    }
    return names;
}

// The body every query command shares: a new back-end, whose failing init
// prints the busy line (false); a stop before the query ends the run
// quietly (true); else query(backEnd, records) and answer(result, records)
// gives whether the run stands.
template <typename Stop, typename BackEnd, typename Record, typename Init, typename Query, typename Answer>
bool QueryBody(Init init, Query query, Answer answer) {
    const StopScope<Stop> scope;
    BackEnd backEnd;
    if (init(backEnd) != 0) {
        TixPrintNoDaemon();
        return false;
    }
    if (Stop::IsSet()) {
        return true;
    }
    std::vector<Record> records;
    const std::int32_t queried = query(backEnd, records);
    return answer(queried, static_cast<const std::vector<Record>&>(records));
}

// list: a query that no daemon answered prints the busy line (false), else
// print(records).
template <typename Stop, typename BackEnd, typename Record, typename Init, typename Query, typename Print>
bool ListBody(Init init, Query query, Print print) {
    return QueryBody<Stop, BackEnd, Record>(
        init, query, [&print](std::int32_t queried, const std::vector<Record>& records) {
            if (TixPrintUnanswered(queried, !records.empty())) {
                return false;
            }
            print(records);
            return true;
        });
}

// info: no record prints "[ERROR]: Unknown <entity> <name>", or the busy
// line when a daemon did not answer (false), else print(records).
template <typename Stop, typename BackEnd, typename Record, typename Init, typename Query, typename Print>
bool InfoBody(const char* entity, const ara::core::String& name, Init init, Query query, Print print) {
    return QueryBody<Stop, BackEnd, Record>(
        init, query, [entity, &name, &print](std::int32_t queried, const std::vector<Record>& records) {
            if (records.empty()) {
                TixPrintNotFound(queried != 0, std::string("[ERROR]: Unknown ") + entity + " " + name);
                return false;
            }
            print(records);
            return true;
        });
}

// export: a failing init prints the busy line and sets failed (0); a stop
// before the export gives 0; else report(the back-end's Export code).
template <typename Stop, typename BackEnd, typename Report>
std::int32_t ExportBody(const ara::core::String& fileName, const ara::core::String& path, bool& failed,
                        Report report) {
    const StopScope<Stop> scope;
    BackEnd backEnd;
    if (backEnd.Init() != 0) {
        TixPrintNoDaemon();
        failed = true;
        return 0;
    }
    if (Stop::IsSet()) {
        return 0;
    }
    return report(backEnd.Export(fileName, path));
}

// The options of tixfield's and tixmethod's export: help prints the usage
// (0); the path is taken as given; one file name, else
// "[ERROR]: You may only specify one file name." (-1); then doExport().
template <typename Help, typename Export>
std::int32_t ExportOptions(const std::vector<TixCmdOpt>& opts, const std::vector<TixCmdPara>& paras,
                           ara::core::String& path, ara::core::String& fileName, Help help, Export doExport) {
    if (TixFlagGiven(opts, OPT_HELP)) {
        help();
        return 0;
    }
    for (const auto& opt : opts) {
        if (opt.optId == OPT_EXPORT_PATH) {
            path = opt.value;
        }
    }
    if (paras[0].values.size() != 1U) {
        TixPrintLine("[ERROR]: You may only specify one file name.");
        return -1;
    }
    fileName = paras[0].values[0];
    return doExport();
}

// The help of the list command of tixmethod, tixnode and tixservice.
void PrintListHelp(const std::string& tool);
// The help of the export command of tixfield and tixmethod.
void PrintExportHelp(const std::string& tool);
// The network options' help lines of tixfield's and tixmethod's live
// commands, with the two print options (untypeset, noarr) when asked for.
void PrintNetworkHelpLines(bool printOptions);

// "[INFO]: Exported to <file> success" for 0, else "[ERROR]: " and the
// code's text; gives the code.
std::int32_t PrintExportResult(std::int32_t code, const ara::core::String& fileName);

// The list command line: no namespace, a help word, or one namespace that
// passes the command's check; more words are "[ERROR]: You may only specify
// one <entity> namespace.". A printed list fails the run when failed is set
// by then. A failure prints the command's help.
template <typename Cmd, typename HelpWords>
std::int32_t ListCommandLine(Cmd& command, const std::vector<ara::core::String>& args,
                             const HelpWords& helpWords, const char* entity, const bool& failed,
                             std::int32_t (Cmd::*check)(const ara::core::String&) const,
                             void (Cmd::*print)(const ara::core::String&)) {
    if (args.size() <= 2U) {
        (command.*print)(ara::core::String());
        return failed ? -1 : 0;
    }
    if (args.size() == 3U) {
        if (helpWords.count(args[2]) != 0U) {
            command.PrintHelpInfo();
            return 0;
        }
        if ((command.*check)(args[2]) == 0) {
            (command.*print)(args[2]);
            return failed ? -1 : 0;
        }
        command.PrintHelpInfo();
        return -1;
    }
    TixPrintLine(std::string("[ERROR]: You may only specify one ") + entity + " namespace.");
    command.PrintHelpInfo();
    return -1;
}

// The command line of the commands that need a word after the subcommand:
// none prints missing; the grammar (kind: TixCommand::ParseCmdLine), then
// execute; a failure of either prints the help. The run fails when failed is
// set by then.
template <typename Execute, typename Help>
std::int32_t ParsedCommandLine(const TixCommand& command, const std::vector<ara::core::String>& args,
                               const char* missing, std::vector<TixCmdOpt>& opts,
                               std::vector<TixCmdPara>& paras, const bool& failed, Execute execute, Help help,
                               TixArgs kind = TixArgs::kNames) {
    if (args.size() <= 2U) {
        TixPrintLine(missing);
        help();
        return -1;
    }
    return TixParseAndRun(command, args, opts, paras, failed, execute, help, kind);
}

}  // namespace tools
}  // namespace tix

#endif
