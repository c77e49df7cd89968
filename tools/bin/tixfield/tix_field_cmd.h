#ifndef TIX_BIN_TIXFIELD_TIX_FIELD_CMD_H
#define TIX_BIN_TIXFIELD_TIX_FIELD_CMD_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tix/common_filter.h"
#include "tix/shell/tix_command.h"
#include "tix/tools/field/tix_field.h"
#include "tix/tools/field/tix_field_echo_call.h"
#include "tix/tools/field/tix_field_hz.h"

namespace tix {
namespace tixfield {

enum TixFieldCmds : std::int32_t {
    TIXFIELD_UNKNOWN = 0,
    TIXFIELD_HELP = 1,
    TIXFIELD_LIST = 2,
    TIXFIELD_INFO = 3,
    TIXFIELD_SHOW = 4,
    TIXFIELD_ECHO = 5,
    TIXFIELD_SET = 6,
    TIXFIELD_GET = 7,
    TIXFIELD_HZ = 8,
    TIXFIELD_EXPORT = 9
};
// Option ids of info and show, of echo, get and set, and of hz (help is
// tools::OPT_HELP in each).
enum TixFieldFilterOpts : std::int32_t { FILTER_UUID = 2, FILTER_DOMAIN_ID = 3, FILTER_IP = 4 };
enum TixFieldEchoCallOpts : std::int32_t {
    CALL_DDS_NETWORK = 2,
    CALL_SOMEIP_NETWORK = 3,
    CALL_UNTYPESET = 4,
    CALL_NOARR = 5,
    CALL_UUID = 6,
    CALL_DOMAIN_ID = 7,
    CALL_IP = 8,
    SET_PATH = 9
};
enum TixFieldHzOpts : std::int32_t {
    HZ_WINDOW = 2,
    HZ_DDS_NETWORK = 3,
    HZ_SOMEIP_NETWORK = 4,
    HZ_UUID = 5,
    HZ_DOMAIN_ID = 6,
    HZ_IP = 7
};

// "tixfield" alone, help and unknown subcommands: the tool overview; the
// base of every subcommand.
class TixFieldCommand : public TixCommand {
  public:
    TixFieldCommand();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    virtual void PrintHelpInfo();

  protected:
    // The shape of every subcommand but list: the missing-argument message,
    // the parse, ExecuteCmd, the usage text after a failure, and -1 after a
    // failure whose message ExecuteCmd printed while reporting 0.
    std::int32_t RunParsed(const std::vector<String>& args, const char* missing,
                           TixArgs kind = TixArgs::kNames);
    virtual std::int32_t ExecuteCmd() { return 0; }
    // The help flag (first in every table) was given.
    bool HelpGiven() const;

    std::map<String, std::int32_t> helpMap_;
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_{{1, {}}};
    bool failed_{false};
};

// "tixfield list [namespace]".
class TixFieldListCmd : public TixFieldCommand {
  public:
    TixFieldListCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    std::int32_t ParseCmd() const;
    std::int32_t CheckFieldNamespace(const String& ns) const;
    std::int32_t PrintFieldList(const String& ns);
    virtual std::int32_t Init(TixField& field);
    std::int32_t QueryFieldList(TixField& field, const String& ns, std::vector<TixFieldInfo>& records);
};

// Options shared by info and show: help, uuid, domain id, address.
class TixFieldFilterCmd : public TixFieldCommand {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    // 0, -1 for a refused value or name count, -2 when help was given.
    std::int32_t ParseCmd();
    std::int32_t CheckFieldName(const String& name) const;
    bool ExtractUuid(const String& value, String& out) const;
    bool ExtractDomainId(const String& value, std::uint16_t& out) const;
    bool ExtractNetworkIP(const String& value, String& out) const;

  protected:
    TixFieldFilterCmd();
    std::int32_t ExecuteCmd() override;
    virtual void PrintField(const String& name) = 0;

    String uuid_;
    String ip_;
    std::uint16_t domainId_{1000U};
    std::unique_ptr<CommonFilter> filter_;
};

// "tixfield info <field name>".
class TixFieldInfoCmd : public TixFieldFilterCmd {
  public:
    void PrintHelpInfo() override;
    void PrintFieldInfo(const String& name);
    std::int32_t QueryFieldInfo(TixField& field, const String& name, std::vector<TixFieldInfo>& records);
    static String GetTransportPlugins(const TixFieldInfo& record);
    virtual std::int32_t Init(TixField& field);

  protected:
    void PrintField(const String& name) override { PrintFieldInfo(name); }

  private:
    static void PrintFieldRecords(const std::vector<TixFieldInfo>& records);
};

// "tixfield show <field name>".
class TixFieldShowCmd : public TixFieldFilterCmd {
  public:
    TixFieldShowCmd();
    void PrintHelpInfo() override;
    void PrintFieldShow(const String& name);

  protected:
    void PrintField(const String& name) override { PrintFieldShow(name); }

  private:
    std::unique_ptr<TixField> field_;
};

// Options, checks and result messages shared by echo, get and set.
class TixFieldEchoCallCmd : public TixFieldCommand {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    bool ParseCmd(EchoCallOptions& options, const TixCmdOpt& option) const;
    static bool ExtractDdsNet(const TixCmdOpt& option, String& out);
    static bool ExtractSomeipNet(const TixCmdOpt& option, String& out);
    static bool CheckSomeipNetName(const String& name);
    // The code's line, then the reason (when given) on a line of its own.
    void ParseReturnCode(std::int32_t code, const EchoCallOptions& options, const String& reason = "");

  protected:
    TixFieldEchoCallCmd();
    // The walk over the options and the one field name of echo and get;
    // 1 when help was printed.
    std::int32_t ReadEchoGetOptions(EchoCallOptions& options);
};

// "tixfield echo <field name>": every notification until Ctrl-C.
class TixFieldEchoCmd : public TixFieldEchoCallCmd {
  public:
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    void PrintFieldEcho(const EchoCallOptions& options);
    void PrintFieldEchoCallback(SampleInfo&& sample);
    void WaitForEchoFinish();

  private:
    EchoCallOptions options_;
    std::unique_ptr<TixFieldEchoCall> echoCall_;
    // Set from the receive threads when a value could not be decoded.
    std::atomic<bool> sampleFailed_{false};
};

// "tixfield get <field name>": one call of the getter.
class TixFieldGetCmd : public TixFieldEchoCallCmd {
  public:
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    void PrintFieldGet(const EchoCallOptions& options);
    static void PrintFieldGetCallback(SampleInfo&& sample);
    static void WaitForCallFinish();
};

// "tixfield set <field name> [value] [-p file]": one call of the setter.
class TixFieldSetCmd : public TixFieldEchoCallCmd {
  public:
    TixFieldSetCmd();
    // The value is typed in: a negative number, or any word after "--".
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    bool ExtractJsonPath(const TixCmdOpt& option, TixFieldSetParams& params) const;
    void PrintFieldSet(const EchoCallOptions& options, const TixFieldSetParams& params);
    static void PrintFieldSetCallback(SampleInfo&& sample);
    static void WaitForCallFinish();

  private:
    std::size_t maxParams_{2U};
};

// "tixfield hz <field>...": the publishing rate, once per period.
class TixFieldHzCmd : public TixFieldCommand {
  public:
    TixFieldHzCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    bool ParseCmd(HzOptions& options, const TixCmdOpt& option) const;
    static bool ExtractWindow(const TixCmdOpt& option, std::uint32_t& window);
    void PrintFieldHZ(const std::vector<String>& names, const HzOptions& options);
    static void PrintFieldHZCallback(SampleHzInfo&& report);
    static void PrintFieldHZInfo(SampleHzInfo&& report, std::size_t width);
};

// "tixfield export <file name> [-p path]".
class TixFieldExportCmd : public TixFieldCommand {
  public:
    TixFieldExportCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    std::int32_t ExportFieldInfo();

  private:
    String fileName_;
    String path_;
};

class TixFieldCmdFactory {
  public:
    TixFieldCmdFactory();
    std::unique_ptr<TixCommand> Create(const std::vector<ara::core::String>& args) const;

  private:
    std::map<ara::core::String, std::int32_t> table_;
};

}  // namespace tixfield
}  // namespace tix

#endif
