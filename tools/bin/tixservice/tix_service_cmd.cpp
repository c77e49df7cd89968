/*
 * Implements the tixservice overview, list, info and export commands and the factory that creates
 * them. List passes its steps to the shared list helpers. Info and export have their words parsed
 * into opts_ and paras_, then ExecuteCmd copies the checked values into members before the query
 * or export starts, because those later steps read the members. The methods that do the work
 * return nothing, so they leave a failure in failed_, which is also given to the shared
 * command-line runner.
 */
#include "tixservice/tix_service_cmd.h"

#include "tix/bin/tool_support.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixservice {

namespace {

// Empty types that keep the three Interrupt instantiations apart, so static state in the template
// is not shared between the subcommands.
struct ListTag {};
struct InfoTag {};
struct ExportTag {};
using ListInterrupt = tools::Interrupt<ListTag>;
using InfoInterrupt = tools::Interrupt<InfoTag>;
using ExportInterrupt = tools::Interrupt<ExportTag>;

}  // namespace

TixServiceCommand::TixServiceCommand() : helpMap_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixServiceCommand::ExecuteCommand(const std::vector<String>& args) {
    // The lambda calls a virtual method, so the text printed is that of the object's own class.
    return TixOverviewCommandLine(args, helpMap_, [this] { PrintHelpInfo(); });
}

void TixServiceCommand::PrintHelpInfo() {
    TixPrintLines(
        {"tixservice is a command-line tool for printing information about service.", "",
         "Commands:                ", "        tixservice list    print all published service information",
         "        tixservice info    print the detail information about a published service",
         "        tixservice export  export the service info", "",
         "Type tixservice <command> -h for more detailed usage, e.g. 'tixservice list -h'", ""});
}

TixServiceListCmd::TixServiceListCmd()
    : listHelpMap_{{"--help", TIXSERVICE_LIST_HELP}, {"-h", TIXSERVICE_LIST_HELP}} {}

std::int32_t TixServiceListCmd::ExecuteCommand(const std::vector<String>& args) {
    // The namespace check and the printing step go in as member functions. PrintServiceList
    // returns nothing, which is why failed_ is handed over as well.
    return tools::ListCommandLine(*this, args, listHelpMap_, "service", failed_,
                                  &TixServiceListCmd::CheckServiceNamespace,
                                  &TixServiceListCmd::PrintServiceList);
}

void TixServiceListCmd::PrintHelpInfo() {
    tools::PrintListHelp("tixservice");
}

std::int32_t TixServiceListCmd::Init(TixService& service) {
    return service.Init();
}

std::int32_t TixServiceListCmd::QueryServiceList(TixService& service, const String& ns,
                                                 std::vector<TixServiceInfo>& list) {
    // An empty namespace selects the unfiltered query. The code of either query is returned
    // unchanged.
    return ns.empty() ? service.QueryAll(list) : service.QueryAllWithNamespace(ns, list);
}

std::int32_t TixServiceListCmd::CheckServiceNamespace(const String& ns) const {
    return TixCheckNamespace(ns);
}

void TixServiceListCmd::PrintServiceList(const String& ns) {
    // ListBody must stay on the left of ||, or an earlier failure would short-circuit and skip the
    // listing. A true failed_ is never cleared here, since the old value is or-ed in.
    failed_ = !tools::ListBody<ListInterrupt, TixService, TixServiceInfo>(
                  [this](TixService& service) { return Init(service); },
                  [this, &ns](TixService& service, std::vector<TixServiceInfo>& list) {
                      return QueryServiceList(service, ns, list);
                  },
                  [this](const std::vector<TixServiceInfo>& list) { PrintOut(list); }) ||
              failed_;
}

void TixServiceListCmd::PrintOut(const std::vector<TixServiceInfo>& list) const {
    // Only the names are kept, and equal ones are merged with a count. Two records named /s print
    // one line, "/s    |  2", while a single one prints just /s.
    tools::PrintCountedNames("Published services:", tools::NamesOf(list, &TixServiceInfo::GetServiceName),
                             "    |  ");
}

TixServiceInfoCmd::TixServiceInfoCmd()
    : opts_{{tools::OPT_HELP, false, "h", "help", ""},
            {INFO_DOMAIN_ID, true, "", "domain-id", ""},
            {INFO_IP, true, "", "ip", ""}},
      paras_{{1, {}}} {}

std::int32_t TixServiceInfoCmd::ExecuteCommand(const std::vector<String>& args) {
    return tools::ParsedCommandLine(
        *this, args, "[ERROR]: You must specify a service name.", opts_, paras_, failed_,
        [this] { return ExecuteCmd(); }, [this] { PrintHelpInfo(); });
}

std::int32_t TixServiceInfoCmd::ExecuteCmd() {
    // Comes before the option and name checks, so help is shown even when the service name is
    // absent or an option value is bad.
    if (TixFlagGiven(opts_, tools::OPT_HELP)) {
        PrintHelpInfo();
        return 0;
    }
    for (const auto& opt : opts_) {
        // The extractor runs only for the matching id with a value present, and it writes straight
        // into the member. An option left empty therefore keeps the default: domainId_ stays 1000
        // and ip_ stays empty.
        if (opt.optId == INFO_DOMAIN_ID && !opt.value.empty() && !ExtractDomainId(opt.value, domainId_)) {
            return -1;
        }
        if (opt.optId == INFO_IP && !opt.value.empty() && !ExtractNetworkIP(opt.value, ip_)) {
            return -1;
        }
    }
    // Refuses no name as well as several, so paras_[0].values[0] below exists.
    if (paras_[0].values.size() != 1U) {
        TixPrintLine("[ERROR]: You may only specify one service name.");
        return -1;
    }
    const String& name = paras_[0].values[0];
    if (!CheckServiceName(name)) {
        return -1;
    }
    PrintServiceInfo(name);
    // Means only that the arguments were accepted. A query that failed is reported through
    // failed_, not through this code.
    return 0;
}

void TixServiceInfoCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixservice info [service name]", "", "Options:                                ",
                   "  -h, --help      show this help message and exit",
                   "  --domain-id     specify DDS domain id           ",
                   "  --ip            specify IP for filter           ", ""});
}

bool TixServiceInfoCmd::CheckServiceName(const String& name) const {
    return TixShellCommon::CheckNameFormat(name, "Service");
}

bool TixServiceInfoCmd::ExtractDomainId(const String& value, std::uint16_t& out) const {
    return TixShellCommon::ExtractDomainId(value, out);
}

bool TixServiceInfoCmd::ExtractNetworkIP(const String& value, String& out) const {
    return TixShellCommon::ExtractNetworkIP(value, out);
}

std::int32_t TixServiceInfoCmd::Init(TixService& service) {
    return service.Init();
}

std::int32_t TixServiceInfoCmd::QueryServiceInfo(TixService& service, const String& name,
                                                 std::vector<TixServiceInfo>& list) {
    // Built even when neither option was given, and then carries the defaults of ip_ and
    // domainId_. The const unique_ptr cannot be moved from, so the filter stays owned here and is
    // freed when the query has returned.
    const std::unique_ptr<CommonFilter> filter = std::make_unique<CommonFilter>("", ip_, domainId_);
    return service.Query(name, list, filter);
}

void TixServiceInfoCmd::PrintServiceInfo(const String& name) {
    // The same rule as for the list: the call comes first so that it runs regardless of failed_,
    // and the old value is or-ed in so that a failure is not lost. The lambdas supply the opening,
    // querying and printing steps.
    failed_ = !tools::InfoBody<InfoInterrupt, TixService, TixServiceInfo>(
                  "service", name, [this](TixService& service) { return Init(service); },
                  [this, &name](TixService& service, std::vector<TixServiceInfo>& list) {
                      return QueryServiceInfo(service, name, list);
                  },
                  [this](const std::vector<TixServiceInfo>& list) { ServiceInfoStream(list); }) ||
              failed_;
}

void TixServiceInfoCmd::ServiceInfoStream(const std::vector<TixServiceInfo>& list) const {
    TixPrintRecords(list, [](const TixServiceInfo& info) {
        TixPrintLine("Service type:" + info.GetServiceType());
        TixPrintLine("  networkBinding :" + info.GetNetworkBinding());
        TixPrintLine("  ip             :" + info.GetNetworkIP());
        // An exact, case-sensitive comparison. Records with another binding get no domainId line
        // at all, rather than an empty one.
        if (info.GetNetworkBinding() == "DDS") {
            TixPrintLine("  domainId       :" + info.GetDomainId());
        }
        TixPrintLine("  transportPlugin:" + info.GetTransportPlugin());
        TixPrintLine("OfferService Node:");
        TixPrintLine("* " + info.GetOfferServiceNode());
        // A record has one offering node but a list of finding nodes, hence the item printer here
        // and a single line above.
        TixPrintItems("FindService Nodes:", "None", info.GetFindServiceNode());
    });
}

TixServiceExportCmd::TixServiceExportCmd()
    : opts_{{tools::OPT_HELP, false, "h", "help", ""}, {tools::OPT_EXPORT_PATH, true, "p", "path", ""}},
      paras_{{1, {}}} {}

std::int32_t TixServiceExportCmd::ExecuteCommand(const std::vector<String>& args) {
    return tools::ParsedCommandLine(
        *this, args, "[ERROR]: You must specify a file name.", opts_, paras_, failed_,
        [this] { return ExecuteCmd(); }, [this] { PrintHelpInfo(); });
}

std::int32_t TixServiceExportCmd::ExecuteCmd() {
    // Answered before the path and file name are looked at, so help needs neither.
    if (TixFlagGiven(opts_, tools::OPT_HELP)) {
        PrintHelpInfo();
        return 0;
    }
    for (const auto& opt : opts_) {
        // An empty path is skipped and leaves path_ empty. A refused path ends the command before
        // the export starts.
        if (opt.optId == tools::OPT_EXPORT_PATH && !opt.value.empty() && !ExtractPath(opt)) {
            return -1;
        }
    }
    if (paras_[0].values.size() != 1U) {
        TixPrintLine("[ERROR]: You may only specify one file name.");
        return -1;
    }
    // Stores the name in fileName_, so it must succeed before ExportServiceInfo reads that member.
    if (!ExtractFile(paras_[0].values[0])) {
        return -1;
    }
    ExportServiceInfo();
    // Says that the export was attempted. Its outcome is in failed_, which PrintExportInfo sets.
    return 0;
}

void TixServiceExportCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixservice export fileName -p path", "",
                   "Options:                                ",
                   "  -h, --help              show this help message and exit",
                   "  -p PATH, --path=PATH    specify the absolute path to save the exported file", ""});
}

bool TixServiceExportCmd::ExtractPath(const TixCmdOpt& option) {
    // path_ is assigned nowhere else in this class, so the path reaches the export only through
    // this call.
    const std::int32_t code = TixCommon::CheckPathName(option.value, path_);
    if (code != 0) {
        TixPrintLine("[ERROR]: " + TixCommon::GetErrMsg(code));
        return false;
    }
    return true;
}

bool TixServiceExportCmd::ExtractFile(const String& name) {
    if (!TixCommon::CheckOutputName(name)) {
        TixPrintLine(
            "[ERROR]: File name cannot exceed 256 characters and can only contain the following characters: "
            "a-z, 0-9, A-Z, -, _, @, #, .");
        return false;
    }
    // Set only after the check, so a refused name leaves the member as it was.
    fileName_ = name;
    return true;
}

void TixServiceExportCmd::ExportServiceInfo() {
    // The result is dropped on purpose, because a failure is already recorded in failed_. The
    // callback prints the outcome and returns the code unchanged.
    static_cast<void>(
        tools::ExportBody<ExportInterrupt, TixService>(fileName_, path_, failed_, [this](std::int32_t code) {
            PrintExportInfo(code);
            return code;
        }));
}

void TixServiceExportCmd::PrintExportInfo(std::int32_t code) {
    // Built on the first call and reused afterwards. The keys are the export's result codes; 0 has
    // no entry because success is handled on its own.
    static const std::map<std::int32_t, const char*> kTexts{
        {1, "[ERROR]: Export service info failed"},
        {2,
         "[ERROR]: File name cannot exceed 256 characters and can only contain the following characters: "
         "a-z, 0-9, A-Z, -, _, @, #, ."},
        {3, "[ERROR]: Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /"},
        {4, "[ERROR]: The same file exists in the current path"},
        {5, "[ERROR]: The same active file exists"},
        {6, "[ERROR]: File failed to be created"},
        {7, "[ERROR]: Failed to write file data"},
        {8, "[ERROR]: Failed to rename the file"},
        {9, "[ERROR]: Failed to query messages from the wardend"}};
    if (code == 0) {
        TixPrintLine("[INFO]: Exported to " + fileName_ + " success");
        return;
    }
    // Set before the lookup, so a code without a text fails the run too.
    failed_ = true;
    const auto it = kTexts.find(code);
    // Code 4 finds the text about an existing file. A code such as 42 is not in the table and
    // falls back to the general text, the same as for code 1.
    TixPrintLine(it != kTexts.end() ? it->second : "[ERROR]: Export service info failed");
}

TixServiceCmdFactory::TixServiceCmdFactory()
    : table_{{"help", TIXSERVICE_HELP}, {"--help", TIXSERVICE_HELP}, {"-h", TIXSERVICE_HELP},
             {"list", TIXSERVICE_LIST}, {"info", TIXSERVICE_INFO},   {"export", TIXSERVICE_EXPORT}} {}

std::unique_ptr<TixCommand> TixServiceCmdFactory::Create(const std::vector<ara::core::String>& args) const {
    // The word gives an id through table_, and the id gives a maker. A subcommand added to only
    // one of the two tables cannot be reached.
    return TixCreateCommand<TixServiceCommand>(args, table_,
                                               {{TIXSERVICE_HELP, &TixMake<TixServiceCommand>},
                                                {TIXSERVICE_LIST, &TixMake<TixServiceListCmd>},
                                                {TIXSERVICE_INFO, &TixMake<TixServiceInfoCmd>},
                                                {TIXSERVICE_EXPORT, &TixMake<TixServiceExportCmd>}});
}

}  // namespace tixservice
}  // namespace tix
