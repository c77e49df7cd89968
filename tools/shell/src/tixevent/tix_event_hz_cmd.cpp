/*
 * Measures how often the named events arrive and prints the figures as a table. ExecuteCommand
 * passes ExecuteCmd to RunEventNamesCmd as a callback; it fills the window and the HzOptions from
 * opts_, checks the names and calls PrintEventHZ. There the node is set up, a fresh TixEventHz
 * goes into the process owner, and its results come back through PrintEventHZCallback. ActiveHz is
 * the state shared with the stop signals: it has to be empty while the back-end is replaced and is
 * set just around the measurement.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tix/base/scope_guard.h"
#include "tix/base/standard_output.h"
#include "tix/shell/tix_result_lines.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/shell/tixevent/tix_event_live_cmds.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixevent {

namespace {

// The rate back-end of the process (its owner is TixProcessOwner); the
// handler reaches it through ActiveHz, cleared before an owner is replaced.
using ActiveHz = TixSignalTarget<TixEventHz, &TixEventHz::TixEventHzStop>;

// Fixed notation with six decimals, cut to 11 characters.
std::string Number(double value, const char* suffix) {
    // snprintf cuts what does not fit into buf, so a huge value is shortened rather than written
    // past the end. The suffix goes on before the cut and can be lost: 12.5 with s gives
    // 12.500000s, while 1234.5 with s gives 1234.500000 and no unit.
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%f", value);
    return (std::string(buf) + suffix).substr(0, 11);
}

std::string Field(const std::string& text) {
    return TixPadRight(text, 12);
}

}  // namespace

TixEventHZCmd::TixEventHZCmd()
    : opts_{TixWithFilterOptions({{HELP, false, "h", "help", ""},
                                  {WINDOW, true, "w", "window", ""},
                                  {DDS_NETWORK, true, "", "dds-network", ""},
                                  {SOMEIP_NETWORK, true, "", "someip-network", ""}},
                                 UUID, DOMAIN_ID, IP)},
      paras_{{1, {}}} {}

std::int32_t TixEventHZCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunEventNamesCmd(
        *this, args, opts_, paras_, [this] { return ExecuteCmd(); }, [this] { PrintHelpInfo(); });
}

std::int32_t TixEventHZCmd::ExecuteCmd() {
    if (TixFlagGiven(opts_, HELP)) {
        PrintHelpInfo();
        return 0;
    }
    std::uint32_t window = 0;
    HzOptions options;
    // The entries of opts_ are all visited, given or not. This is how a missing -w gets its
    // default: its empty value reaches ExtractWindow, which sets 50000, so window does not stay at
    // 0.
    for (const auto& opt : opts_) {
        if (!ParseCmd(window, options, opt)) {
            return -1;
        }
    }
    const std::vector<String> events = EventNames(paras_);
    if (events.empty()) {
        TixPrintLine("[ERROR]: Require at least one event parameter.");
        return -1;
    }
    if (CheckEventName(events) != 0) {
        return -1;
    }
    return PrintEventHZ(events, window, options);
}

// False means that a value was refused and ends the command. uuid_ and networkIP_ are written even
// then, which has no effect because ExecuteCmd drops the options at once.
bool TixEventHZCmd::ParseCmd(std::uint32_t& window, HzOptions& options, const TixCmdOpt& option) const {
    switch (option.optId) {
        case WINDOW:
            return ExtractWindow(option, window);
        case DDS_NETWORK:
            return ExtractDdsNet(option, options);
        case SOMEIP_NETWORK:
            return ExtractSomeipNet(option, options);
        case UUID: {
            String uuid;
            const bool ok = TixShellCommon::ExtractUuid(option.value, uuid);
            options.uuid_ = uuid;
            return ok;
        }
        case DOMAIN_ID:
            return TixShellCommon::ExtractDomainId(option.value, options.domainId_);
        case IP: {
            String ip;
            const bool ok = TixShellCommon::ExtractNetworkIP(option.value, ip);
            options.networkIP_ = ip;
            return ok;
        }
        default:
            return true;
    }
}

// Accepts decimal digits with a value from 1 to 1000000. Signs, blanks and fractions are refused,
// leading zeros are not, so 007 gives 7. On a refusal window is left as it was.
bool TixEventHZCmd::ExtractWindow(const TixCmdOpt& option, std::uint32_t& window) const {
    const char* const error = "[ERROR]: Window size must be an integer [1 1000000].";
    if (option.value.empty()) {
        window = 50000;
        return true;
    }
    std::uint64_t n = 0;
    for (const char c : option.value) {
        if (c < '0' || c > '9') {
            TixPrintLine(error);
            return false;
        }
        n = n * 10U + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps n small, so even a very long text cannot overflow it. For
        // 1234567, n is 123456 after six digits and 1234567 after the seventh, which is refused.
        if (n > 1000000U) {
            TixPrintLine(error);
            return false;
        }
    }
    if (n == 0U) {
        TixPrintLine(error);
        return false;
    }
    window = static_cast<std::uint32_t>(n);
    return true;
}

bool TixEventHZCmd::ExtractDdsNet(const TixCmdOpt& option, HzOptions& options) const {
    // The leading :: picks the free function of namespace tix; without it the name would find this
    // method, which hides the other.
    return ::tix::ExtractDdsNet(option.value, options.ddsNetwork_);
}

bool TixEventHZCmd::ExtractSomeipNet(const TixCmdOpt& option, HzOptions& options) const {
    return ::tix::ExtractSomeipNet(option.value, options.someipNetwork_);
}

std::int32_t TixEventHZCmd::CheckEventName(const std::vector<String>& names) const {
    return CheckEventNames(names);
}

std::int32_t TixEventHZCmd::PrintEventHZ(const std::vector<String>& events, std::uint32_t window,
                                         const HzOptions& options) {
    if (tix::TixCommon::InitializeNode("UndefinedNodeName", "/tixevent/hz") == -1) {
        TixPrintNodeInitFailed();
        return -3;
    }
    ActiveHz::Set(nullptr);
    TixProcessOwner<TixEventHz>() = std::make_unique<TixEventHz>();
    // A plain pointer without ownership: the object stays with the process owner, also after this
    // method returns, and the pointer is good until the owner is replaced.
    TixEventHz* hz = TixProcessOwner<TixEventHz>().get();
    (void)hz->Init(events, window, options, &TixEventHZCmd::PrintEventHZCallback);
    // A name no daemon knows is refused, as the other commands refuse it.
    std::vector<String> unknown;
    const std::int32_t found = hz->FindEvents(unknown);
    if (found == hzresult::kUnanswered) {
        // No daemon found at all says why; one that was only late does not.
        TixPrintNoDaemon();
        return -3;
    }
    if (found != hzresult::kOk) {
        for (const auto& name : unknown) {
            TixPrintLine("[ERROR]: Unknown event: " + name);
        }
        return -3;
    }
    const TixStopSignalScope signals(&ActiveHz::Stop);
    // Set once the signal scope exists and taken back before it ends, as signals is destroyed only
    // on return. A stop can therefore reach the back-end only between the two Set calls.
    ActiveHz::Set(hz);
    hz->TixEventHzStart();
    ActiveHz::Set(nullptr);
    return 0;
}

void TixEventHZCmd::PrintEventHZCallback(const HzList& list, TixeventHzType type) {
    // Once nothing printed is seen, the measurement ends.
    const tix::base::ScopeGuard endIfLost([] {
        // Runs when the callback is left, by the early return too, so it sees the outcome of the
        // lines just printed.
        if (tix::base::OutputLost()) {
            ActiveHz::Stop();
        }
    });
    static constexpr auto kCode = [](TixeventHzType t) { return static_cast<std::int64_t>(t); };
    static constexpr ResultLine kWarnings[] = {
        {kCode(TixeventHzType::DDS_SUB_FAILED),
         "[WARNING]: DDS event hz failed! Maybe DDS network IP is wrong or DP Adapter initialization failed!",
         ResultLine::kNoValue, ""},
        {kCode(TixeventHzType::SOMEIP_SUB_FAILED),
         "[WARNING]: SOME/IP event hz failed! Maybe SOME/IP network is wrong!", ResultLine::kNoValue, ""},
        {kCode(TixeventHzType::NO_SOMEIP_NETWORK),
         "[WARNING]: No SOME/IP network specified, so SOME/IP event frequency will not be calculated!",
         ResultLine::kNoValue, ""},
    };
    const ResultLine* warning = FindResultLine(kWarnings, kCode(type));
    if (warning != nullptr) {
        TixPrintLine(ResultLineText(*warning, {}));
        return;
    }
    std::size_t width = 5;
    bool rows = false;
    // Each event has one outcome, tested in this order: subscriber not created, event not
    // published, figures present, no new messages. Only the third goes into the table, and only
    // those names widen its first column; the others are told in lines before it.
    for (const auto& pair : list) {
        const EventHzInfo& info = pair.second;
        if (!info.isSubCreated_) {
            TixPrintLine("[WARNING]: Event: '" + pair.first + "' hz failed.[uuid=" + info.uuid_ + "]");
            TixPrintLine("");
        } else if (!info.isSubscribed_) {
            TixPrintLine("[WARNING]: Event: '" + pair.first + "' not published.[uuid=" + info.uuid_ + "]");
            TixPrintLine("");
        } else if (info.window_ != 0U) {
            rows = true;
            width = std::max(width, pair.first.size());
        } else {
            TixPrintLine("[INFO]: Event: '" + pair.first + "' no new messages.[uuid=" + info.uuid_ + "]");
            TixPrintLine("");
        }
    }
    if (rows) {
        PrintEventHZInfo(list, width);
    }
}

void TixEventHZCmd::PrintEventHZInfo(const HzList& list, std::size_t width) {
    // The caller already keeps the lower bound named in the message, as its width starts at 5, the
    // length of the heading. The upper limit caps the padding: the table is built in memory, and
    // one long name widens all its rows.
    if (width >= 5001) {
        TixPrintLine("[WARNING]: Event name length should not be less than \"event\", or greater than 5000.");
        return;
    }
    const std::string header = TixPadRight("event", width) + "  " + Field("uuid") + Field("rate") +
                               Field("min_delta") + Field("max_delta") + Field("std_dev") + Field("window");
    std::string out = header + "\n" + std::string(header.size(), '=') + "\n";
    for (const auto& pair : list) {
        const EventHzInfo& info = pair.second;
        // The rows are those the walk above counted.
        if (!info.isSubCreated_ || !info.isSubscribed_ || info.window_ == 0U) {
            continue;
        }
        out += TixPadRight(pair.first, width) + "  " + Field(info.uuid_) + Field(Number(info.rate_, "")) +
               Field(Number(info.minDelta_, "s")) + Field(Number(info.maxDelta_, "s")) +
               Field(Number(info.stdDev_, "s")) + Field(std::to_string(info.window_)) + "\n";
    }
    // One write per table, so that a reader sees whole tables.
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void TixEventHZCmd::PrintHelpInfo() const {
    // An option text longer than 29 columns, such as the 38 of the -w line, has its description on
    // the next line, indented to this column.
    const std::size_t column = 29;
    PrintLiveHelpHead("Usage: tixevent hz [options] event0[ event1 [...]]", column);
    TixPrintLine("  -w WINDOW_SIZE, --window=WINDOW_SIZE");
    TixPrintLine(std::string(column, ' ') + "window size, in # of messages, for calculating rate");
    TixPrintLine("  --someip-network=SOME/IP_NETWORK");
    TixPrintLine(std::string(column, ' ') + "specify SOME/IP network name");
    TixPrintLine("  --dds-network=DDS_NETWORK");
    TixPrintLine(std::string(column, ' ') + "specify DDS network IP");
    TixPrintFilterOptionLines(column);
}

}  // namespace tixevent
}  // namespace tix
