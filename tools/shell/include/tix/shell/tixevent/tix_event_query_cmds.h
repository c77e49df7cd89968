#ifndef TIX_SHELL_TIXEVENT_TIX_EVENT_QUERY_CMDS_H
#define TIX_SHELL_TIXEVENT_TIX_EVENT_QUERY_CMDS_H

// The subcommands that ask the daemons once: list, export, info and show.

#include <cstdint>
#include <vector>

#include "tix/common_filter.h"
#include "tix/shell/tixevent/tix_event_command.h"
#include "tix/tools/event/show_return_value.h"
#include "tix/tools/tix_event_info.h"

namespace tix {
namespace tixevent {

class TixEvent;

class TixEventListCmd : public TixEventCommand {
  public:
    enum Opt : std::int32_t { HELP = 1, PUBLISHER = 2, SUBSCRIBER = 3, ALL = 4, COMMUNICABLE = 5 };

    TixEventListCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;
    virtual std::int32_t Init(TixEvent& event);
    virtual std::int32_t QueryEventList(TixEvent& event, const String& ns, EventFilter::Type role,
                                        std::vector<TixEventInfo>& out);

    std::int32_t ExecuteCmd();
    std::int32_t ParseCmd();
    std::int32_t CheckCommunicationType(const String& value);
    std::int32_t CheckEventNamespace(const String& ns) const;
    std::int32_t PrintEventList(const String& ns);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    EventFilter::Type filterType_{EventFilter::Type::PUBLISHER};
    std::uint8_t communicableType_{0U};
};

class TixEventExportCmd : public TixEventCommand {
  public:
    enum Opt : std::int32_t { HELP = 1, PATH = 2 };

    TixEventExportCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;

    std::int32_t ExecuteCmd();
    std::int32_t ExportEventInfo(const String& fileName, const String& directory) const;
    static std::int32_t Export(TixEvent& event, const String& fileName, const String& directory);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
};

// info and show share their options and checks.
class TixEventFilterCmd : public TixEventCommand {
  public:
    enum Opt : std::int32_t { HELP = 1, UUID = 2, DOMAIN_ID = 3, IP = 4 };

    TixEventFilterCmd();

  protected:
    // Parse (or help), then the filter options and the one name; -1 / -2 or
    // the parse result with the help printed, 0 with `name` and `filter_` set,
    // 1 when the help was asked for.
    std::int32_t ParseNameAndFilter(const std::vector<String>& args, const char* missingMessage,
                                    std::int32_t noArgsResult, String& name);
    // The help of a filter command: usage, its help line, then the filter
    // options with their texts from column on.
    static void PrintFilterHelp(const char* usage, const std::string& helpLine, std::size_t column);

    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    CommonFilter filter_;
};

class TixEventInfoCmd : public TixEventFilterCmd {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;

    std::int32_t QueryAndPrintEventInfo(const String& name);
    std::int32_t QueryEventInfo(TixEvent& event, const String& name, std::vector<TixEventInfo>& out) const;
    static void PrintEventInfo(const std::vector<TixEventInfo>& list);
};

class TixEventShowCmd : public TixEventFilterCmd {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() const override;

    std::int32_t PrintEventShow(const String& name, const CommonFilter& filter);
    bool IsEventNameLegal(const String& name);
    // unanswered: the list is not every daemon's (none matching is then busy).
    bool IsUniqueEventName(const String& name, const std::vector<TixEventInfo>& list,
                           bool unanswered = false) const;
};

}  // namespace tixevent
}  // namespace tix

#endif
