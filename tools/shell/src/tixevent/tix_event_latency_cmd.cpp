/*
 * Switches latency measurement of one event on or off, shows its state, or prints its delays pass
 * after pass until stopped. ExecuteCmd reduces the options to a single action and one
 * CommonFilter, then calls the matching method, which uses Init to put a fresh TixEventLatency
 * into the process owner and then queries it. The repeated query shares EventStopFlag with the
 * signal handler: the flag is cleared before the handler is installed, and both the loop and its
 * sleep look at it through ResultsEnd.
 */
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "tix/base/standard_output.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/shell/tixevent/tix_event_live_cmds.h"

namespace tix {
namespace tixevent {

namespace {

// The result passes end at a stop, and once a write to the output failed:
// nothing printed from then on is seen.
bool ResultsEnd() {
    return EventStopFlag().load() || tix::base::OutputLost();
}

// The sleep between two result passes, in steps that notice their end.
void SleepWindow(std::uint32_t seconds) {
    // A fixed end on the steady clock: changes of the wall clock do not move it, and delays in the
    // 20 ms steps do not add up. A stop is noticed after about one step instead of at the end of a
    // window of up to 3600 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ResultsEnd() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ModeText(tix::wardend::LatencyMode mode) {
    return mode == tix::wardend::LatencyMode::LATENCY_ON ? "Enable" : "Disable";
}

// Nanoseconds to milliseconds with six decimals, so that single nanoseconds still show: 1500000
// gives 1.500000 and 1 gives 0.000001.
std::string Millis(std::uint64_t ns) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(ns) / 1000000.0);
    return buf;
}

// The line of an enable or disable answer: an unknown event, or no daemon's
// answer (false), the event + done, or nothing for the other results.
bool SwitchedLine(const std::string& event, std::int32_t result, const char* done) {
    // Both results make ExecuteCmd return -3. Codes other than these and kOk print nothing but
    // still count as success.
    if (result == latencyresult::kFailed || result == latencyresult::kUnanswered) {
        TixPrintNotFound(result == latencyresult::kUnanswered, "[ERROR]: Unknown event : " + event);
        return false;
    }
    if (result == latencyresult::kOk) {
        TixPrintLine(event + done);
    }
    return true;
}

}  // namespace

TixEventLatencyCmd::TixEventLatencyCmd()
    : opts_{{HELP, false, "h", "help", ""},    {WINDOW, true, "w", "window", ""},
            {START, false, "", "start", ""},   {STOP, false, "", "stop", ""},
            {STATUS, false, "", "status", ""}, {DOMAIN_ID, true, "", "domain-id", ""},
            {IP, true, "", "ip", ""},          {UUID, true, "", "uuid", ""}},
      paras_{{1, {}}} {}

std::int32_t TixEventLatencyCmd::ExecuteCommand(const std::vector<String>& args) {
    return RunEventNamesCmd(
        *this, args, opts_, paras_, [this] { return ExecuteCmd(); }, [this] { PrintHelpInfo(); });
}

std::int32_t TixEventLatencyCmd::ExecuteCmd() {
    String uuid;
    String ip;
    std::uint16_t domainId = 1000;
    String windowText;
    // actions counts which of -w, --start, --stop and --status were given, and action keeps the
    // last one found. With --start --stop the count is 2 and the command is refused, so action is
    // used only when it is unambiguous.
    std::int32_t actions = 0;
    std::int32_t action = 0;
    if (TixFlagGiven(opts_, HELP)) {
        PrintHelpInfo();
        return 0;
    }
    for (const auto& opt : opts_) {
        switch (opt.optId) {
            case WINDOW:
            case START:
            case STOP:
            case STATUS:
                if (!opt.value.empty()) {
                    ++actions;
                    windowText = opt.value;
                    action = opt.optId;
                }
                break;
            case DOMAIN_ID:
                if (!TixShellCommon::ExtractDomainId(opt.value, domainId)) {
                    return -1;
                }
                break;
            case IP:
                if (!TixShellCommon::ExtractNetworkIP(opt.value, ip)) {
                    return -1;
                }
                break;
            case UUID:
                if (!TixShellCommon::ExtractUuid(opt.value, uuid)) {
                    return -1;
                }
                break;
            default:
                break;
        }
    }
    if (actions >= 2) {
        TixPrintLine("[ERROR]: Multi-params input");
        return -1;
    }
    auto filter = std::make_unique<CommonFilter>(uuid, ip, domainId);
    const std::vector<String> events = EventNames(paras_);
    if (CheckEventName(events) != 0) {
        return -1;
    }
    if (events.size() != 1) {
        TixPrintLine("[ERROR]: You may only specify one event name.");
        return -1;
    }
    bool ok = true;
    switch (action) {
        case WINDOW:
            ok = LatencyQueryResult(events.front(), windowText, std::move(filter));
            break;
        case START:
            ok = LatencyEnable(events.front(), std::move(filter));
            break;
        case STOP:
            ok = LatencyDisEnable(events.front(), std::move(filter));
            break;
        case STATUS:
            ok = LatencyModeStatus(events.front(), std::move(filter));
            break;
        default:
            // Nothing to do is no run.
            TixPrintLine("[ERROR]: You must specify one of -w, --start, --stop or --status.");
            return -1;
    }
    // -3 stands for an action that failed, -1 above for refused words. A window text outside its
    // range gives -3, since it is checked only inside LatencyQueryResult.
    return ok ? 0 : -3;
}

// Has to succeed before the process owner is used, since this is what fills it. The new object is
// built first and swapped in, then reset destroys the old one, so the owner goes straight from one
// object to the next. Each call starts afresh.
bool TixEventLatencyCmd::Init() const {
    auto fresh = std::make_unique<TixEventLatency>();
    TixProcessOwner<TixEventLatency>().swap(fresh);
    fresh.reset();
    if (TixProcessOwner<TixEventLatency>()->Init() != latencyresult::kOk) {
        TixPrintNoDaemon();
        return false;
    }
    return true;
}

std::int32_t TixEventLatencyCmd::CheckEventName(const std::vector<String>& names) const {
    return CheckEventNames(names);
}

// An empty text is refused, as there is no default window here. Leading zeros pass, so 0060 gives
// 60.
bool TixEventLatencyCmd::ExtractWindow(const String& text, std::uint32_t& window) const {
    std::uint32_t n = 0;
    bool ok = !text.empty();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        // n is at most 3600 before this step, so it can reach 36009 at most and cannot overflow.
        // For 3601, n is 360 after three digits and then 3601, which ends the loop.
        n = n * 10U + static_cast<std::uint32_t>(c - '0');
        if (n > 3600U) {
            ok = false;
            break;
        }
    }
    if (!ok || n == 0U) {
        TixPrintLine("[ERROR]: Window size must be an integer [1 3600].");
        return false;
    }
    window = n;
    return true;
}

bool TixEventLatencyCmd::LatencyEnable(const String& event, std::unique_ptr<CommonFilter> filter) const {
    // The && keeps the order: after a failed Init the owner is not used, and Init has already
    // printed the reason.
    return Init() &&
           SwitchedLine(event,
                        TixProcessOwner<TixEventLatency>()->EnableLatencyMode(event, std::move(filter)),
                        " enter in latency mode");
}

bool TixEventLatencyCmd::LatencyDisEnable(const String& event, std::unique_ptr<CommonFilter> filter) const {
    return Init() &&
           SwitchedLine(event,
                        TixProcessOwner<TixEventLatency>()->DisableLatencyMode(event, std::move(filter)),
                        " exit latency mode");
}

bool TixEventLatencyCmd::LatencyModeStatus(const String& event, std::unique_ptr<CommonFilter> filter) const {
    if (!Init()) {
        return false;
    }
    EventLatencyStatus status;
    const std::int32_t result =
        TixProcessOwner<TixEventLatency>()->QueryLatencyStatus(event, status, std::move(filter));
    if (result != latencyresult::kOk) {
        TixPrintNotFound(result == latencyresult::kUnanswered,
                         "[ERROR]: Query latency failed, may " + event + " not exist");
        return false;
    }
    PrintLatencyStatus(status);
    return true;
}

bool TixEventLatencyCmd::LatencyQueryResult(const String& event, const String& windowText,
                                            std::unique_ptr<CommonFilter> filter) const {
    std::uint32_t window = 0;
    if (!ExtractWindow(windowText, window)) {
        return false;
    }
    // Cleared before the scope installs the handler. The other way round, a signal arriving
    // between the two would be wiped out and the loop would run on.
    EventStopFlag().store(false);
    const TixStopSignalScope signals(SetEventStopFlag);
    if (!Init()) {
        return false;
    }
    PrintCurrentTime();
    ResultMap results;
    while (!ResultsEnd()) {
        results.clear();
        // The query takes its filter over, so each pass gets a copy and the original stays for the
        // next one.
        auto pass = filter != nullptr ? std::make_unique<CommonFilter>(*filter) : nullptr;
        // The cast of window to 16 bits loses nothing, since ExtractWindow allows 3600 at most.
        const std::int32_t result = TixProcessOwner<TixEventLatency>()->QueryLatencyResult(
            event, static_cast<std::uint16_t>(window), results, std::move(pass));
        if (result != latencyresult::kOk) {
            TixPrintNotFound(result == latencyresult::kUnanswered, "[ERROR]: Query latency result failed");
            return false;
        }
        PrintLatencyResult(results, windowText);
        SleepWindow(window);
    }
    // A stop or a lost output is the regular end, so the command returns 0. Only a refused window,
    // a failed Init or a failed query gives false.
    return true;
}

void TixEventLatencyCmd::PrintLatencyStatus(const EventLatencyStatus& status) const {
    // 10 is the length of the heading subscriber, the longer of the two titles. One width serves
    // both tables, so that their columns line up.
    std::size_t width = std::max<std::size_t>(10, status.pubName_.size());
    for (const auto& sub : status.subModes_) {
        width = std::max(width, sub.first.size());
    }
    const std::string pubHeader = TixPadRight("publisher", width) + "  " + TixPadRight("LatencyStatus", 12);
    TixPrintLine(pubHeader);
    TixPrintLine(std::string(pubHeader.size(), '='));
    if (!status.pubName_.empty()) {
        TixPrintLine(TixPadRight(status.pubName_, width) + "  " + TixPadRight(ModeText(status.pubMode_), 12));
        TixPrintLine("");
    }
    const std::string subHeader = TixPadRight("subscriber", width) + "  " + TixPadRight("LatencyStatus", 12);
    TixPrintLine(subHeader);
    TixPrintLine(std::string(subHeader.size(), '='));
    for (const auto& sub : status.subModes_) {
        if (!sub.first.empty()) {
            TixPrintLine(TixPadRight(sub.first, width) + "  " + TixPadRight(ModeText(sub.second), 12));
        }
    }
}

// The window column shows the text as typed, not the parsed number, so 0060 stays 0060. With no
// results the heading is still printed, which shows that the pass took place.
void TixEventLatencyCmd::PrintLatencyResult(const ResultMap& results, const String& windowText) const {
    std::size_t width = 10;
    for (const auto& entry : results) {
        width = std::max(width, entry.first.size());
    }
    const std::string header = TixPadRight("subscriber", width) + "  " + TixPadRight("average(ms)", 15) +
                               TixPadRight("min(ms)", 15) + TixPadRight("max(ms)", 15) +
                               TixPadRight("window(s)", 15);
    TixPrintLine(header);
    TixPrintLine(std::string(header.size(), '='));
    for (const auto& entry : results) {
        TixPrintLine(TixPadRight(entry.first, width) + "  " + TixPadRight(Millis(entry.second.average), 15) +
                     TixPadRight(Millis(entry.second.min), 15) + TixPadRight(Millis(entry.second.max), 15) +
                     TixPadRight(windowText, 15));
    }
    TixPrintLine("");
}

void TixEventLatencyCmd::PrintCurrentTime() const {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // One reading serves both forms of the time, so the local time and the epoch seconds in
    // parentheses name the same instant with the same fraction.
    struct timeval now {};
    (void)gettimeofday(&now, nullptr);
    const std::time_t seconds = now.tv_sec;
    struct tm local {};
    (void)localtime_r(&seconds, &local);
    // The zeros matter: 1234 microseconds must become 001234, as .1234 would read as 123400.
    const std::string fraction = PaddingTime(static_cast<std::int64_t>(now.tv_usec), 6);
    // tm_mon counts from 0 and tm_year from 1900, hence the direct index and the added 1900. The %
    // 12 keeps the index inside kMonths.
    TixPrintLine("Current time: " + std::string(kMonths[local.tm_mon % 12]) + " " +
                 PaddingTime(local.tm_mday, 2) + " " + PaddingTime(local.tm_year + 1900, 4) + " " +
                 PaddingTime(local.tm_hour, 2) + ":" + PaddingTime(local.tm_min, 2) + ":" +
                 PaddingTime(local.tm_sec, 2) + "." + fraction + " (" +
                 std::to_string(static_cast<std::int64_t>(now.tv_sec)) + "." + fraction + ")");
}

// Fills up on the left: 7 at width 2 gives 07. Longer text is returned whole, not cut. The value
// should be zero or more, since the zeros would go in front of a minus sign too.
std::string TixEventLatencyCmd::PaddingTime(std::int64_t value, std::size_t width) const {
    std::string text = std::to_string(value);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

void TixEventLatencyCmd::PrintHelpInfo() const {
    const std::size_t column = 29;
    PrintLiveHelpHead("Usage: tixevent latency [options] event0", column);
    TixPrintLine(TixPadRight("  --start", column) + "enable event enter latency mode");
    TixPrintLine(TixPadRight("  --status", column + 1) + "query all event node latency mode status");
    TixPrintLine("  -w WINDOW_SIZE, --window=WINDOW_SIZE");
    TixPrintLine(std::string(column, ' ') + "window size, for calculating average delay");
    TixPrintLine(TixPadRight("  --stop", column) + "event quit latency mode");
    TixPrintFilterOptionLines(column);
}

}  // namespace tixevent
}  // namespace tix
