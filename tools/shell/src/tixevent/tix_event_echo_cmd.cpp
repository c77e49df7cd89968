/*
 * Subscribes to one event and prints each of its samples until a stop signal, a fatal failure or a
 * lost output ends it. ExecuteCommand parses the words into a Param, checks it, copies it into
 * EchoOptions and calls Execute, which subscribes and then waits. Samples arrive on receive
 * threads in OnEchoCallbackTriggered, which prints data at once but leaves failures in
 * failureCode_ and failureType_, under failureMutex_, for the waiting thread to report. The
 * process-wide stop flag ends the wait; it is cleared before the signal handlers are set up.
 */
#include <chrono>
#include <iostream>
#include <regex>

#include "tix/base/standard_output.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_result_lines.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/shell/tixevent/tix_event_live_cmds.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixevent {

namespace {

// Samples arrive on several receive threads: each one (which may span lines)
// goes out in one piece.
void PrintSampleText(const std::string& text) {
    static std::mutex printMutex;
    const std::lock_guard<std::mutex> lock(printMutex);
    // Written by length, so a zero byte inside the text doesn't cut it short. The flush shows each
    // sample at once, even when the output is a pipe.
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.put('\n');
    std::cout.flush();
}

// The longest time before the stop flag is looked at again. The signal handler only sets the flag
// and doesn't notify the condition, so this bounds how long a stop goes unnoticed.
constexpr std::chrono::milliseconds kWaitPass{250};

// The values a line of Echo's results names, in the order Execute gives them.
constexpr std::int8_t kEventName = 0;
// These numbers are positions in the value list that Execute passes to ResultLineText; changing
// the order there without changing them would put the wrong value into a message.
constexpr std::int8_t kDdsNet = 1;
constexpr std::int8_t kSomeipNet = 2;
constexpr std::int8_t kUuid = 3;
constexpr std::int8_t kDomainId = 4;
constexpr std::int8_t kIp = 5;

// Holds failures only. Execute takes a code without a row here as a started subscription, so a new
// failure code needs a row or it will be treated as success.
constexpr ResultLine kEchoResultLines[] = {
    {echoresult::kInvalidEventName, "[ERROR]: Event name '", kEventName, "' is invalid"},
    {echoresult::kInvalidDdsNetwork, "[ERROR]: DDS network '", kDdsNet, "' is invalid"},
    {echoresult::kInvalidSomeipNetwork, "[ERROR]: SOME/IP network '", kSomeipNet, "' is invalid"},
    {echoresult::kNoWardend, "[ERROR]: Failed to initialize connections, maybe wardend is not running",
     ResultLine::kNoValue, ""},
    {echoresult::kQueryFailed, "[ERROR]: Failed to query event info of '", kEventName, "' from wardend"},
    {echoresult::kSubscribeFailed, "[ERROR]: Failed to subscribe event '", kEventName, "'"},
    {echoresult::kRawDataEvent, "[ERROR]: Echo of raw data is not supported, and '", kEventName,
     "' is using raw data"},
    {echoresult::kInvalidUuid, "[ERROR]: Event uuid '", kUuid, "' is invalid"},
    {echoresult::kInvalidDomainId, "[ERROR]: Event domain id '", kDomainId, "' is invalid"},
    {echoresult::kInvalidIp, "[ERROR]: ip '", kIp, "' is invalid"},
    {echoresult::kUnanswered, kBusyMessage, ResultLine::kNoValue, ""},
};

// failureCode_ of a sample whose type query a daemon did not answer.
constexpr std::uint8_t kTypeUnanswered = 3U;

}  // namespace

// Fills the tables that ParseParam uses to carry parsed options into a Param. The actions are
// called only for values that are not empty, so fields of options not given keep their defaults.
TixEventEchoCmd::TixEventEchoCmd() {
    using O = TixEventEchoOpts;
    optionActions[O::HELP] = [](const TixCmdOpt& o, Param& p) { p.help = o.value == kFlagGiven; };
    optionActions[O::DDS_NETWORK] = [](const TixCmdOpt& o, Param& p) { p.ddsNet = o.value; };
    optionActions[O::SOMEIP_NETWORK] = [](const TixCmdOpt& o, Param& p) { p.someipNet = o.value; };
    optionActions[O::IP] = [](const TixCmdOpt& o, Param& p) { p.ip = o.value; };
    optionActions[O::UNTYPESET] = [](const TixCmdOpt& o, Param& p) { p.untypeset = o.value == kFlagGiven; };
    optionActions[O::NOARR] = [](const TixCmdOpt& o, Param& p) { p.noarr = o.value == kFlagGiven; };
    optionActions[O::DOMAIN_ID] = [](const TixCmdOpt& o, Param& p) { p.domainId = o.value; };
    optionActions[O::UUID] = [](const TixCmdOpt& o, Param& p) { p.uuid = o.value; };
    paramActions[TixEventEchoParas::EVENT_NAME] = [](const TixCmdPara& para, Param& p) {
        p.hasEventName = true;
        p.multipleEventNames = para.values.size() > 1;
        // Relies on ParseParam calling this only when values is not empty. With several names the
        // first is kept, but CheckParam refuses the command through multipleEventNames.
        p.eventName = para.values.front();
    };
}

std::int32_t TixEventEchoCmd::ExecuteCommand(const std::vector<String>& args) {
    // The leading number of each row is cast to TixEventEchoOpts in ParseParam, so it must equal
    // the enumerator's value. The rows themselves may stand in any order.
    std::vector<TixCmdOpt> opts{{1, false, "h", "help", ""},         {2, true, "", "dds-network", ""},
                                {3, true, "", "someip-network", ""}, {7, true, "", "ip", ""},
                                {4, false, "", "untypeset", ""},     {5, false, "", "noarr", ""},
                                {6, true, "", "domain-id", ""},      {8, true, "", "uuid", ""}};
    std::vector<TixCmdPara> paras{{1, {}}};
    const std::int32_t parsed = TixParseOrHelp(*this, args, opts, paras, [this] { PrintHelpInfo(); });
    if (parsed != 0) {
        return parsed;
    }
    const Param param = ParseParam(opts, paras);
    // Runs before the help is shown, so more than one event name is refused even together with -h.
    if (!CheckParam(param)) {
        return -2;
    }
    if (param.help) {
        PrintHelpInfo();
        return 0;
    }
    EchoOptions options;
    String eventName;
    if (GetEchoOptions(param, options, eventName) != 0) {
        return -1;
    }
    return Execute(param, options, eventName);
}

TixEventEchoCmd::Param TixEventEchoCmd::ParseParam(const std::vector<TixCmdOpt>& opts,
                                                   const std::vector<TixCmdPara>& paras) const {
    Param param;
    for (const auto& opt : opts) {
        const auto action = optionActions.find(static_cast<TixEventEchoOpts>(opt.optId));
        if (!opt.value.empty() && action != optionActions.end()) {
            action->second(opt, param);
        }
    }
    for (const auto& para : paras) {
        const auto action = paramActions.find(static_cast<TixEventEchoParas>(para.paraId));
        if (!para.values.empty() && action != paramActions.end()) {
            action->second(para, param);
        }
    }
    return param;
}

bool TixEventEchoCmd::CheckParam(const Param& param) const {
    if (param.multipleEventNames) {
        TixPrintLine("[ERROR]: You may only specify one event name.");
        PrintHelpInfo();
        return false;
    }
    // A request for help needs no event name, so the remaining checks are skipped.
    if (param.help) {
        return true;
    }
    if (!param.hasEventName) {
        TixPrintLine("[ERROR]: Requires event name");
        PrintHelpInfo();
        return false;
    }
    if (param.eventName.empty()) {
        TixPrintLine("[ERROR]: Event name cannot be empty");
        PrintHelpInfo();
        return false;
    }
    // Checks only that the domain id consists of digits; its conversion to a number, which can
    // fail as well, is left to ExtractDomainId in GetEchoOptions. The pattern is static, so it is
    // compiled once.
    static const std::regex kDigits("[0-9]*");
    if (!param.domainId.empty() && !std::regex_match(param.domainId, kDigits)) {
        TixPrintLine("[ERROR]: DDS domain id '" + param.domainId + "' format error");
        return false;
    }
    return true;
}

std::int32_t TixEventEchoCmd::GetEchoOptions(const Param& param, EchoOptions& options,
                                             String& eventName) const {
    eventName = param.eventName;
    options.ddsNetwork_ = param.ddsNet;
    options.someipNetwork_ = param.someipNet;
    options.networkIP_ = param.ip;
    options.untypeset_ = param.untypeset;
    options.noarr_ = param.noarr;
    if (!TixShellCommon::ExtractDomainId(param.domainId, options.domainId_)) {
        return -1;
    }
    options.uuid_ = param.uuid;
    return 0;
}

// Returns -1 when the node can't be set up, the subscription fails or a sample could not be shown,
// and 0 otherwise. The call lasts as long as the echo does.
std::int32_t TixEventEchoCmd::Execute(const Param& param, const EchoOptions& options,
                                      const String& eventName) {
    if (tix::TixCommon::InitializeNode("UndefinedNodeName", "/tixevent/echo") == -1) {
        TixPrintNodeInitFailed();
        return -1;
    }
    // Clears a stop left by an earlier command in this process, which would end this echo at once.
    // It comes before the handlers are installed so that a new signal isn't wiped out.
    EventStopFlag().store(false);
    std::int32_t result = 0;
    {
        // Handlers are in place before the first sample, and until the
        // subscription has ended.
        const TixStopSignalScope signals(SetEventStopFlag);
        TixEventEcho echo;
        const TixEventEcho::SampleCallback callback = [this](SampleInfo&& sample) {
            OnEchoCallbackTriggered(std::move(sample));
        };
        // Only the low eight bits of the result are compared with the codes of the table.
        const auto code = static_cast<std::uint8_t>(echo.Echo(eventName, options, callback) & 0xFFU);
        const ResultLine* row = FindResultLine(kEchoResultLines, code);
        if (row != nullptr) {
            const std::string line = ResultLineText(
                *row, {eventName, param.ddsNet, param.someipNet, param.uuid, param.domainId, param.ip});
            if (code == echoresult::kNoWardend) {
                TixPrintNoDaemon(line);
            } else {
                TixPrintLine(line);
            }
        }
        result = row != nullptr ? -1 : 0;
        // After a failed start the wait returns true at once, so result keeps the -1 set above.
        if (!WaitForStopEcho(result, eventName)) {
            result = -1;
        }
        // The wait of a started echo ends only with the flag set, so Stop is then called. After a
        // failed start with no signal it is not.
        if (EventStopFlag().load()) {
            echo.Stop(eventName);
        }
    }
    return result;
}

// Waits in passes of at most 250 ms and prints the failures left by the receive threads. Once one
// sample could not be shown, the return value stays false, even if later samples print well.
bool TixEventEchoCmd::WaitForStopEcho(std::int32_t startResult, const String& eventName) {
    if (startResult != 0 || EventStopFlag().load()) {
        return true;
    }
    // Ends at the stop flag, which it also sets where nothing more can be
    // shown; false when a sample could not be shown.
    bool shown = true;
    for (;;) {
        std::unique_lock<std::mutex> lock(failureMutex_);
        (void)failureCond_.wait_for(lock, kWaitPass, [this] {
            return failureCode_ != 0U || EventStopFlag().load() || tix::base::OutputLost();
        });
        // A failure to decode is reported and the echo goes on, as the next sample may succeed.
        // Printing happens with failureMutex_ held; the callback prints without holding it, so the
        // two locks are never taken in opposite orders.
        if (failureCode_ == 1U) {
            PrintSampleText("[ERROR]: Failed to deserialize event '" + eventName + "'");
            shown = false;
        } else if (failureCode_ == 2U) {
            PrintSampleText("[ERROR]: Can not get any type definition of type '" + failureType_ + "'");
            shown = false;
            // No sample of a type without a definition is decoded: the echo ends.
            SetEventStopFlag();
        } else if (failureCode_ == kTypeUnanswered) {
            // No daemon told the type: nothing can be shown until one does.
            PrintSampleText(kBusyMessage);
            shown = false;
            SetEventStopFlag();
        }
        // Reset under the lock so that one failure isn't printed again on the next pass. There is
        // room for a single failure: a later one replaces an earlier one not yet printed.
        failureCode_ = 0U;
        lock.unlock();
        if (tix::base::OutputLost()) {
            // No line printed from now on is seen: the echo ends (the program
            // says why as it ends).
            SetEventStopFlag();
        }
        if (EventStopFlag().load()) {
            return shown;
        }
    }
}

// Runs on a receive thread. A check error is printed ahead of the data and doesn't hold the data
// back; a sample without data prints nothing more here and is passed to the waiting thread
// instead.
void TixEventEchoCmd::OnEchoCallbackTriggered(SampleInfo&& sample) {
    if (!sample.e2eResult_.empty()) {
        PrintSampleText("E2E check error <" + sample.e2eResult_ + ">");
    }
    {
        const std::lock_guard<std::mutex> lock(failureMutex_);
        if (sample.isDataEmpty_) {
            // An unanswered type query takes precedence over the sample's own code, since
            // WaitForStopEcho has a separate message for it.
            failureCode_ = sample.typeUnanswered_ ? kTypeUnanswered : sample.retCode_;
            failureType_ = sample.retInfo_;
            failureCond_.notify_all();
        }
    }
    if (sample.isDataEmpty_) {
        return;
    }
    PrintSampleText(sample.data_);
    // Taking the lock before notifying means the waiting thread is either asleep or yet to test
    // its condition, so the wake-up isn't lost between the two.
    if (tix::base::OutputLost()) {
        // The waiting thread ends the echo now, not at its next pass.
        const std::lock_guard<std::mutex> lock(failureMutex_);
        failureCond_.notify_all();
    }
}

void TixEventEchoCmd::PrintHelpInfo() const {
    TixPrintLine("Usage: tixevent echo <EVENT_NAME> [--dds-network] [--someip-network]");
    TixPrintLine("");
    TixPrintLine("Listen & show specific event data.");
    TixPrintLine("");
    TixPrintLine("Options:");
    static const std::pair<const char*, const char*> kLines[] = {
        {"-h, --help", "show this help message and exit"},
        {"--dds-network", "specify DDS network IP"},
        {"--someip-network", "specify SOME/IP network name"},
        {"--untypeset", "print the data in untypeset string"},
        {"--noarr", "exclude mbuf, arrays and vectors"},
        {"--uuid", "specify uuid"},
        {"--domain-id", "specify DDS domain id"},
        {"--ip", "specify IP for filter"},
    };
    // The option names are padded to 20 columns so that the descriptions line up; a longer name
    // would need a wider column.
    for (const auto& line : kLines) {
        TixPrintLine("  " + TixPadRight(line.first, 20) + line.second);
    }
}

}  // namespace tixevent
}  // namespace tix
