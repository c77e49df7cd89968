/*
 * Takes live event command lines apart and hands the choices to the echo, hz and latency
 * back-ends. Echo passes its choices along by value: ParseParam fills a Param, CheckParam judges
 * it, and GetEchoOptions derives what Execute needs. Hz and latency keep the parsed words in opts_
 * and paras_ instead, which must be filled before ExecuteCmd, as it takes no arguments.
 */
#ifndef TIX_SHELL_TIXEVENT_TIX_EVENT_LIVE_CMDS_H
#define TIX_SHELL_TIXEVENT_TIX_EVENT_LIVE_CMDS_H

// The subcommands that run until stopped: echo, hz and latency.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tix/common_filter.h"
#include "tix/shell/tixevent/tix_event_command.h"
#include "tix/tools/event/tix_event_echo.h"
#include "tix/tools/event/tix_event_hz.h"
#include "tix/tools/event/tix_event_latency.h"

namespace tix {
namespace tixevent {

// Option ids are private to a command: 5 is NOARR here, UUID for hz and STATUS for latency. These
// enumerators are scoped, so a plain integer id needs a cast before it can be looked up in
// optionActions.
enum class TixEventEchoOpts : std::int32_t {
    HELP = 1,
    DDS_NETWORK = 2,
    SOMEIP_NETWORK = 3,
    UNTYPESET = 4,
    NOARR = 5,
    DOMAIN_ID = 6,
    IP = 7,
    UUID = 8
};
enum class TixEventEchoParas : std::int32_t { EVENT_NAME = 1 };

class TixEventEchoCmd : public TixEventCommand {
  public:
    struct Param {
        bool help{false};
        bool untypeset{false};
        bool noarr{false};
        // ParseParam has no failure result, so a missing or repeated event name is recorded in
        // these two flags for a later check to refuse.
        bool hasEventName{false};
        bool multipleEventNames{false};
        String eventName;
        String ddsNet;
        String someipNet;
        String ip;
        String uuid;
        String domainId;
    };

    TixEventEchoCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;

    Param ParseParam(const std::vector<TixCmdOpt>& opts, const std::vector<TixCmdPara>& paras) const;
    bool CheckParam(const Param& param) const;
    std::int32_t GetEchoOptions(const Param& param, EchoOptions& options, String& eventName) const;
    std::int32_t Execute(const Param& param, const EchoOptions& options, const String& eventName);
    // Notifying a condition variable is not async-signal-safe, so a wait on failureCond_ cannot
    // count on the stop signal's handler to wake it.
    bool WaitForStopEcho(std::int32_t startResult, const String& eventName);
    void OnEchoCallbackTriggered(SampleInfo&& sample);

  private:
    std::map<TixEventEchoOpts, std::function<void(const TixCmdOpt&, Param&)>> optionActions;
    std::map<TixEventEchoParas, std::function<void(const TixCmdPara&, Param&)>> paramActions;
    // Guards failureCode_ and failureType_ as a pair, so that a reader never sees a new code
    // beside an old type. The mutex also makes this command non-copyable, although its base can be
    // copied.
    std::mutex failureMutex_;
    std::condition_variable failureCond_;
    std::uint8_t failureCode_{0U};
    String failureType_;
};

// The command line hz and latency share. No word after the subcommand is
// an error; the grammar's failure prints the help; run's result -3 has said
// why (no help, -1), any other failure prints the help.
std::int32_t RunEventNamesCmd(const TixCommand& command, const std::vector<ara::core::String>& args,
                              std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                              const std::function<std::int32_t()>& run, const std::function<void()>& help);
// Every parameter slot's words, in order.
std::vector<ara::core::String> EventNames(const std::vector<TixCmdPara>& paras);
// 0 when every name passes the event name check, -1 after its message.
std::int32_t CheckEventNames(const std::vector<ara::core::String>& names);

class TixEventHZCmd : public TixEventCommand {
  public:
    enum Opt : std::int32_t {
        HELP = 1,
        WINDOW = 2,
        DDS_NETWORK = 3,
        SOMEIP_NETWORK = 4,
        UUID = 5,
        DOMAIN_ID = 6,
        IP = 7
    };
    using HzList = std::vector<std::pair<std::string, EventHzInfo>>;

    TixEventHZCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;

    std::int32_t ExecuteCmd();
    // Handles one option a call; window and options gather the values over successive calls.
    bool ParseCmd(std::uint32_t& window, HzOptions& options, const TixCmdOpt& option) const;
    bool ExtractWindow(const TixCmdOpt& option, std::uint32_t& window) const;
    // Hides the free tix::ExtractDdsNet inside this class, so a call to that helper needs the
    // tix:: qualifier; the same holds for ExtractSomeipNet.
    bool ExtractDdsNet(const TixCmdOpt& option, HzOptions& options) const;
    bool ExtractSomeipNet(const TixCmdOpt& option, HzOptions& options) const;
    std::int32_t CheckEventName(const std::vector<String>& names) const;
    std::int32_t PrintEventHZ(const std::vector<String>& events, std::uint32_t window,
                              const HzOptions& options);
    static void PrintEventHZCallback(const HzList& list, TixeventHzType type);
    static void PrintEventHZInfo(const HzList& list, std::size_t width);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
};

class TixEventLatencyCmd : public TixEventCommand {
  public:
    enum Opt : std::int32_t {
        HELP = 1,
        WINDOW = 2,
        START = 3,
        STOP = 4,
        STATUS = 5,
        DOMAIN_ID = 6,
        IP = 7,
        UUID = 8
    };
    using ResultMap = std::map<String, tix::wardend::LatencyResult>;

    TixEventLatencyCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;

    std::int32_t ExecuteCmd();
    bool Init() const;
    std::int32_t CheckEventName(const std::vector<String>& names) const;
    bool ExtractWindow(const String& text, std::uint32_t& window) const;
    // The filter is taken over by the call: the caller's pointer is null after the move, so
    // another call needs a filter of its own.
    bool LatencyEnable(const String& event, std::unique_ptr<CommonFilter> filter) const;
    bool LatencyDisEnable(const String& event, std::unique_ptr<CommonFilter> filter) const;
    bool LatencyModeStatus(const String& event, std::unique_ptr<CommonFilter> filter) const;
    bool LatencyQueryResult(const String& event, const String& windowText,
                            std::unique_ptr<CommonFilter> filter) const;
    void PrintLatencyStatus(const EventLatencyStatus& status) const;
    // The map holds one result an event and yields them in name order, not in the order of the
    // command line.
    void PrintLatencyResult(const ResultMap& results, const String& windowText) const;
    void PrintCurrentTime() const;
    std::string PaddingTime(std::int64_t value, std::size_t width) const;

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
};

}  // namespace tixevent
}  // namespace tix

#endif
