/*
 * Asks the daemons once and prints the answer: the list of event names, an export to a file, the
 * details of one event, or its data type. The commands share one course: parse the words into
 * opts_ and paras_, check them, clear the stop flag and install the signal handler with
 * RunSignals, set up a TixEvent, query and print. Info and show share ParseNameAndFilter, which
 * leaves the filter in filter_ for their later queries. EventStopFlag is looked at between the
 * steps, and a stop seen there ends the command with 0.
 */
#include "tix/shell/tixevent/tix_event_query_cmds.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <utility>

#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/tools/event/tix_event.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixevent {

namespace {

const char* const kBusy = kBusyMessage;

std::size_t ValueCount(const std::vector<TixCmdPara>& paras) {
    std::size_t count = 0;
    for (const auto& para : paras) {
        count += para.values.size();
    }
    return count;
}

// Points into paras and is good only as long as that is unchanged. Null when there is no value, so
// the callers make sure that ValueCount is 1 before they dereference it.
const ara::core::String* FirstValue(const std::vector<TixCmdPara>& paras) {
    for (const auto& para : paras) {
        if (!para.values.empty()) {
            return &para.values.front();
        }
    }
    return nullptr;
}

// The stop flag, cleared for this run; SIGINT/SIGTERM set it while the scope lives.
class RunSignals {
  public:
    // The comma operator fixes the order: the flag is cleared first, then constructing scope_
    // installs the handler. Reversed, a signal arriving in between would be lost. The object has
    // to be a named local, since a temporary would end the scope at once.
    RunSignals() : scope_((EventStopFlag().store(false), SetEventStopFlag)) {}

  private:
    TixStopSignalScope scope_;
};

}  // namespace

// ---------------------------------------------------------------- list

TixEventListCmd::TixEventListCmd()
    : opts_{{HELP, false, "h", "help", ""},
            {PUBLISHER, false, "p", "publisher", ""},
            {SUBSCRIBER, false, "s", "subscriber", ""},
            {ALL, false, "a", "all", ""},
            {COMMUNICABLE, true, "c", "communicable", ""}},
      paras_{{1, {}}} {}

// args also holds the words before the options, so a size of two is a bare list command: it shows
// the publishers without a namespace and without any parsing.
std::int32_t TixEventListCmd::ExecuteCommand(const std::vector<String>& args) {
    if (args.size() < 2) {
        PrintHelpInfo();
        return -1;
    }
    if (args.size() == 2) {
        filterType_ = EventFilter::Type::PUBLISHER;
        return PrintEventList("");
    }
    const std::int32_t parsed = TixParseOrHelp(*this, args, opts_, paras_, [this] { PrintHelpInfo(); });
    return parsed != 0 ? parsed : ExecuteCmd();
}

// Returns 0 to go on, -1 for refused options and -2 when help was printed; ExecuteCmd turns the -2
// into success. It also writes filterType_ and communicableType_, which the query reads later.
std::int32_t TixEventListCmd::ParseCmd() {
    std::int32_t roles = 0;
    if (TixFlagGiven(opts_, HELP)) {
        PrintHelpInfo();
        return -2;
    }
    for (const auto& opt : opts_) {
        switch (opt.optId) {
            case PUBLISHER:
            case SUBSCRIBER:
            case ALL:
                if (!opt.value.empty()) {
                    filterType_ = opt.optId == PUBLISHER    ? EventFilter::Type::PUBLISHER
                                  : opt.optId == SUBSCRIBER ? EventFilter::Type::SUBSCRIBER
                                                            : EventFilter::Type::ALL;
                    // -p with -s gives 2 and is refused below. With none of the three given,
                    // filterType_ keeps its present value.
                    ++roles;
                }
                break;
            case COMMUNICABLE:
                if (CheckCommunicationType(opt.value) != 0) {
                    return -1;
                }
                break;
            default:
                break;
        }
    }
    if (roles >= 2) {
        TixPrintLine("[ERROR]: You may only specify one of -p, -s, -a.");
        PrintHelpInfo();
        return -1;
    }
    // 0 means that -c was not given. The test stands after the loop, as only then both options are
    // known, in whatever order they came.
    if (communicableType_ != 0U && filterType_ != EventFilter::Type::PUBLISHER) {
        TixPrintLine("[ERROR]: -s or -a cannot be specified with -c.");
        PrintHelpInfo();
        return -1;
    }
    return 0;
}

// An absent option arrives as an empty value and leaves communicableType_ alone. Case is ignored:
// Cross becomes cross and gives 3.
std::int32_t TixEventListCmd::CheckCommunicationType(const String& value) {
    if (value.empty()) {
        return 0;
    }
    std::string lower = value;
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, and a plain char can be negative for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // QueryEventList casts these numbers to EventFilter::CommunicableType, so they must match that
    // enum. 0 stays free for an option not given.
    static const std::map<std::string, std::uint8_t> kTypes{
        {"local", 1U}, {"network", 2U}, {"cross", 3U}, {"all", 4U}};
    const auto found = kTypes.find(lower);
    if (found == kTypes.end()) {
        TixPrintLine("[ERROR]: Communicable type must be local, network, cross, or all!");
        return -1;
    }
    communicableType_ = found->second;
    return 0;
}

std::int32_t TixEventListCmd::CheckEventNamespace(const String& ns) const {
    return TixCheckNamespace(ns);
}

std::int32_t TixEventListCmd::ExecuteCmd() {
    const std::int32_t parsed = ParseCmd();
    if (parsed == -2) {
        return 0;
    }
    if (parsed != 0) {
        return -1;
    }
    const std::size_t count = ValueCount(paras_);
    if (count >= 2) {
        TixPrintLine("[ERROR]: You may only specify one event namespace.");
        PrintHelpInfo();
        return -1;
    }
    String ns;
    if (count == 1) {
        ns = *FirstValue(paras_);
        if (CheckEventNamespace(ns) != 0) {
            PrintHelpInfo();
            return -1;
        }
    }
    return PrintEventList(ns);
}

std::int32_t TixEventListCmd::Init(TixEvent& event) {
    return event.Init();
}

std::int32_t TixEventListCmd::QueryEventList(TixEvent& event, const String& ns, EventFilter::Type role,
                                             std::vector<TixEventInfo>& out) {
    auto filter = std::make_shared<EventFilter>();
    filter->type = role;
    filter->communicableType = static_cast<EventFilter::CommunicableType>(communicableType_);
    // Names are all that PrintEventList prints. Code that reads other fields needs a filter
    // without this, such as the one IsEventNameLegal builds.
    filter->namesOnly = true;
    if (!ns.empty()) {
        return event.QueryAllWithNamespace(ns, out, filter);
    }
    return event.QueryAll(out, filter);
}

std::int32_t TixEventListCmd::PrintEventList(const String& ns) {
    const RunSignals signals;
    TixEvent event;
    if (Init(event) != 0) {
        TixPrintNoDaemon();
        return -1;
    }
    if (EventStopFlag().load()) {
        return 0;
    }
    std::vector<TixEventInfo> list;
    const std::int32_t queried = QueryEventList(event, ns, filterType_, list);
    // Has to come before the test for an empty list, since otherwise missing answers could be
    // shown as None.
    if (TixPrintUnanswered(queried, !list.empty())) {
        return -1;
    }
    if (list.empty()) {
        TixPrintLine("Published events:None");
        return 0;
    }
    // One line per name in byte order, with its count when it occurs more
    // than once; the names kept in one buffer, all lines written at once.
    std::string all;
    // Offsets instead of views, since the string all can move its buffer while it grows. The views
    // are taken only after the last append, and the string must not change from then on.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(list.size());
    for (const auto& info : list) {
        const std::size_t start = all.size();
        info.AppendEventName(all);
        spans.emplace_back(start, all.size() - start);
    }
    list.clear();
    std::vector<std::string_view> names;
    names.reserve(spans.size());
    for (const auto& span : spans) {
        names.emplace_back(all.data() + span.first, span.second);
    }
    TixSortBytewise(names);
    std::string text = "Published events:\n";
    text.reserve(text.size() + all.size() + names.size());
    // Equal names are neighbours after the sort, so one walk counts them. For a, b, b: i is 0 and
    // same 1, giving a alone; then i is 1 and same 3, giving b with the count 2. Setting i to same
    // skips the whole group.
    for (std::size_t i = 0; i < names.size();) {
        std::size_t same = i + 1;
        while (same < names.size() && names[same] == names[i]) {
            ++same;
        }
        text += names[i];
        if (same - i > 1) {
            text += "    | " + std::to_string(same - i);
        }
        text += '\n';
        i = same;
    }
    TixPrintBlock(text);
    return 0;
}

void TixEventListCmd::PrintHelpInfo() const {
    TixPrintLine("Usage: tixevent list [options] [namespace]");
    TixPrintLine("");
    TixPrintLine("Options:");
    TixPrintLine("  -h, --help            show this help message and exit");
    TixPrintLine("  -p, --publisher       list online publishers");
    TixPrintLine("  -s, --subscriber      list online subscribers");
    TixPrintLine("  -a, --all             list all");
    TixPrintLine("  -c TYPE, --communicable=TYPE");
    TixPrintLine("                        use communicable type:");
    TixPrintLine("                        local, network, cross or all");
    TixPrintLine("");
}

// ---------------------------------------------------------------- export

TixEventExportCmd::TixEventExportCmd()
    : opts_{{HELP, false, "h", "help", ""}, {PATH, true, "p", "path", ""}}, paras_{{1, {}}} {}

std::int32_t TixEventExportCmd::ExecuteCommand(const std::vector<String>& args) {
    std::int32_t result = 0;
    if (!TixHasWords(
            args, "[ERROR]: You must specify a file name.", 0, [this] { PrintHelpInfo(); }, result)) {
        return result;
    }
    const std::int32_t parsed = TixParseOrHelp(*this, args, opts_, paras_, [this] { PrintHelpInfo(); });
    return parsed != 0 ? parsed : ExecuteCmd();
}

// The options are read before the file names are counted, so -h works without one. Without -p,
// directory stays empty and is passed on like that.
std::int32_t TixEventExportCmd::ExecuteCmd() {
    String directory;
    for (const auto& opt : opts_) {
        if (opt.optId == PATH) {
            directory = opt.value;
        } else if (opt.optId == HELP && opt.value == kFlagGiven) {
            PrintHelpInfo();
            return 0;
        }
    }
    if (ValueCount(paras_) != 1) {
        TixPrintLine("[ERROR]: You may only specify one file name.");
        return -1;
    }
    return ExportEventInfo(*FirstValue(paras_), directory) != 0 ? -1 : 0;
}

std::int32_t TixEventExportCmd::ExportEventInfo(const String& fileName, const String& directory) const {
    const RunSignals signals;
    TixEvent event;
    if (EventStopFlag().load()) {
        return 0;
    }
    const std::int32_t code = Export(event, fileName, directory);
    if (code != 0) {
        TixPrintLine("[ERROR]: " + tix::TixCommon::GetErrMsg(code));
        return -1;
    }
    TixPrintLine("[INFO]: Exported to " + fileName + " success");
    return 0;
}

std::int32_t TixEventExportCmd::Export(TixEvent& event, const String& fileName, const String& directory) {
    // A failed Init becomes a code like those of the export itself, so that ExportEventInfo can
    // turn both into text through GetErrMsg.
    if (event.Init() != 0) {
        return -9;
    }
    return event.Export(fileName, directory);
}

void TixEventExportCmd::PrintHelpInfo() const {
    TixPrintLine("Usage: tixevent export fileName -p path");
    TixPrintLine("");
    TixPrintLine("Options:");
    TixPrintLine("  -h, --help            show this help message and exit");
    TixPrintLine("  -p PATH, --path=PATH  specify the absolute path to save the exported file");
    TixPrintLine("");
}

// ---------------------------------------------------------------- info / show

TixEventFilterCmd::TixEventFilterCmd()
    : opts_{TixWithFilterOptions({{HELP, false, "h", "help", ""}}, UUID, DOMAIN_ID, IP)}, paras_{{1, {}}} {}

void TixEventFilterCmd::PrintFilterHelp(const char* usage, const std::string& helpLine, std::size_t column) {
    TixPrintLine(usage);
    TixPrintLine("");
    TixPrintLine("Options:");
    TixPrintLine(helpLine);
    TixPrintFilterOptionLines(column);
}

// Returns 0 when name and filter_ are ready, 1 after printing help, which the callers turn into 0,
// and otherwise a result to return as it is. noArgsResult lets each command choose its result for
// a call without words: info passes 0, show passes -1.
std::int32_t TixEventFilterCmd::ParseNameAndFilter(const std::vector<String>& args,
                                                   const char* missingMessage, std::int32_t noArgsResult,
                                                   String& name) {
    std::int32_t result = 0;
    if (!TixHasWords(
            args, missingMessage, noArgsResult, [this] { PrintHelpInfo(); }, result)) {
        return result;
    }
    const std::int32_t parsed = TixParseOrHelp(*this, args, opts_, paras_, [this] { PrintHelpInfo(); });
    if (parsed != 0) {
        return parsed;
    }
    String uuid;
    String ip;
    std::uint16_t domainId = 1000;
    bool ok = true;
    if (TixFlagGiven(opts_, HELP)) {
        PrintHelpInfo();
        return 1;
    }
    for (const auto& opt : opts_) {
        // Options not given are skipped, so uuid and ip stay empty and domainId stays 1000 in the
        // filter. Testing ok after each option stops at the first refused value; a later good one
        // cannot cover it up.
        if (opt.value.empty()) {
            continue;
        }
        if (opt.optId == UUID) {
            ok = TixShellCommon::ExtractUuid(opt.value, uuid);
        } else if (opt.optId == DOMAIN_ID) {
            ok = TixShellCommon::ExtractDomainId(opt.value, domainId);
        } else if (opt.optId == IP) {
            ok = TixShellCommon::ExtractNetworkIP(opt.value, ip);
        }
        if (!ok) {
            PrintHelpInfo();
            return -1;
        }
    }
    filter_ = CommonFilter(uuid, ip, domainId);
    if (ValueCount(paras_) != 1) {
        TixPrintLine("[ERROR]: You may only specify one event name.");
        PrintHelpInfo();
        return -1;
    }
    name = *FirstValue(paras_);
    return 0;
}

std::int32_t TixEventInfoCmd::ExecuteCommand(const std::vector<String>& args) {
    String name;
    const std::int32_t r = ParseNameAndFilter(args, "[ERROR]: You must specify an event name.", 0, name);
    if (r != 0) {
        return r == 1 ? 0 : r;
    }
    if (!TixShellCommon::CheckNameFormat(name, "Event")) {
        PrintHelpInfo();
        return -1;
    }
    return QueryAndPrintEventInfo(name);
}

std::int32_t TixEventInfoCmd::QueryEventInfo(TixEvent& event, const String& name,
                                             std::vector<TixEventInfo>& out) const {
    return event.Query(name, out, std::make_unique<CommonFilter>(filter_));
}

std::int32_t TixEventInfoCmd::QueryAndPrintEventInfo(const String& name) {
    const RunSignals signals;
    TixEvent event;
    std::vector<TixEventInfo> list;
    if (event.Init() != 0) {
        TixPrintNoDaemon();
        return -1;
    }
    if (EventStopFlag().load()) {
        return 0;
    }
    // A failed query is not an error by itself: records that did arrive are still printed. The
    // failure only matters for the message when the list is empty.
    const bool unanswered = QueryEventInfo(event, name, list) != 0;
    if (list.empty()) {
        TixPrintNotFound(unanswered, "[ERROR]: Unknown event " + name);
        return -1;
    }
    PrintEventInfo(list);
    return 0;
}

void TixEventInfoCmd::PrintEventInfo(const std::vector<TixEventInfo>& list) {
    TixPrintRecords(list, [](const TixEventInfo& info) {
        TixPrintLine("Event type:" + info.eventName);
        TixPrintLine("  uuid              :" + info.uuid);
        TixPrintLine("  networkBinding    :" + info.networkBinding);
        TixPrintLine("  ip                :" + info.ip);
        if (info.networkBinding == "DDS") {
            TixPrintLine("  domainId          :" + info.domainId);
            if (!info.udpMulticast.empty()) {
                TixPrintLine("  udpMulticast      :" + info.udpMulticast);
            }
            // The multicast flag alone is not enough: the plugin text has to contain FSHM as well,
            // otherwise both lines are left out.
            if (info.transportPlugin.find("FSHM") != std::string::npos && info.isFSHMMulticast) {
                TixPrintLine("  isFSHMMulticast   :true");
                TixPrintLine("  fshmMulticast     :" + info.fshmMulticast);
            }
            // Printed only when there is exactly one group and it differs from the address named
            // here; with several groups there is no line.
            if (info.discoveryMulticast.size() == 1 && info.discoveryMulticast.front() != "239.255.0.1") {
                TixPrintLine("  discoveryMulticast:" + info.discoveryMulticast.front());
            }
        }
        TixPrintLine("  transportPlugin   :" + info.transportPlugin);
        TixPrintItem("Publishers:", "None", info.publisher);
        TixPrintItems("Subscribers:", "None", info.subscribers);
    });
}

void TixEventInfoCmd::PrintHelpInfo() const {
    PrintFilterHelp("Usage: tixevent info [event name]",
                    TixPadRight("  -h, --help", 18) + "show this help message and exit", 18);
}

std::int32_t TixEventShowCmd::ExecuteCommand(const std::vector<String>& args) {
    String name;
    const std::int32_t r =
        ParseNameAndFilter(args, "[ERROR]: You must specify at least one event name.", -1, name);
    if (r != 0) {
        return r == 1 ? 0 : r;
    }
    return PrintEventShow(name, filter_);
}

std::int32_t TixEventShowCmd::PrintEventShow(const String& name, const CommonFilter& filter) {
    const RunSignals signals;
    // IsUniqueEventName compares with filter_, so the filter handed in has to be stored before
    // IsEventNameLegal runs.
    filter_ = filter;
    TixEvent event;
    if (event.Init() != 0) {
        TixPrintNoDaemon();
        return -1;
    }
    // Has to stand before the stop check: after a stop this call returns true, and the check below
    // then ends the command with 0 instead of an error.
    if (!IsEventNameLegal(name)) {
        return -1;
    }
    if (EventStopFlag().load()) {
        return 0;
    }
    ShowReturnValue result;
    const bool unanswered =
        event.QueryEventShowInfo(name, result, std::make_unique<CommonFilter>(filter)) != 0;
    // Three cases: a type that arrived is printed even if the query reported a failure; no type
    // after a failed query is told as busy, with -1; no type after a good query is a plain fact,
    // told as a warning, with 0.
    if (unanswered && result.dataTypeKind_.empty()) {
        TixPrintLine(kBusy);  // no daemon told the type
        return -1;
    }
    if (result.dataTypeKind_.empty()) {
        TixPrintLine("[WARNING]: " + name + " datatype is none.");
        return 0;
    }
    TixShellCommon::PrintDataTypeDetail(result.dataTypeName_, result.dataTypeKind_, false);
    return 0;
}

// Collects the records of all roles through a TixEvent of its own and lets IsUniqueEventName judge
// them. True can also mean that a stop came in, so the caller has to look at the flag itself.
bool TixEventShowCmd::IsEventNameLegal(const String& name) {
    TixEvent event;
    TixEventListCmd list;
    (void)list.Init(event);
    if (EventStopFlag().load()) {
        return true;
    }
    std::vector<TixEventInfo> all;
    // Whole records, not the names that the list command asks for: the
    // filter reads their uuid, binding, domain and ip.
    auto filter = std::make_shared<EventFilter>();
    filter->type = EventFilter::Type::ALL;
    // A list that is not every daemon's can still hold the event.
    const bool unanswered = event.QueryAll(all, filter) != 0;
    return IsUniqueEventName(name, all, unanswered);
}

// A record matches when its name is equal and it passes filter_, so uuid, domain or ip can narrow
// down a name that occurs in several records. unanswered goes along so that a miss in an
// incomplete list can be told from an unknown name.
bool TixEventShowCmd::IsUniqueEventName(const String& name, const std::vector<TixEventInfo>& list,
                                        bool unanswered) const {
    return TixOneMatch(
        list, "[ERROR]: Unknown event: " + name,
        [this, &name](const TixEventInfo& info) {
            return info.GetEventName() == name &&
                   TixFilterPasses(filter_, info.uuid, info.networkBinding, info.domainId, info.ip);
        },
        unanswered);
}

void TixEventShowCmd::PrintHelpInfo() const {
    PrintFilterHelp("Usage: tixevent show [event name]", "  -h, --help  show this help message and exit", 22);
}

}  // namespace tixevent
}  // namespace tix
