#ifndef TIX_SHELL_TIXEVENT_TIX_EVENT_COMMAND_H
#define TIX_SHELL_TIXEVENT_TIX_EVENT_COMMAND_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tix/shell/tix_command.h"

namespace tix {
namespace tixevent {

// Base of the event subcommands, and itself the overview ("help") command.
class TixEventCommand : public TixCommand {
  public:
    TixEventCommand();
    ~TixEventCommand() override = default;
    TixEventCommand(const TixEventCommand&) = default;
    TixEventCommand& operator=(const TixEventCommand&) = default;

    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    virtual void PrintHelpInfo() const;

  protected:
    std::map<String, std::int32_t> helpOptions_;
};

// Subcommand word -> command object of the tixevent tool.
class TixEventCmdFactory {
  public:
    using String = ara::core::String;

    enum CmdId : std::int32_t {
        HELP = 1,
        LIST = 2,
        INFO = 3,
        SHOW = 4,
        ECHO = 5,
        HZ = 6,
        LATENCY = 7,
        EXPORT = 8
    };

    TixEventCmdFactory();
    // Never empty: a missing or unknown subcommand gives the overview command.
    std::unique_ptr<TixEventCommand> Create(const std::vector<String>& args) const;

  private:
    std::map<String, std::int32_t> commands_;
};

// Runs one tixevent command line inside the calling process.
std::int32_t TixEventEntry(std::int32_t argc, char* argv[]);

// The head of a live event command's help: usage, two blank lines,
// "Options:" and the help line at column.
void PrintLiveHelpHead(const char* usage, std::size_t column);

// The stop flag of the event commands: cleared when a command starts
// listening for SIGINT/SIGTERM, set by their handler.
std::atomic<bool>& EventStopFlag();
void SetEventStopFlag();

}  // namespace tixevent
}  // namespace tix

#endif
