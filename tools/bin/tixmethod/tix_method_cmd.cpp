/*
 * Implements the subcommands of a command-line tool that lists, describes, calls and exports
 * published methods. The factory at the end turns the subcommand word into a command object, whose
 * ExecuteCommand parses the line and leads back into ExecuteCmd or a print method. A refused
 * argument is returned as -1, while a failure met later is kept in failed_ or gCallFailed and
 * turns the result into -1 after the output is printed. The type and call commands hold their
 * back-ends in file-scope pointers that must be set before the query or call steps run. A call
 * uses two threads: the calling thread makes the request and a waiter stops the back-end once
 * gCallFinished is set.
 */
#include "tixmethod/tix_method_cmd.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tix/bin/tool_support.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_result_lines.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixmethod {

namespace {

// The empty tags make four distinct Interrupt types, so static state in that template is separate
// for each subcommand and a stop noted for one is not seen by another.
struct ListTag {};
struct InfoTag {};
struct ShowTag {};
struct ExportTag {};
using ListInterrupt = tools::Interrupt<ListTag>;
using InfoInterrupt = tools::Interrupt<InfoTag>;
using ShowInterrupt = tools::Interrupt<ShowTag>;
using ExportInterrupt = tools::Interrupt<ExportTag>;

using tixmethodcall::TixmethodCallType;

// The back-end of the type command, kept for the rest of the run.
std::unique_ptr<TixMethod> gShowMethod;
// The call back-end, reached by the waiting thread; set before the thread starts.
std::unique_ptr<tixmethodcall::TixMethodCall> gMethodCall;
// Set at the end of the call or by a stop signal, and polled by the waiting thread. Nothing here
// sets it back to false, so a process can wait for one call only.
std::atomic<bool> gCallFinished{false};
// A result kind that reports a failure was printed, or the call failed.
std::atomic<bool> gCallFailed{false};

// Serves both as the stop-signal callback and as the last step of DoMethodCall. Keep it to the
// atomic store: allocation, locking or printing does not belong in a function that a signal may
// trigger.
void SetCallFinished() {
    gCallFinished.store(true);
}

// Puts the separator before each name but the first, so there is none at either end: "a" and "b"
// with ", " give "a, b", one name comes back unchanged, and an empty list gives an empty text.
ara::core::String Join(const std::vector<ara::core::String>& names, const ara::core::String& separator) {
    ara::core::String text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0U ? "" : separator) + names[i];
    }
    return text;
}

}  // namespace

// ---- overview and shared shape -------------------------------------------

TixMethodCommand::TixMethodCommand() : helpMap_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixMethodCommand::ExecuteCommand(const std::vector<String>& args) {
    return TixOverviewCommandLine(args, helpMap_, [this] { PrintHelpInfo(); });
}

void TixMethodCommand::PrintHelpInfo() {
    TixPrintLines(
        {"tixmethod is a command-line tool for printing information about method.", "",
         "Commands:                ", "        tixmethod list    print all published method information",
         "        tixmethod info    print the detail information about a published method",
         "        tixmethod type    print the data structure information about a published method",
         "        tixmethod call    send a request to the method and get the response",
         "        tixmethod export  export access control resource information", "",
         "Type tixmethod <command> -h for more detailed usage, e.g. 'tixmethod list -h'", ""});
}

// The lambdas call the virtual ExecuteCmd and PrintHelpInfo, so the subclass's versions run.
// ExecuteCmd takes no arguments, so a caller must pass as opts and paras the same members that its
// ExecuteCmd reads.
std::int32_t TixMethodCommand::RunParsed(const std::vector<String>& args, const char* missing,
                                         std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                                         TixArgs kind) {
    return tools::ParsedCommandLine(
        *this, args, missing, opts, paras, failed_, [this] { return ExecuteCmd(); },
        [this] { PrintHelpInfo(); }, kind);
}

// ---- list ----------------------------------------------------------------

TixMethodListCmd::TixMethodListCmd()
    : listHelpMap_{{"--help", TIXMETHOD_LIST_HELP}, {"-h", TIXMETHOD_LIST_HELP}} {}

std::int32_t TixMethodListCmd::ExecuteCommand(const std::vector<String>& args) {
    return tools::ListCommandLine(*this, args, listHelpMap_, "method", failed_,
                                  &TixMethodListCmd::CheckMethodNamespace,
                                  &TixMethodListCmd::PrintMethodList);
}

void TixMethodListCmd::PrintHelpInfo() {
    tools::PrintListHelp("tixmethod");
}

std::int32_t TixMethodListCmd::Init(TixMethod& method) {
    return method.Init();
}

// An empty namespace means no restriction. The type command relies on this too: it passes "" to
// get the list in which it looks up a name.
std::int32_t TixMethodListCmd::QueryMethodList(TixMethod& method, const String& ns,
                                               std::vector<TixMethodInfo>& list) {
    return ns.empty() ? method.QueryAll(list) : method.QueryAllWithNamespace(ns, list);
}

std::int32_t TixMethodListCmd::CheckMethodNamespace(const String& ns) const {
    return TixCheckNamespace(ns);
}

void TixMethodListCmd::PrintMethodList(const String& ns) {
    // ListBody stands left of the "||" so that it runs even when failed_ is already true; with the
    // operands swapped, the short circuit would skip the listing. The right-hand side keeps an
    // earlier failure from being cleared by a later success.
    failed_ =
        !tools::ListBody<ListInterrupt, TixMethod, TixMethodInfo>(
            [this](TixMethod& method) { return Init(method); },
            [this, &ns](TixMethod& method, std::vector<TixMethodInfo>& list) {
                return QueryMethodList(method, ns, list);
            },
            [](const std::vector<TixMethodInfo>& list) {
                tools::PrintCountedNames(
                    "Published methods:", tools::NamesOf(list, &TixMethodInfo::GetMethodName), "    |  ");
            }) ||
        failed_;
}

// ---- info and type -------------------------------------------------------

TixMethodFilterCmd::TixMethodFilterCmd()
    : opts_{TixWithFilterOptions({{tools::OPT_HELP, false, "h", "help", ""}}, FILTER_UUID, FILTER_DOMAIN_ID,
                                 FILTER_IP)},
      paras_{{1, {}}} {}

std::int32_t TixMethodFilterCmd::ReadOptions() {
    // Help is looked for before a value is checked, so "-h" together with a malformed uuid still
    // prints the usage text and does not fail.
    if (TixFlagGiven(opts_, tools::OPT_HELP)) {
        PrintHelpInfo();
        return 1;
    }
    for (const auto& opt : opts_) {
        // An option that was not typed still has its row here with an empty value. Skipping it
        // leaves the member at its default, which is 1000 for domainId_ and an empty text for the
        // other two.
        if (opt.value.empty()) {
            continue;
        }
        // The id test in each pair picks the one extractor that runs, and that extractor stores
        // into the matching member. The first refused value ends the loop, so later options are
        // then not read.
        if ((opt.optId == FILTER_UUID && !TixShellCommon::ExtractUuid(opt.value, uuid_)) ||
            (opt.optId == FILTER_DOMAIN_ID && !TixShellCommon::ExtractDomainId(opt.value, domainId_)) ||
            (opt.optId == FILTER_IP && !TixShellCommon::ExtractNetworkIP(opt.value, ip_))) {
            return -1;
        }
    }
    return 0;
}

std::int32_t TixMethodFilterCmd::RunWithOneName(const std::function<std::int32_t()>& notOne,
                                                const std::function<std::int32_t(const String&)>& run) {
    const std::int32_t read = ReadOptions();
    if (read != 0) {
        // Maps the three results of ReadOptions to two: help printed (1) becomes 0, so the run
        // succeeds without looking at the names, and a refused value stays -1.
        return read < 0 ? -1 : 0;
    }
    // paras_ is built with one entry, so index 0 exists; the names typed are its values. "info a
    // b" gives two values and ends in notOne(), which is where info and type differ: info returns
    // -1, type sets failed_ and returns 0.
    if (paras_[0].values.size() != 1U) {
        TixPrintLine("[ERROR]: You may only specify one method name.");
        return notOne();
    }
    return run(paras_[0].values[0]);
}

// The argument order is uuid, address, domain id, which is not the order of the option ids. Each
// call makes a new filter that the caller owns.
std::unique_ptr<CommonFilter> TixMethodFilterCmd::MakeFilter() const {
    return std::make_unique<CommonFilter>(uuid_, ip_, domainId_);
}

std::int32_t TixMethodInfoCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify a method name.", opts_, paras_);
}

std::int32_t TixMethodInfoCmd::ExecuteCmd() {
    return RunWithOneName([] { return -1; },
                          [this](const String& name) {
                              // A badly formed name returns -1, which brings up the usage text. A
                              // failed query inside PrintMethodInfo only sets failed_ and 0 is
                              // returned, so the run fails without that text.
                              if (CheckMethodName(name) != 0) {
                                  return -1;
                              }
                              PrintMethodInfo(name);
                              return 0;
                          });
}

void TixMethodInfoCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixmethod info [method name]", "", "Options:                                ",
                   "  -h, --help      show this help message and exit"});
    // The first number equals the column where the help text above begins: two spaces, ten
    // characters of "-h, --help" and six spaces make 18. The type and call commands pass 22 and 29
    // for their wider layouts, so change number and text together.
    TixPrintFilterOptionLines(18U, 32U);
}

std::int32_t TixMethodInfoCmd::CheckMethodName(const String& name) const {
    return TixShellCommon::CheckNameFormat(name, "Method") ? 0 : -1;
}

std::int32_t TixMethodInfoCmd::Init(TixMethod& method) {
    return method.Init();
}

std::int32_t TixMethodInfoCmd::QueryMethodInfo(TixMethod& method, const String& name,
                                               std::vector<TixMethodInfo>& list) {
    return method.Query(name, list, MakeFilter());
}

void TixMethodInfoCmd::PrintMethodInfo(const String& name) {
    // As in the list command, the body has to stay on the left of "||" to run in every case.
    failed_ = !tools::InfoBody<InfoInterrupt, TixMethod, TixMethodInfo>(
                  "method", name, [this](TixMethod& method) { return Init(method); },
                  [this, &name](TixMethod& method, std::vector<TixMethodInfo>& list) {
                      return QueryMethodInfo(method, name, list);
                  },
                  [this](const std::vector<TixMethodInfo>& list) { MethodInfoStream(list); }) ||
              failed_;
}

void TixMethodInfoCmd::MethodInfoStream(const std::vector<TixMethodInfo>& list) const {
    TixPrintRecords(list, [this](const TixMethodInfo& info) {
        TixPrintLine("Method type:" + info.GetMethodType());
        TixPrintLine("  uuid              :" + info.uuid_);
        TixPrintLine("  networkBinding    :" + info.networkBinding_);
        TixPrintLine("  ip                :" + info.networkIP_);
        // The domain id and the multicast address are printed for the DDS binding only. The
        // address line also needs exactly one address that differs from the default RTPS discovery
        // group, so a record with two addresses or with just the default shows no such line.
        if (info.networkBinding_ == "DDS") {
            TixPrintLine("  domainId          :" + info.domainId_);
            if (info.discoveryMulticastAddrs_.size() == 1U &&
                info.discoveryMulticastAddrs_[0] != "239.255.0.1") {
                TixPrintLine("  discoveryMulticast:" + info.discoveryMulticastAddrs_[0]);
            }
        }
        TixPrintLine("  transportPlugin   :" + info.transportPlugin_);
        PrintMethodInfoAppend(info);
    });
}

void TixMethodInfoCmd::PrintMethodInfoAppend(const TixMethodInfo& record) const {
    const auto& request = record.GetRequestArgs();
    const auto& response = record.GetResponseArgs();
    // The separators indent continuation lines to the width of the label: six spaces for "Args: "
    // here and ten for "Response: " below. A changed label needs a changed separator.
    TixPrintLine("Args: " + (request.empty() ? String("None") : Join(request, ",\n      ")));
    TixPrintLine("Response: " + (response.empty() ? String("None") : Join(response, ",\n          ")));
    TixPrintLine("Node:");
    TixPrintLine("* " + record.GetServer());
    TixPrintLine("Client:");
    if (record.clients_.empty()) {
        TixPrintLine("* None");
    }
    for (const auto& client : record.clients_) {
        TixPrintLine("* " + client);
    }
}

std::int32_t TixMethodShowCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify at least one method name.", opts_, paras_);
}

std::int32_t TixMethodShowCmd::ExecuteCmd() {
    return RunWithOneName(
        [this] {
            // No usage text here, but the run still fails.
            failed_ = true;
            return 0;
        },
        [this](const String& name) {
            // The temporary filter lives until the end of this full expression, so the reference
            // that PrintMethodShow receives stays valid for the whole call.
            PrintMethodShow(name, *MakeFilter());
            return 0;
        });
}

void TixMethodShowCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixmethod type [method name]", "", "Options:                                ",
                   "  -h, --help          show this help message and exit"});
    TixPrintFilterOptionLines(22U, 32U);
}

// Creates the back-end that QueryMethodShowInfo dereferences, so it has to succeed before that
// query. Calling it again replaces the earlier object.
std::int32_t TixMethodShowCmd::Init() {
    gShowMethod = std::make_unique<TixMethod>();
    return gShowMethod->Init();
}

void TixMethodShowCmd::PrintMethodShow(const String& name, const CommonFilter& filter) {
    const TixStopSignalScope scope(&ShowInterrupt::Set);
    // IsUniqueMethodName builds its filter from these members, not from the parameter, so they
    // must hold the caller's filter before IsMethodNameLegal runs.
    uuid_ = filter.uuid_;
    ip_ = filter.networkIP_;
    domainId_ = filter.domainId_;
    if (Init() != 0) {
        TixPrintNoDaemon();
        failed_ = true;
        return;
    }
    // The interrupt is polled between the steps, here and after the name check. Stopping this way
    // leaves failed_ alone, so an interrupted run is not marked as failed at this point.
    if (ShowInterrupt::IsSet()) {
        return;
    }
    if (!IsMethodNameLegal(name)) {
        failed_ = true;
        return;
    }
    if (ShowInterrupt::IsSet()) {
        return;
    }
    std::vector<MethodShowReturnValue> request;
    std::vector<MethodShowReturnValue> reply;
    // A failed query counts as a failure only if it brought nothing. If it returns non-zero with
    // one request type and no reply type, the request is printed, followed by "Response: None". A
    // query that succeeds with two empty lists prints "None" for both.
    if (QueryMethodShowInfo(name, request, reply, filter) != 0 && request.empty() && reply.empty()) {
        TixPrintLine(tools::kBusyMessage);  // no daemon told the types
        failed_ = true;
        return;
    }
    PrintDatatypeStruct("Args: ", request);
    PrintDatatypeStruct("Response: ", reply);
}

// Looks the name up in the full method list, borrowing the list command's query and a TixMethod of
// its own, so gShowMethod is not touched.
bool TixMethodShowCmd::IsMethodNameLegal(const String& name) const {
    TixMethod method;
    TixMethodListCmd list;
    // The result is dropped on purpose: PrintMethodShow has already reported a failed start of its
    // own back-end, and from here the result of the query below decides whether the list counts as
    // complete.
    static_cast<void>(list.Init(method));
    std::vector<TixMethodInfo> records;
    // A list that is not every daemon's can still hold the method.
    const bool unanswered = list.QueryMethodList(method, "", records) != 0;
    return IsUniqueMethodName(name, records, unanswered);
}

// A record matches only if both its name and the filter agree. Records may share a name; a uuid,
// domain id or address option can then narrow them down to one.
bool TixMethodShowCmd::IsUniqueMethodName(const String& name, const std::vector<TixMethodInfo>& list,
                                          bool unanswered) const {
    const CommonFilter filter(uuid_, ip_, domainId_);
    return TixOneMatch(
        list, "[ERROR]: Unknown method: " + name,
        [&name, &filter](const TixMethodInfo& info) {
            return info.GetMethodName() == name &&
                   TixFilterPasses(filter, info.uuid_, info.networkBinding_, info.domainId_, info.networkIP_);
        },
        unanswered);
}

std::int32_t TixMethodShowCmd::QueryMethodShowInfo(const String& name,
                                                   std::vector<MethodShowReturnValue>& request,
                                                   std::vector<MethodShowReturnValue>& reply,
                                                   const CommonFilter& filter) {
    // The back-end takes a filter by unique_ptr, so it gets a copy and the caller's object stays
    // usable.
    return gShowMethod->QueryMethodShowInfo(name, request, reply, std::make_unique<CommonFilter>(filter));
}

void TixMethodShowCmd::PrintDatatypeStruct(const String& label,
                                           const std::vector<MethodShowReturnValue>& list) const {
    if (list.empty()) {
        TixPrintLine(label + "None");
        return;
    }
    TixPrintLine(label);
    for (const auto& element : list) {
        // An element without a type name gets a warning in place of its tree, but still its "---"
        // line, so the number of separators equals the number of elements.
        if (element.dataTypeName_.empty()) {
            TixPrintLine("[WARNING]: datatype is none.");
        } else {
            TixShellCommon::PrintDataTypeDetail(element.dataTypeName_, element.dataTypeKind_,
                                                element.isOptional_);
        }
        TixPrintLine("---");
    }
}

// ---- call ----------------------------------------------------------------

TixMethodCallCmd::TixMethodCallCmd()
    : opts_{TixWithFilterOptions({{tools::OPT_HELP, false, "h", "help", ""},
                                  {CALL_PATH, true, "p", "path", ""},
                                  {CALL_DDS_NETWORK, true, "", "dds-network", ""},
                                  {CALL_SOMEIP_NETWORK, true, "", "someip-network", ""},
                                  {CALL_UNTYPESET, false, "", "untypeset", ""},
                                  {CALL_NOARR, false, "", "noarr", ""}},
                                 CALL_UUID, CALL_DOMAIN_ID, CALL_IP)},
      paras_{{1, {}}} {}

std::int32_t TixMethodCallCmd::ExecuteCommand(const std::vector<String>& args) {
    // The parameters are typed in: negative numbers, and any word after "--".
    const std::int32_t result =
        RunParsed(args, "[ERROR]: You must specify one method name.", opts_, paras_, TixArgs::kValues);
    // Read only after RunParsed has returned, when the waiter is joined and the flag is final. The
    // static call functions have no object and so cannot set failed_; this line brings their
    // failure into the result, and a result that is already non-zero passes through.
    return result == 0 && gCallFailed.load() ? -1 : result;
}

std::int32_t TixMethodCallCmd::ExecuteCmd() {
    if (TixFlagGiven(opts_, tools::OPT_HELP)) {
        PrintHelpInfo();
        return 0;
    }
    CallOptions options;
    // opts_ has a row for each option, typed or not, so ParseCmd also sees empty values and has to
    // accept them as "not given".
    for (const auto& opt : opts_) {
        if (opt.optId == CALL_UNTYPESET) {
            options.untypeset = opt.value == kFlagGiven;
        } else if (opt.optId == CALL_NOARR) {
            options.noarr = opt.value == kFlagGiven;
        } else if (!ParseCmd(options, opt)) {
            return -1;
        }
    }
    const std::vector<String>& words = paras_[0].values;
    // Besides giving the message, this protects words[0] and "begin() + 1" below, which need at
    // least one word.
    if (words.empty()) {
        TixPrintLine("[ERROR]: Require at least one method parameter.");
        return -1;
    }
    if (CheckMethodName(words[0]) != 0) {
        return -1;
    }
    // The first word is the method name and the rest are its parameters: "Add 1 -2" calls Add with
    // "1" and "-2". A name alone gives an empty parameter list.
    options.params.assign(words.begin() + 1, words.end());
    PrintMethodCall(words[0], options);
    return 0;
}

void TixMethodCallCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixmethod call <METHOD_NAME> [options] param0[ param1 [...]]", "", "",
                   "Options:", "  -h, --help                 show this help message and exit",
                   "  -p INPUT_PARAM_JSON_PATH, --path=INPUT_PARAM_JSON_PATH",
                   "                             specify input param(s) in jsonfile"});
    tools::PrintNetworkHelpLines(true);
    TixPrintFilterOptionLines(29U, 44U);
}

// Returns false only when a value is refused, which makes ExecuteCmd stop before anything is
// called. Ids without a case, such as help, are accepted unchanged.
bool TixMethodCallCmd::ParseCmd(CallOptions& options, const TixCmdOpt& option) const {
    switch (option.optId) {
        case CALL_PATH:
            return ExtractJsonPath(option, options);
        case CALL_DDS_NETWORK:
            return ExtractDdsNet(option, options);
        case CALL_SOMEIP_NETWORK:
            return ExtractSomeipNet(option, options);
        case CALL_UUID:
            return option.value.empty() || TixShellCommon::ExtractUuid(option.value, options.uuid);
        case CALL_DOMAIN_ID:
            if (option.value.empty()) {
                // The same default as domainId_ in the filter commands; keep the two equal so that
                // the subcommands treat a missing domain id alike.
                options.domainId = 1000U;
                return true;
            }
            return TixShellCommon::ExtractDomainId(option.value, options.domainId);
        case CALL_IP:
            return option.value.empty() || TixShellCommon::ExtractNetworkIP(option.value, options.networkIP);
        default:
            return true;
    }
}

bool TixMethodCallCmd::ExtractJsonPath(const TixCmdOpt& option, CallOptions& options) const {
    return tools::ExtractJsonPath(option.value, options.jsonPath);
}

bool TixMethodCallCmd::CheckSomeipNetName(const String& name) {
    // The qualification selects the free function. An unqualified call would find this member
    // first and recurse without end.
    return ::tix::CheckSomeipNetName(name);
}

bool TixMethodCallCmd::ExtractSomeipNet(const TixCmdOpt& option, CallOptions& options) const {
    return ::tix::ExtractSomeipNet(option.value, options.someipNetwork);
}

bool TixMethodCallCmd::ExtractDdsNet(const TixCmdOpt& option, CallOptions& options) const {
    return ::tix::ExtractDdsNet(option.value, options.ddsNetwork);
}

std::int32_t TixMethodCallCmd::CheckMethodName(const String& name) const {
    return TixShellCommon::CheckNameFormat(name, "Method") ? 0 : -1;
}

// Static, so it can be handed to the back-end without an object; what it has to report about
// failure goes through gCallFailed.
void TixMethodCallCmd::PrintMethodCallCallback(const tixmethodcall::MethodCallInfo& info,
                                               TixmethodCallType kind) {
    using Kind = TixmethodCallType;
    // The values a line names: the result text and the E2E check's result.
    static constexpr std::int8_t kResultText = 0;
    // These constants are positions in the braced list given to ResultLineText below: 0 is
    // info.resultText and 1 is info.e2eResult. Reordering that list without changing them would
    // print the wrong value.
    static constexpr std::int8_t kE2eResult = 1;
    static constexpr auto kCode = [](Kind k) { return static_cast<std::int64_t>(k); };
    static constexpr ResultLine kLines[] = {
        {kCode(Kind::NO_SOMEIP_NETWORK),
         "[WARNING]: No SOME/IP network specified, so SOME/IP method will not be called!",
         ResultLine::kNoValue, ""},
        {kCode(Kind::UNKNOWN_METHOD), "[ERROR]: Unknown method: ", kResultText, ""},
        {kCode(Kind::INPUT_PARAM_ERROR), "[ERROR]: Input param(s) or serialization error.",
         ResultLine::kNoValue, ""},
        {kCode(Kind::PARAM_NUMBER_MISMATCH),
         "[ERROR]: The input param is inconsistent with the actual param.", ResultLine::kNoValue, ""},
        {kCode(Kind::JSON_FILE_FORMAT_ERROR), "[ERROR]: The input jsonfile format is wrong.",
         ResultLine::kNoValue, ""},
        {kCode(Kind::REPLY_ERROR), "[ERROR]: Method reply error.", ResultLine::kNoValue, ""},
        {kCode(Kind::SOMEIP_CLIENT_FAILED),
         "[WARNING]: SOME/IP method call failed! Maybe SOME/IP network is wrong!", ResultLine::kNoValue, ""},
        {kCode(Kind::DDS_CLIENT_FAILED), "[WARNING]: DDS method call failed! Maybe DDS network IP is wrong!",
         ResultLine::kNoValue, ""},
        {kCode(Kind::REPLY), "", kResultText, ""},
        {kCode(Kind::FIRE_AND_FORGET), "[INFO]: Fire and forget.", ResultLine::kNoValue, ""},
        {kCode(Kind::JSON_FILE_MISSING), "[ERROR]: The input jsonfile unexisted.", ResultLine::kNoValue, ""},
        {kCode(Kind::E2E_CHECK_ERROR), "[WARNING]: E2E check error <", kE2eResult, ">"},
        {kCode(Kind::LENGTH_FIELD_OVERFLOW), "[WARNING]: Serialization error, too long input stream",
         ResultLine::kNoValue, ""},
        {kCode(Kind::WARDEND_UNANSWERED), tools::kBusyMessage, ResultLine::kNoValue, ""},
    };
    const ResultLine* row = FindResultLine(kLines, kCode(kind));
    // A kind without a row prints nothing and does not mark the run as failed, so a new kind that
    // should do either needs a row in the table.
    if (row == nullptr) {
        return;
    }
    // The value goes between the row's two texts: for E2E_CHECK_ERROR with an e2eResult of "X" the
    // line is "[WARNING]: E2E check error <X>".
    TixPrintLine(ResultLineText(*row, {info.resultText, info.e2eResult}));
    if (!info.reason.empty()) {
        TixPrintLine(TixEscapeNonPrintable(info.reason));
    }
    // A failed E2E check does not hide the reply: the result text follows the warning, or a reply
    // error if there is no text.
    if (kind == Kind::E2E_CHECK_ERROR) {
        TixPrintLine(info.resultText.empty() ? String("[ERROR]: Method reply error.") : info.resultText);
    }
    // Only these two kinds leave the run successful. Kinds worded as a warning, such as
    // NO_SOMEIP_NETWORK, also make it end with -1, even if a reply is printed as well.
    if (kind != Kind::REPLY && kind != Kind::FIRE_AND_FORGET) {
        gCallFailed.store(true);
    }
}

void TixMethodCallCmd::DoMethodCall() {
    // A failure the callback shows as a reply (an error reply) fails the run too.
    if (gMethodCall->Call() != 0) {
        gCallFailed.store(true);
    }
    // Needed after a failed call too: without the flag the waiter would loop on and the join in
    // PrintMethodCall would not return.
    SetCallFinished();
}

// Runs on the waiter thread. Polling every 200 ms means that the end of a call may be noticed up
// to about that much later, which delays the exit by the same amount.
void TixMethodCallCmd::WaitForCallFinish() {
    while (!gCallFinished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Reached both after a finished call and after a stop signal. In the second case Call may
    // still be running on the other thread, so Stop has to work alongside it.
    gMethodCall->Stop();
}

void TixMethodCallCmd::PrintMethodCall(const String& name, const CallOptions& options) {
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixmethod/call") == -1) {
        TixPrintNodeInitFailed();
        failed_ = true;
        return;
    }
    gMethodCall = std::make_unique<tixmethodcall::TixMethodCall>();
    // Both early returns come before the thread is started, so there is nothing to join on these
    // paths.
    if (!gMethodCall->Init(name, options, &TixMethodCallCmd::PrintMethodCallCallback)) {
        TixPrintNoDaemon();
        failed_ = true;
        return;
    }
    // Declared before the thread, so the signal callback stays in place until the waiter has been
    // joined. It comes after Init, so this scope does not cover a stop signal during the set-up.
    const TixStopSignalScope scope(&SetCallFinished);
    std::thread waiter([] {
        // Linux limits a thread name to 15 characters and rejects a longer one; this one has 14.
        pthread_setname_np(pthread_self(), "tixmethod_wait");
        WaitForCallFinish();
    });
    DoMethodCall();
    // A std::thread that is still joinable when destroyed terminates the program, so the join has
    // to be reached. It also ensures that Stop has returned before the command ends.
    waiter.join();
}

// ---- export --------------------------------------------------------------

TixMethodExportCmd::TixMethodExportCmd()
    : opts_{{tools::OPT_HELP, false, "h", "help", ""}, {tools::OPT_EXPORT_PATH, true, "p", "path", ""}},
      paras_{{1, {}}} {}

std::int32_t TixMethodExportCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify an file name.", opts_, paras_);
}

std::int32_t TixMethodExportCmd::ExecuteCmd() {
    // path_ and fileName_ are passed along to receive the parsed values, because ExportMethodInfo
    // takes no arguments and reads them from the members.
    return tools::ExportOptions(
        opts_, paras_, path_, fileName_, [this] { PrintHelpInfo(); }, [this] { return ExportMethodInfo(); });
}

void TixMethodExportCmd::PrintHelpInfo() {
    tools::PrintExportHelp("tixmethod");
}

std::int32_t TixMethodExportCmd::ExportMethodInfo() {
    // The lambda turns the export's result code into the printed message and the return value,
    // while failed_ is handed over separately.
    return tools::ExportBody<ExportInterrupt, TixMethod>(
        fileName_, path_, failed_,
        [this](std::int32_t code) { return tools::PrintExportResult(code, fileName_); });
}

// ---- factory -------------------------------------------------------------

TixMethodCmdFactory::TixMethodCmdFactory()
    : table_{{"help", TIXMETHOD_HELP}, {"--help", TIXMETHOD_HELP},  {"-h", TIXMETHOD_HELP},
             {"list", TIXMETHOD_LIST}, {"info", TIXMETHOD_INFO},    {"type", TIXMETHOD_TYPE},
             {"call", TIXMETHOD_CALL}, {"export", TIXMETHOD_EXPORT}} {}

// Works in two steps: table_ maps the word to an id, and the list here maps the id to a maker.
// "call" gives TIXMETHOD_CALL and so a TixMethodCallCmd, while "help", "--help" and "-h" share one
// id. A new subcommand needs an entry in both.
std::unique_ptr<TixCommand> TixMethodCmdFactory::Create(const std::vector<ara::core::String>& args) const {
    return TixCreateCommand<TixMethodCommand>(args, table_,
                                              {{TIXMETHOD_HELP, &TixMake<TixMethodCommand>},
                                               {TIXMETHOD_LIST, &TixMake<TixMethodListCmd>},
                                               {TIXMETHOD_INFO, &TixMake<TixMethodInfoCmd>},
                                               {TIXMETHOD_TYPE, &TixMake<TixMethodShowCmd>},
                                               {TIXMETHOD_CALL, &TixMake<TixMethodCallCmd>},
                                               {TIXMETHOD_EXPORT, &TixMake<TixMethodExportCmd>}});
}

}  // namespace tixmethod
}  // namespace tix
