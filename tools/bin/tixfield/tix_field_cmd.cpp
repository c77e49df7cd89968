/*
 * Implements the subcommands that list, inspect, echo, get, set, measure and export fields. The
 * factory at the end picks a command object by the word on the command line; parsing fills its
 * opts_ and paras_, ExecuteCmd checks them, and a back-end does the query or call. Many print
 * methods return nothing and ExecuteCmd then gives 0, so a failure there has to be left in
 * failed_, which the shared command-line helper reads afterwards. Stop signals act through flags
 * and pointers of file scope, because a handler gets no object. Those flags are never reset, so a
 * process can run one waiting command.
 */
#include "tixfield/tix_field_cmd.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include "tix/base/scope_guard.h"
#include "tix/base/standard_output.h"
#include "tix/bin/tool_support.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_result_lines.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/tools/field/tix_field_impl.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixfield {

namespace {

// Serves only as the template argument that gives export a stop flag of its own. ExportBody looks
// at that flag once, between the back-end's Init and its Export.
struct ExportTag {};
using ExportInterrupt = tools::Interrupt<ExportTag>;

// Used when hz gets no window option, which arrives in ExtractWindow as an empty value.
constexpr std::uint32_t kDefaultWindow = 50000U;
// Inclusive limit. It has seven digits, and ExtractWindow relies on that when it refuses longer
// input without converting it.
constexpr std::uint32_t kMaxWindow = 1000000U;
// Printed for text that is not a number as well as for a number out of range. The limit is spelled
// out in the text, so it has to change together with kMaxWindow.
constexpr const char* kWindowMessage = "[ERROR]: Window size must be an integer [1 1000000].";

// Set by a stop signal or by a value whose type has no definition. The main thread polls it in
// WaitForEchoFinish, and the receive threads check it before they print.
std::atomic<bool> gEchoStop{false};
// The done flags of get and set are set by a signal or by RunFieldCall once the call has returned,
// whichever comes first. The waiter thread polls them.
std::atomic<bool> gGetDone{false};
std::atomic<bool> gSetDone{false};
// Echo's values arrive on several receive threads: one line at a time.
std::mutex gEchoPrintMutex;

// The call back-end of get and set, reached by the waiting thread.
std::unique_ptr<TixFieldEchoCall> gCallBackEnd;
// The rate back-end; the signal handler reaches it through ActiveHz.
std::unique_ptr<TixFieldHz> gHzHolder;
using ActiveHz = TixSignalTarget<TixFieldHz, &TixFieldHz::Stop>;

// A plain function without arguments, as TixStopSignalScope takes one. PrintFieldEchoCallback
// calls it too, and setting the flag twice does no harm.
void SetEchoStop() {
    gEchoStop.store(true);
}
void SetGetDone() {
    gGetDone.store(true);
}
void SetSetDone() {
    gSetDone.store(true);
}

// E2E states that report a failed check (the others say it passed or is off).
bool IsE2EFailure(const ara::core::String& state) {
    // An empty state means that no E2E result came with the value, which is not a failure. Any
    // state other than the two named here counts as failed, including one this code does not know.
    return !state.empty() && state != "kOk" && state != "kCheckDisabled";
}

// Runs on the waiter thread of RunFieldCall. It polls, so Stop follows the flag by up to about 200
// ms. Stop is called after a normal end as well as after a signal, and gCallBackEnd must exist
// before this thread starts.
void WaitThenStop(std::atomic<bool>& done) {
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    gCallBackEnd->Stop();
}

// Why a get or set failed, where the back-end knows more than its code: a
// value it could not encode, a reply it could not decode.
ara::core::String CallReason(std::int32_t code) {
    // For the other codes the reason is empty, and ParseReturnCode then prints no second line.
    return code == fieldresult::kInputError || code == fieldresult::kReplyUndecodable
               ? gCallBackEnd->FailureReason()
               : ara::core::String();
}

// The body of get and set: the node, the call back-end, and a waiter that
// stops it once done is set, by the call's end or a signal; report sees a
// failed call's code. False after the message when nothing could be called.
template <typename Call, typename Report>
bool RunFieldCall(const char* nodePath, void (*setDone)(), void (*wait)(), const EchoCallOptions& options,
                  Call call, Report report) {
    if (TixCommon::InitializeNode("UndefinedNodeName", nodePath) == -1) {
        TixPrintNodeInitFailed();
        return false;
    }
    // Must be in place before the signal scope and the waiter below, since the waiter calls Stop
    // through this pointer without a check.
    gCallBackEnd = std::make_unique<TixFieldEchoCall>();
    if (gCallBackEnd->Init(options) != fieldresult::kOk) {
        TixPrintNoDaemon();
        return false;
    }
    // Installed before the call starts, so that a signal during the call sets the flag. As a local
    // it stays in force until the waiter has been joined.
    const TixStopSignalScope scope(setDone);
    std::thread waiter([wait] {
        // Linux limits a thread name to 15 characters; this one has 13.
        pthread_setname_np(pthread_self(), "tixfield_wait");
        wait();
    });
    // Runs on the calling thread while the waiter polls. After a signal the waiter calls Stop on
    // the back-end that this call is still using.
    const std::int32_t result = call();
    if (result != fieldresult::kOk) {
        // Reported before setDone, so at the normal end of a call the failure reason is read
        // before the waiter stops the back-end.
        report(result);
    }
    // Releases the waiter when no signal came. Without it the join below would block until the
    // user stopped the tool.
    setDone();
    waiter.join();
    // True even when the call failed: report has dealt with that. False is kept for the two setup
    // failures above.
    return true;
}

// A value in fixed notation with six decimals (and the suffix), cut to 11 characters.
std::string Cut11(double value, const char* suffix) {
    // The cut drops characters and does not round. 0.5 with "s" gives "0.500000s" whole, while
    // 1234.5 with "s" gives "1234.500000" and loses its suffix. Eleven characters leave at least
    // one blank in the 12 wide columns of the rate table.
    std::ostringstream text;
    text << std::fixed << std::setprecision(6) << value << suffix;
    return text.str().substr(0, 11);
}

}  // namespace

// ---- overview and shared shape -------------------------------------------

TixFieldCommand::TixFieldCommand() : helpMap_{{"--help", TIXFIELD_HELP}, {"-h", TIXFIELD_HELP}} {}

std::int32_t TixFieldCommand::ExecuteCommand(const std::vector<String>& args) {
    return TixOverviewCommandLine(args, helpMap_, [this] { PrintHelpInfo(); });
}

void TixFieldCommand::PrintHelpInfo() {
    TixPrintLines({"tixfield is a command-line tool for printing information about field.", "",
                   "Commands:                ", "        tixfield list     print all field information",
                   "        tixfield info     print the detail information about a field",
                   "        tixfield show     print the data structure information about a published field",
                   "        tixfield echo     print the data of field",
                   "        tixfield set      send a request to the field and get the response",
                   "        tixfield get      get the value of field",
                   "        tixfield hz       display publishing rate of field",
                   "        tixfield export   export field information to a json file", "",
                   "Type tixfield <command> -h for more detailed usage, e.g. 'tixfield list -h'", ""});
}

// The common way in for the subcommands that need a word after their own name; missing is printed
// when there is none. ExecuteCmd and PrintHelpInfo run on this object, so a subcommand brings its
// own. failed_ is passed by reference because it gets its value during ExecuteCmd and is read
// after it.
std::int32_t TixFieldCommand::RunParsed(const std::vector<String>& args, const char* missing, TixArgs kind) {
    return tools::ParsedCommandLine(
        *this, args, missing, opts_, paras_, failed_, [this] { return ExecuteCmd(); },
        [this] { PrintHelpInfo(); }, kind);
}

// Meaningful only after parsing, which writes the given options into opts_.
bool TixFieldCommand::HelpGiven() const {
    return TixFlagGiven(opts_, tools::OPT_HELP);
}

// ---- list ----------------------------------------------------------------

TixFieldListCmd::TixFieldListCmd() {
    opts_ = {{tools::OPT_HELP, false, "h", "help", ""}};
}

// Does not use RunParsed, which refuses a command line without a further word: a plain "tixfield
// list" is valid and lists all fields. The result of ExecuteCmd is the exit status here, without a
// look at failed_.
std::int32_t TixFieldListCmd::ExecuteCommand(const std::vector<String>& args) {
    if (ParseCmdLine(args, 2U, opts_, paras_) != 0) {
        PrintHelpInfo();
        return -1;
    }
    return ExecuteCmd();
}

// The value -2 keeps a help request apart from a failure, so that ExecuteCmd can print the help
// and still return 0.
std::int32_t TixFieldListCmd::ParseCmd() const {
    return HelpGiven() ? -2 : 0;
}

std::int32_t TixFieldListCmd::ExecuteCmd() {
    if (ParseCmd() == -2) {
        PrintHelpInfo();
        return 0;
    }
    const auto& words = paras_[0].values;
    if (words.size() >= 2U) {
        TixPrintLine("[ERROR]: You may only specify one field namespace.");
        PrintHelpInfo();
        return -1;
    }
    // Stays empty when no namespace was given, which QueryFieldList takes as a request for all
    // fields.
    String ns;
    if (words.size() == 1U) {
        ns = words[0];
        if (CheckFieldNamespace(ns) != 0) {
            PrintHelpInfo();
            return -1;
        }
    }
    return PrintFieldList(ns);
}

void TixFieldListCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield list [options] [namespace]           ", "",
                   "Options:                                             ",
                   "  -h, --help                    show this help message and exit ", ""});
}

std::int32_t TixFieldListCmd::CheckFieldNamespace(const String& ns) const {
    return TixCheckNamespace(ns);
}

std::int32_t TixFieldListCmd::Init(TixField& field) {
    return field.Init() == 0 ? 0 : -1;
}

// An empty namespace selects the unrestricted query. Both queries fill the same records, so
// printing does not depend on which one ran.
std::int32_t TixFieldListCmd::QueryFieldList(TixField& field, const String& ns,
                                             std::vector<TixFieldInfo>& records) {
    return ns.empty() ? field.QueryAll(records) : field.QueryAllWithNamespace(ns, records);
}

// ListBody creates the TixField, runs Init and the query, and prints the busy line itself when no
// daemon answered; that case gives -1. An answer without records is a success and prints "None"
// after the heading. A field with several records is listed once, followed by its count.
std::int32_t TixFieldListCmd::PrintFieldList(const String& ns) {
    return tools::ListBody<tools::NoInterrupt, TixField, TixFieldInfo>(
               [this](TixField& field) { return Init(field); },
               [this, &ns](TixField& field, std::vector<TixFieldInfo>& records) {
                   return QueryFieldList(field, ns, records);
               },
               [](const std::vector<TixFieldInfo>& records) {
                   tools::PrintCountedNames(
                       "Published fields:", tools::NamesOf(records, &TixFieldInfo::GetFieldName), "    | ");
               })
               ? 0
               : -1;
}

// ---- info and show -------------------------------------------------------

TixFieldFilterCmd::TixFieldFilterCmd() {
    // The ids given here are the ones ParseCmd compares with, so that info and show share one set
    // of filter options.
    opts_ = TixWithFilterOptions({{tools::OPT_HELP, false, "h", "help", ""}}, FILTER_UUID, FILTER_DOMAIN_ID,
                                 FILTER_IP);
}

std::int32_t TixFieldFilterCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify an field name.");
}

// Gives -2 for help, -1 after a refused value or a wrong number of names, and 0 when the filter is
// ready. Options are checked before the name, so a bad uuid is reported even if the name is
// missing as well.
std::int32_t TixFieldFilterCmd::ParseCmd() {
    // Help first, before any value is checked.
    if (HelpGiven()) {
        return -2;
    }
    for (const auto& opt : opts_) {
        // An empty value means that the option was not given. Skipping it leaves the member at its
        // initial value, which then goes into the filter.
        if (opt.value.empty()) {
            continue;
        }
        // The && lets an extractor run only for its own option. An extractor that refuses the
        // value ends the parsing at once, so later options are not looked at.
        if ((opt.optId == FILTER_UUID && !ExtractUuid(opt.value, uuid_)) ||
            (opt.optId == FILTER_DOMAIN_ID && !ExtractDomainId(opt.value, domainId_)) ||
            (opt.optId == FILTER_IP && !ExtractNetworkIP(opt.value, ip_))) {
            return -1;
        }
    }
    // Built after the loop, when the three values are final. PrintFieldShow uses this object,
    // while QueryFieldInfo builds a filter of its own from the same members.
    filter_ = std::make_unique<CommonFilter>(uuid_, ip_, domainId_);
    if (paras_[0].values.size() != 1U) {
        TixPrintLine("[ERROR]: You may only specify one field name.");
        return -1;
    }
    return 0;
}

std::int32_t TixFieldFilterCmd::ExecuteCmd() {
    const std::int32_t parsed = ParseCmd();
    if (parsed == -2) {
        PrintHelpInfo();
        return 0;
    }
    if (parsed != 0) {
        // The help is not printed here: RunParsed's helper prints it for any failing result.
        return -1;
    }
    const String& name = paras_[0].values[0];
    if (CheckFieldName(name) != 0) {
        return -1;
    }
    PrintField(name);
    // Returns 0 even if the field could not be printed. PrintFieldInfo and PrintFieldShow record
    // that in failed_, so the run fails without the help text that a -1 from here would bring.
    return 0;
}

std::int32_t TixFieldFilterCmd::CheckFieldName(const String& name) const {
    return TixShellCommon::CheckNameFormat(name, "Field") ? 0 : -1;
}

bool TixFieldFilterCmd::ExtractUuid(const String& value, String& out) const {
    return TixShellCommon::ExtractUuid(value, out);
}

bool TixFieldFilterCmd::ExtractDomainId(const String& value, std::uint16_t& out) const {
    return TixShellCommon::ExtractDomainId(value, out);
}

bool TixFieldFilterCmd::ExtractNetworkIP(const String& value, String& out) const {
    return TixShellCommon::ExtractNetworkIP(value, out);
}

void TixFieldInfoCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield info [field name]", "", "Options:                                ",
                   "  -h, --help      show this help message and exit"});
    TixPrintFilterOptionLines(18U, 32U);
}

std::int32_t TixFieldInfoCmd::Init(TixField& field) {
    // The code is passed on as it is; InfoBody treats anything but 0 as a missing daemon.
    return field.Init();
}

std::int32_t TixFieldInfoCmd::QueryFieldInfo(TixField& field, const String& name,
                                             std::vector<TixFieldInfo>& records) {
    return field.Query(name, records, std::make_unique<CommonFilter>(uuid_, ip_, domainId_));
}

// A DDS record gives a single plugin, the first that is not empty among notify, setter and getter.
// Any other binding gives three entries in that order, so a SOME/IP field with a TCP setter and
// getter but no notify reads "NONE,TCP,TCP". NONE stands for an absent part; a part that is
// present without a plugin leaves its entry empty.
ara::core::String TixFieldInfoCmd::GetTransportPlugins(const TixFieldInfo& record) {
    if (record.GetNetworkBinding() == "DDS") {
        String plugin = record.HasNotify() ? record.GetNotifyTransportPlugin() : String();
        if (plugin.empty() && record.HasSetter()) {
            plugin = record.GetSetterTransportPlugin();
        }
        if (plugin.empty() && record.HasGetter()) {
            plugin = record.GetGetterTransportPlugin();
        }
        return plugin;
    }
    return (record.HasNotify() ? record.GetNotifyTransportPlugin() : String("NONE")) + "," +
           (record.HasSetter() ? record.GetSetterTransportPlugin() : String("NONE")) + "," +
           (record.HasGetter() ? record.GetGetterTransportPlugin() : String("NONE"));
}

// InfoBody prints its own message and gives false when Init fails or no record matches. The old
// failed_ is combined at the end so that a success here does not clear an earlier failure.
void TixFieldInfoCmd::PrintFieldInfo(const String& name) {
    failed_ = !tools::InfoBody<tools::NoInterrupt, TixField, TixFieldInfo>(
                  "field", name, [this](TixField& field) { return Init(field); },
                  [this, &name](TixField& field, std::vector<TixFieldInfo>& records) {
                      return QueryFieldInfo(field, name, records);
                  },
                  &PrintFieldRecords) ||
              failed_;
}

void TixFieldInfoCmd::PrintFieldRecords(const std::vector<TixFieldInfo>& records) {
    TixPrintRecords(records, [](const TixFieldInfo& record) {
        TixPrintLine("Field type:" + record.GetFieldType());
        TixPrintLine("  uuid           :" + record.GetUuid());
        TixPrintLine("  networkBinding :" + record.GetNetworkBinding());
        TixPrintLine("  ip             :" + record.GetNetworkIP());
        // The domain line is printed for DDS records alone, so the number of lines per record
        // depends on the binding.
        if (record.GetNetworkBinding() == "DDS") {
            TixPrintLine("  domainId       :" + record.GetDomainId());
        }
        TixPrintLine("  transportPlugin:" + GetTransportPlugins(record));
        TixPrintLine(String("  hasNotify:") + (record.HasNotify() ? "true" : "false"));
        TixPrintLine(String("  hasSetter:") + (record.HasSetter() ? "true" : "false"));
        TixPrintLine(String("  hasGetter:") + (record.HasGetter() ? "true" : "false"));
        TixPrintItem("Server:", "None", record.GetServerName());
        TixPrintLine("");
        TixPrintItems("Clients:", "None", record.GetClientList());
    });
}

TixFieldShowCmd::TixFieldShowCmd() : field_(std::make_unique<TixField>()) {
    // Gives filter_ a value from the start. On the way through ExecuteCmd, ParseCmd replaces it
    // with one built from the options before PrintFieldShow runs.
    filter_ = std::make_unique<CommonFilter>("", "", 1000U);
}

void TixFieldShowCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield show [field name]", "", "Options:                                ",
                   "  -h, --help  show this help message and exit"});
    TixPrintFilterOptionLines(22U, 32U);
}

// Works in two queries with the same filter: the first settles whether the field exists, the
// second fetches its type. This lets an unknown field, a busy daemon and a field without a type
// get different messages.
void TixFieldShowCmd::PrintFieldShow(const String& name) {
    if (field_->Init() != 0) {
        TixPrintNoDaemon();
        failed_ = true;
        return;
    }
    using tixfield::TixFieldImpl;
    TixFieldInfo record;
    const std::int32_t found = field_->Query(name, record, filter_);
    if (found != TixFieldImpl::kSuccess) {
        // The first argument separates "nobody answered" from "answered, but not known", so a
        // daemon failure is not reported as an unknown field.
        TixPrintNotFound(found == TixFieldImpl::kDaemonFailed, "[ERROR]: Unknown field: " + name);
        failed_ = true;
        return;
    }
    ShowReturnValue answer;
    // A daemon failure counts only if no type came back. When dataTypeKind_ is filled despite
    // kDaemonFailed, the type is printed and the run succeeds.
    const std::int32_t shown = field_->QueryFieldShowInfo(name, answer, filter_);
    if (shown == TixFieldImpl::kDaemonFailed && answer.dataTypeKind_.empty()) {
        TixPrintLine(tools::kBusyMessage);  // no daemon told the type
        failed_ = true;
        return;
    }
    if (answer.dataTypeKind_.empty()) {
        // A field that exists but has no type is a warning and not a failure, so failed_ stays as
        // it is.
        TixPrintLine("[WARNING]: " + name + " datatype is none.");
        return;
    }
    TixShellCommon::PrintDataTypeDetail(answer.dataTypeName_, answer.dataTypeKind_, false);
}

// ---- echo, get and set ---------------------------------------------------

TixFieldEchoCallCmd::TixFieldEchoCallCmd() {
    // These options are shared by echo, get and set; the set command adds its path option to them
    // in its own constructor.
    opts_ = TixWithFilterOptions({{tools::OPT_HELP, false, "h", "help", ""},
                                  {CALL_DDS_NETWORK, true, "", "dds-network", ""},
                                  {CALL_SOMEIP_NETWORK, true, "", "someip-network", ""},
                                  {CALL_UNTYPESET, false, "", "untypeset", ""},
                                  {CALL_NOARR, false, "", "noarr", ""}},
                                 CALL_UUID, CALL_DOMAIN_ID, CALL_IP);
}

std::int32_t TixFieldEchoCallCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify an field name.");
}

bool TixFieldEchoCallCmd::CheckSomeipNetName(const String& name) {
    // The leading :: is needed. Without it the name would find this very member, and the function
    // would call itself without end.
    return ::tix::CheckSomeipNetName(name);
}

bool TixFieldEchoCallCmd::ExtractDdsNet(const TixCmdOpt& option, String& out) {
    // Qualified because the member of the same name hides the function in tix.
    // TixFieldHzCmd::ParseCmd uses this wrapper too, so hz takes the same DDS networks as echo.
    return ::tix::ExtractDdsNet(option.value, out);
}

bool TixFieldEchoCallCmd::ExtractSomeipNet(const TixCmdOpt& option, String& out) {
    return ::tix::ExtractSomeipNet(option.value, out);
}

// Called for each entry of opts_, whether the user gave it or not. uuid, domain id and IP are
// therefore skipped when empty, while the two network options go to their extractor even then.
// False means that the value was refused and the command must not go on.
bool TixFieldEchoCallCmd::ParseCmd(EchoCallOptions& options, const TixCmdOpt& option) const {
    switch (option.optId) {
        case CALL_DDS_NETWORK:
            return ExtractDdsNet(option, options.ddsNetwork_);
        case CALL_SOMEIP_NETWORK:
            return ExtractSomeipNet(option, options.someipNetwork_);
        case CALL_UNTYPESET:
            options.untypeset_ = option.value == kFlagGiven;
            return true;
        case CALL_NOARR:
            options.noarr_ = option.value == kFlagGiven;
            return true;
        case CALL_UUID:
            return option.value.empty() || TixShellCommon::ExtractUuid(option.value, options.uuid_);
        case CALL_DOMAIN_ID:
            return option.value.empty() || TixShellCommon::ExtractDomainId(option.value, options.domainId_);
        case CALL_IP:
            return option.value.empty() || TixShellCommon::ExtractNetworkIP(option.value, options.networkIP_);
        default:
            return true;
    }
}

void TixFieldEchoCallCmd::ParseReturnCode(std::int32_t code, const EchoCallOptions& options,
                                          const String& reason) {
    // The results of TixFieldEchoCall the tool names; the field's name is the one value.
    static constexpr std::int8_t kFieldName = 0;
    // The third member of a row is the index of the value put between the two texts. Index 0 is
    // options.fieldName_, the one value passed below, so the code for an unknown field and the
    // name "/f" give "[ERROR]: Unknown field: /f".
    static constexpr ResultLine kLines[] = {
        {fieldresult::kNoWardend, "[ERROR]: Communication with wardend failed.", ResultLine::kNoValue, ""},
        {fieldresult::kUnknownField, "[ERROR]: Unknown field: ", kFieldName, ""},
        {fieldresult::kClientFailed,
         "[ERROR]: Create fieldClient failed. Maybe DDS ip or SOME/IP network is wrong", ResultLine::kNoValue,
         ""},
        {fieldresult::kReplyError, "[ERROR]: Field reply error.", ResultLine::kNoValue, ""},
        {fieldresult::kReplyUndecodable, "[ERROR]: Field reply deserialize failed.", ResultLine::kNoValue,
         ""},
        {fieldresult::kInputError, "[ERROR]: Input param(s) or serialization error.", ResultLine::kNoValue,
         ""},
        {fieldresult::kUnanswered, tools::kBusyMessage, ResultLine::kNoValue, ""},
    };
    // Set before the lookup, so a code without a row fails the run as well. Such a code, 3 for
    // example, is printed as a number by the fallback.
    failed_ = true;
    const ResultLine* row = FindResultLine(kLines, code);
    TixPrintLine(row != nullptr ? ResultLineText(*row, {options.fieldName_})
                                : "[ERROR]: Field echo/set/get failed, ret=" + std::to_string(code));
    if (!reason.empty()) {
        // The reason comes from the back-end and may hold pieces of the data it could not handle,
        // so it is escaped before it is printed, unlike the fixed texts above.
        TixPrintLine(TixEscapeNonPrintable(reason));
    }
}

// Gives 0 when options is complete, -1 after a refusal, and 1 after help was printed. Callers turn
// 1 into exit status 0. Help is checked first, so it also works next to a bad option or without a
// name.
std::int32_t TixFieldEchoCallCmd::ReadEchoGetOptions(EchoCallOptions& options) {
    options.sendSubscribeEventGroup_ = true;
    if (HelpGiven()) {
        PrintHelpInfo();
        return 1;
    }
    for (const auto& opt : opts_) {
        if (!ParseCmd(options, opt)) {
            return -1;
        }
    }
    if (paras_[0].values.size() != 1U) {
        TixPrintLine("[ERROR]: You may only specify one field name.");
        return -1;
    }
    options.fieldName_ = paras_[0].values[0];
    return TixShellCommon::CheckNameFormat(options.fieldName_, "Field") ? 0 : -1;
}

namespace {

void PrintEchoGetOptionLines() {
    TixPrintLines({"  -h, --help                 show this help message and exit"});
}

void PrintNetworkAndFilterLines() {
    tools::PrintNetworkHelpLines(true);
    TixPrintFilterOptionLines(29U, 44U);
}

}  // namespace

std::int32_t TixFieldEchoCmd::ExecuteCmd() {
    // Read into a member and not a local, because PrintFieldEchoCallback takes the field's name
    // from it later, on a receive thread.
    const std::int32_t read = ReadEchoGetOptions(options_);
    if (read != 0) {
        return read < 0 ? -1 : 0;
    }
    PrintFieldEcho(options_);
    return 0;
}

void TixFieldEchoCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield echo <FIELD_NAME> [options]", "", "Options:"});
    PrintEchoGetOptionLines();
    PrintNetworkAndFilterLines();
}

// Called on the receive threads for each value. The lock is held from the stop check to the last
// line, so an E2E line stays directly above its value. It also means that after one thread has set
// the stop flag, a thread waiting for the lock prints nothing.
void TixFieldEchoCmd::PrintFieldEchoCallback(SampleInfo&& sample) {
    const std::lock_guard<std::mutex> lock(gEchoPrintMutex);
    // Values that come while the echo ends are not shown (a type without a
    // definition is reported once).
    if (gEchoStop.load()) {
        return;
    }
    // Every failed check is shown, the first value of the process too.
    if (IsE2EFailure(sample.e2eResult_)) {
        // The check result does not hide the value: the switch below still prints it.
        TixPrintLine("E2E check error <" + sample.e2eResult_ + ">");
    }
    switch (sample.statusCode_) {
        case SampleInfo::StatusCode::TYPE_MISSING:
            // For this status retInfo_ carries the name of the type that has no definition.
            TixPrintLine("[ERROR]: Can not get any type definition of type '" + sample.retInfo_ + "'");
            // An atomic of its own, because this runs on a receive thread; PrintFieldEcho copies
            // it into failed_ on the main thread once the echo has ended.
            sampleFailed_.store(true);
            // No value of the field can be shown: the echo ends.
            SetEchoStop();
            break;
        case SampleInfo::StatusCode::FAILED:
            TixPrintLine("[ERROR]: Failed to deserialize field '" + options_.fieldName_ + "'");
            // Unlike a missing type, this does not end the echo, since the next value may decode.
            // The run still fails at its end.
            sampleFailed_.store(true);
            break;
        case SampleInfo::StatusCode::SUCCESS:
            TixPrintLine(sample.data_);
            break;
    }
}

void TixFieldEchoCmd::WaitForEchoFinish() {
    // Also ends once a write to the output failed: no value printed is seen.
    while (!gEchoStop.load() && !tix::base::OutputLost()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Called on the main thread after the loop, whichever condition ended it. The loop notices
    // either one within about 200 ms.
    echoCall_->Stop();
}

void TixFieldEchoCmd::PrintFieldEcho(const EchoCallOptions& options) {
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixfield/get") == -1) {
        TixPrintNodeInitFailed();
        failed_ = true;
        return;
    }
    // Owned by the command, because WaitForEchoFinish needs the same object for Stop after the
    // subscription was set up here.
    echoCall_ = std::make_unique<TixFieldEchoCall>();
    if (echoCall_->Init(options) != fieldresult::kOk) {
        TixPrintNoDaemon();
        failed_ = true;
        return;
    }
    // Must live as long as the wait below, since Ctrl-C ends the echo by setting the flag through
    // this handler.
    const TixStopSignalScope scope(&SetEchoStop);
    // With kOk the echo goes on after this call: values reach the callback on receive threads
    // while this thread waits. Any other code means that nothing will arrive, so the method
    // reports it and returns without waiting.
    const std::int32_t result =
        echoCall_->Echo([this](SampleInfo&& sample) { PrintFieldEchoCallback(std::move(sample)); }, true);
    if (result != fieldresult::kOk) {
        ParseReturnCode(result, options);
        return;
    }
    WaitForEchoFinish();
    // A value that could not be shown was reported: the run fails after Ctrl-C.
    if (sampleFailed_.load()) {
        failed_ = true;
    }
}

std::int32_t TixFieldGetCmd::ExecuteCmd() {
    // A local is enough here, unlike in echo: the callback of get is static and does not read the
    // options.
    EchoCallOptions options;
    const std::int32_t read = ReadEchoGetOptions(options);
    if (read != 0) {
        return read < 0 ? -1 : 0;
    }
    PrintFieldGet(options);
    return 0;
}

void TixFieldGetCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield get <FIELD_NAME> [options]", "", "Options:"});
    PrintEchoGetOptionLines();
    PrintNetworkAndFilterLines();
}

void TixFieldGetCmd::PrintFieldGetCallback(SampleInfo&& sample) {
    // A value with another status prints nothing here. The failure message comes from the call's
    // result code, through ParseReturnCode.
    if (sample.statusCode_ == SampleInfo::StatusCode::SUCCESS) {
        TixPrintLine(sample.data_);
    }
}

// Static, so that it can be passed to RunFieldCall as a plain function pointer and run on the
// waiter thread.
void TixFieldGetCmd::WaitForCallFinish() {
    WaitThenStop(gGetDone);
}

void TixFieldGetCmd::PrintFieldGet(const EchoCallOptions& options) {
    // The order of the two operands matters. RunFieldCall gives true for a call that was made but
    // failed, after its report has set failed_; since || reads failed_ last, that failure is kept.
    // For an unknown field !true is false, then failed_ is read as true, and the run fails.
    failed_ =
        !RunFieldCall(
            "/tixfield/get", &SetGetDone, &WaitForCallFinish, options,
            [] { return gCallBackEnd->Get(&PrintFieldGetCallback, true); },
            [this, &options](std::int32_t code) { ParseReturnCode(code, options, CallReason(code)); }) ||
        failed_;
}

TixFieldSetCmd::TixFieldSetCmd() {
    // Appended to the options that the base constructor has already filled in.
    opts_.push_back({SET_PATH, true, "p", "path", ""});
}

std::int32_t TixFieldSetCmd::ExecuteCommand(const std::vector<String>& args) {
    // Differs from get and echo in the kind of arguments: a word after the field's name is a value
    // to send and not another name.
    return RunParsed(args, "[ERROR]: You must specify an field name.", TixArgs::kValues);
}

std::int32_t TixFieldSetCmd::ExecuteCmd() {
    EchoCallOptions options;
    options.sendSubscribeEventGroup_ = true;
    TixFieldSetParams params;
    if (HelpGiven()) {
        PrintHelpInfo();
        return 0;
    }
    for (const auto& opt : opts_) {
        if (opt.optId == SET_PATH) {
            // Handled here because ParseCmd has no case for SET_PATH and would accept it through
            // its default without using it.
            if (!ExtractJsonPath(opt, params)) {
                return -1;
            }
        } else if (!ParseCmd(options, opt)) {
            return -1;
        }
    }
    const auto& words = paras_[0].values;
    // Possible even though RunParsed asks for a word after the subcommand: that word may have been
    // an option, as in "tixfield set --noarr".
    if (words.empty()) {
        TixPrintLine("[ERROR]: You must specify an field name.");
        return -1;
    }
    options.fieldName_ = words[0];
    if (!TixShellCommon::CheckNameFormat(options.fieldName_, "Field")) {
        return -1;
    }
    // maxParams_ counts the field's name too: at exactly that many words, words[1] is the param to
    // send.
    if (words.size() > maxParams_) {
        TixPrintLine("[ERROR]: Field setter only need one param.");
        return -1;
    }
    // With the name alone, inputParam_ keeps its initial value, and the input can come from the
    // file given with -p.
    if (words.size() == maxParams_) {
        params.inputParam_ = words[1];
    }
    PrintFieldSet(options, params);
    return 0;
}

void TixFieldSetCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield set <FIELD_NAME> [options] param[...]", "", "Options:"});
    PrintEchoGetOptionLines();
    TixPrintLines({"  -p INPUT_PARAM_JSON_PATH, --path=INPUT_PARAM_JSON_PATH",
                   "                             specify input param(s) in jsonfile"});
    PrintNetworkAndFilterLines();
}

bool TixFieldSetCmd::ExtractJsonPath(const TixCmdOpt& option, TixFieldSetParams& params) const {
    // Qualified to reach the shared check, which accepts an empty value, so leaving out -p is not
    // an error.
    return tools::ExtractJsonPath(option.value, params.jsonFile_);
}

void TixFieldSetCmd::PrintFieldSetCallback(SampleInfo&& sample) {
    // As with get, a reply that is not a success is reported through the result code and not here.
    if (sample.statusCode_ == SampleInfo::StatusCode::SUCCESS) {
        TixPrintLine(sample.data_);
    }
}

void TixFieldSetCmd::WaitForCallFinish() {
    WaitThenStop(gSetDone);
}

void TixFieldSetCmd::PrintFieldSet(const EchoCallOptions& options, const TixFieldSetParams& params) {
    // As in get, failed_ is read after the call has returned, so a failure recorded by
    // ParseReturnCode is not overwritten.
    failed_ =
        !RunFieldCall(
            "/tixfield/set", &SetSetDone, &WaitForCallFinish, options,
            [&params] { return gCallBackEnd->Set(params, &PrintFieldSetCallback, true); },
            [this, &options](std::int32_t code) { ParseReturnCode(code, options, CallReason(code)); }) ||
        failed_;
}

// ---- hz ------------------------------------------------------------------

TixFieldHzCmd::TixFieldHzCmd() {
    opts_ = TixWithFilterOptions({{tools::OPT_HELP, false, "h", "help", ""},
                                  {HZ_WINDOW, true, "w", "window", ""},
                                  {HZ_DDS_NETWORK, true, "", "dds-network", ""},
                                  {HZ_SOMEIP_NETWORK, true, "", "someip-network", ""}},
                                 HZ_UUID, HZ_DOMAIN_ID, HZ_IP);
}

std::int32_t TixFieldHzCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify an field name.");
}

// Accepts digits alone, so "-5", "+5" and "1.5" are refused before any conversion. An empty value
// passes the loop and selects the default. The value 0 and the seven digits of 1000001 are
// converted and then refused by the range check.
bool TixFieldHzCmd::ExtractWindow(const TixCmdOpt& option, std::uint32_t& window) {
    for (const char c : option.value) {
        if (c < '0' || c > '9') {
            TixPrintLine(kWindowMessage);
            return false;
        }
    }
    if (option.value.empty()) {
        window = kDefaultWindow;
        return true;
    }
    // More than seven digits is above the limit whatever they say.
    const std::uint64_t value =
        option.value.size() > 7U ? kMaxWindow + 1U : std::strtoull(option.value.c_str(), nullptr, 10);
    // Input longer than seven characters arrives here as kMaxWindow + 1 and is refused by this
    // same test, so strtoull does not see a number that could overflow.
    if (value < 1U || value > kMaxWindow) {
        TixPrintLine(kWindowMessage);
        return false;
    }
    window = static_cast<std::uint32_t>(value);
    return true;
}

// Uses the network extractors of the echo command. As there, the three filter values are skipped
// when empty, and the window is passed on even when empty because ExtractWindow then fills in the
// default.
bool TixFieldHzCmd::ParseCmd(HzOptions& options, const TixCmdOpt& option) const {
    switch (option.optId) {
        case HZ_WINDOW:
            return ExtractWindow(option, options.windowSize_);
        case HZ_DDS_NETWORK:
            return TixFieldEchoCallCmd::ExtractDdsNet(option, options.ddsNetwork_);
        case HZ_SOMEIP_NETWORK:
            return TixFieldEchoCallCmd::ExtractSomeipNet(option, options.someipNetwork_);
        case HZ_UUID:
            return option.value.empty() || TixShellCommon::ExtractUuid(option.value, options.uuid_);
        case HZ_DOMAIN_ID:
            return option.value.empty() || TixShellCommon::ExtractDomainId(option.value, options.domainId_);
        case HZ_IP:
            return option.value.empty() || TixShellCommon::ExtractNetworkIP(option.value, options.networkIP_);
        default:
            return true;
    }
}

std::int32_t TixFieldHzCmd::ExecuteCmd() {
    if (HelpGiven()) {
        PrintHelpInfo();
        return 0;
    }
    HzOptions options;
    for (const auto& opt : opts_) {
        if (!ParseCmd(options, opt)) {
            return -1;
        }
    }
    // Unlike the other commands, hz takes several names. All of them are checked before the
    // measurement starts, so one malformed name refuses the whole run.
    const auto& names = paras_[0].values;
    if (names.empty()) {
        TixPrintLine("[ERROR]: You must specify an field name.");
        return -1;
    }
    for (const auto& name : names) {
        if (!TixShellCommon::CheckNameFormat(name, "Field")) {
            return -1;
        }
    }
    PrintFieldHZ(names, options);
    return 0;
}

void TixFieldHzCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixfield hz [options] field0[ field1 [...]]", "",
                   "Options:", "  -h, --help                 show this help message and exit",
                   "  -w WINDOW_SIZE, --window=WINDOW_SIZE",
                   "                             window size, in # of messages, for calculating rate"});
    tools::PrintNetworkHelpLines(false);
    TixPrintFilterOptionLines(29U, 32U);
}

void TixFieldHzCmd::PrintFieldHZ(const std::vector<String>& names, const HzOptions& options) {
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixfield/hz") == -1) {
        TixPrintNodeInitFailed();
        failed_ = true;
        return;
    }
    // Taken away before gHzHolder is assigned, because the assignment destroys any earlier
    // back-end and a stop must not reach a destroyed object.
    ActiveHz::Set(nullptr);
    gHzHolder = std::make_unique<TixFieldHz>();
    if (gHzHolder->Init(names, options, &PrintFieldHZCallback) != 0) {
        TixPrintNoDaemon();
        failed_ = true;
        return;
    }
    // Set after Init has succeeded and before the handler is installed, so that a signal finds the
    // back-end it has to stop.
    ActiveHz::Set(gHzHolder.get());
    const TixStopSignalScope scope(&ActiveHz::Stop);
    // Runs while scope is alive, which is what lets Ctrl-C reach TixFieldHz::Stop.
    gHzHolder->Start();
}

// Receives one report and prints in two passes: first a line for each record that cannot have a
// row, then one table for the rest. A report whose client could not be created ends after one
// warning.
void TixFieldHzCmd::PrintFieldHZCallback(SampleHzInfo&& report) {
    // Once nothing printed is seen, the measurement ends.
    const tix::base::ScopeGuard endIfLost([] {
        if (tix::base::OutputLost()) {
            ActiveHz::Stop();
        }
    });
    // Stays empty for a report without records, so the two client warnings can be printed without
    // reaching into an empty vector.
    const String first = report.hzInfos_.empty() ? String() : report.hzInfos_[0].name_;
    if (report.type_ == SampleHzType::DDS_CLIENT_FAILED) {
        TixPrintLine(
            "[WARNING]: DDS field: '" + first +
            "' hz failed! Maybe DDS network IP is wrong or DP Adapter initialization failed! field: ");
        return;
    }
    if (report.type_ == SampleHzType::SOMEIP_CLIENT_FAILED) {
        TixPrintLine("[WARNING]: SOME/IP field: '" + first + "' hz failed! Maybe SOME/IP network is wrong!");
        return;
    }
    // Starts at the length of "field", the column's title, so the header fits when all names are
    // shorter.
    std::size_t width = 5U;
    bool counted = false;
    for (const auto& record : report.hzInfos_) {
        // The order decides which message a record gets: one without a subscriber is reported as
        // failed even if it is also unsubscribed and has window 0.
        if (!record.isSubCreated_) {
            TixPrintLine("[WARNING]: Field: '" + record.name_ + "' hz failed.[uuid=" + record.uuid_ + "]");
        } else if (!record.isSubscribed_) {
            TixPrintLine("[WARNING]: Field: '" + record.name_ + "' not published.[uuid=" + record.uuid_ +
                         "]");
        } else if (record.window_ == 0U) {
            TixPrintLine("[INFO]: Field: '" + record.name_ + "' no new messages.[uuid=" + record.uuid_ + "]");
        } else {
            counted = true;
            // Only records that get a row widen the column; a long name that is merely mentioned
            // in a warning does not.
            width = std::max(width, record.name_.size());
        }
    }
    if (counted) {
        PrintFieldHZInfo(std::move(report), width);
    }
}

void TixFieldHzCmd::PrintFieldHZInfo(SampleHzInfo&& report, std::size_t width) {
    // The lower bound also protects the header below: width is unsigned, so width - 5U would wrap
    // to a huge count for a smaller width.
    if (width < 5U || width > 5000U) {
        TixPrintLine("[WARNING]: Field name length should not be less than \"field\", or greater than 5000.");
        return;
    }
    std::ostringstream header;
    header << "field" << std::string(width - 5U, ' ') << "  ";
    for (const char* title : {"uuid", "rate", "min_delta", "max_delta", "std_dev", "window"}) {
        header << TixPadRight(title, 12U);
    }
    TixPrintLine(header.str());
    // 74 is the gap of 2 blanks after the name plus six columns of 12. With a name column of 9 the
    // rule is 83 characters long, as wide as the header.
    TixPrintLine(std::string(width + 74U, '='));
    for (const auto& record : report.hzInfos_) {
        // The same three conditions by which the callback chose its warnings and notices. If they
        // drifted apart, a record could appear twice or not at all.
        if (!record.isSubCreated_ || !record.isSubscribed_ || record.window_ == 0U) {
            continue;
        }
        std::ostringstream line;
        line << TixPadRight(record.name_, width) << "  " << TixPadRight(record.uuid_, 12U)
             << TixPadRight(Cut11(record.rate_, ""), 12U) << TixPadRight(Cut11(record.minDelta_, "s"), 12U)
             << TixPadRight(Cut11(record.maxDelta_, "s"), 12U) << TixPadRight(Cut11(record.stdDev_, "s"), 12U)
             << TixPadRight(std::to_string(record.window_), 12U);
        TixPrintLine(line.str());
    }
    TixPrintLine("");
}

// ---- export --------------------------------------------------------------

TixFieldExportCmd::TixFieldExportCmd() {
    opts_ = {{tools::OPT_HELP, false, "h", "help", ""}, {tools::OPT_EXPORT_PATH, true, "p", "path", ""}};
}

std::int32_t TixFieldExportCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunParsed(args, "[ERROR]: You must specify an file name.");
}

std::int32_t TixFieldExportCmd::ExecuteCmd() {
    // Fills path_ and fileName_ before it calls ExportFieldInfo. A help request or a wrong number
    // of file names returns without an export.
    return tools::ExportOptions(
        opts_, paras_, path_, fileName_, [this] { PrintHelpInfo(); }, [this] { return ExportFieldInfo(); });
}

void TixFieldExportCmd::PrintHelpInfo() {
    tools::PrintExportHelp("tixfield");
}

std::int32_t TixFieldExportCmd::ExportFieldInfo() {
    // A back-end that fails to start gives 0 here but sets failed_, so the run fails without the
    // help text. A stop before the export also gives 0 and writes nothing. An export error code is
    // printed by PrintExportResult and reduced to -1.
    return tools::ExportBody<ExportInterrupt, TixField>(fileName_, path_, failed_, [this](std::int32_t code) {
        return tools::PrintExportResult(code, fileName_) == 0 ? 0 : -1;
    });
}

// ---- factory -------------------------------------------------------------

TixFieldCmdFactory::TixFieldCmdFactory()
    : table_{{"help", TIXFIELD_HELP}, {"--help", TIXFIELD_HELP},  {"-h", TIXFIELD_HELP},
             {"list", TIXFIELD_LIST}, {"info", TIXFIELD_INFO},    {"show", TIXFIELD_SHOW},
             {"echo", TIXFIELD_ECHO}, {"set", TIXFIELD_SET},      {"get", TIXFIELD_GET},
             {"hz", TIXFIELD_HZ},     {"export", TIXFIELD_EXPORT}} {}

// Works in two steps: table_ turns the word into an id, and the list below turns the id into a
// function that makes the command. A new subcommand needs an entry in both. The three help words
// share one id and so give the same overview command.
std::unique_ptr<TixCommand> TixFieldCmdFactory::Create(const std::vector<ara::core::String>& args) const {
    return TixCreateCommand<TixFieldCommand>(args, table_,
                                             {{TIXFIELD_HELP, &TixMake<TixFieldCommand>},
                                              {TIXFIELD_LIST, &TixMake<TixFieldListCmd>},
                                              {TIXFIELD_INFO, &TixMake<TixFieldInfoCmd>},
                                              {TIXFIELD_SHOW, &TixMake<TixFieldShowCmd>},
                                              {TIXFIELD_ECHO, &TixMake<TixFieldEchoCmd>},
                                              {TIXFIELD_SET, &TixMake<TixFieldSetCmd>},
                                              {TIXFIELD_GET, &TixMake<TixFieldGetCmd>},
                                              {TIXFIELD_HZ, &TixMake<TixFieldHzCmd>},
                                              {TIXFIELD_EXPORT, &TixMake<TixFieldExportCmd>}});
}

}  // namespace tixfield
}  // namespace tix
