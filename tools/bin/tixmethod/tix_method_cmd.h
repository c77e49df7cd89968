#ifndef TIX_BIN_TIXMETHOD_TIX_METHOD_CMD_H
#define TIX_BIN_TIXMETHOD_TIX_METHOD_CMD_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "tix/shell/tix_command.h"
#include "tix/tools/inspect/tix_method.h"
#include "tix/tools/methodcall/tix_method_call.h"

namespace tix {
namespace tixmethod {

enum TixMethodCmds : std::int32_t {
    TIXMETHOD_UNKNOWN = 0,
    TIXMETHOD_HELP = 1,
    TIXMETHOD_LIST = 2,
    TIXMETHOD_INFO = 3,
    TIXMETHOD_TYPE = 4,
    TIXMETHOD_CALL = 5,
    TIXMETHOD_EXPORT = 6
};
enum TixMethodListCmds : std::int32_t { TIXMETHOD_LIST_HELP = 1 };
// Option ids of info and type, and of call (help is tools::OPT_HELP).
enum TixMethodFilterOpts : std::int32_t { FILTER_UUID = 2, FILTER_DOMAIN_ID = 3, FILTER_IP = 4 };
enum TixMethodCallOpts : std::int32_t {
    CALL_PATH = 2,
    CALL_DDS_NETWORK = 3,
    CALL_SOMEIP_NETWORK = 4,
    CALL_UNTYPESET = 5,
    CALL_NOARR = 6,
    CALL_UUID = 7,
    CALL_DOMAIN_ID = 8,
    CALL_IP = 9
};

// "tixmethod" alone, help and unknown subcommands: the tool overview; the
// base of every subcommand.
class TixMethodCommand : public TixCommand {
  public:
    TixMethodCommand();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    virtual void PrintHelpInfo();

  protected:
    // The shape of info, type, call and export: the missing-argument
    // message, the parse, ExecuteCmd, the usage text after a failure, and
    // -1 after a failure that ExecuteCmd reported with 0.
    std::int32_t RunParsed(const std::vector<String>& args, const char* missing, std::vector<TixCmdOpt>& opts,
                           std::vector<TixCmdPara>& paras, TixArgs kind = TixArgs::kNames);
    virtual std::int32_t ExecuteCmd() { return 0; }

    std::map<String, std::int32_t> helpMap_;
    // A failure after which the command printed its answer (no daemon, an
    // unknown method, a failed call): the run ends non-zero.
    bool failed_{false};
};

// "tixmethod list [namespace]".
class TixMethodListCmd : public TixMethodCommand {
  public:
    TixMethodListCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;
    virtual std::int32_t Init(TixMethod& method);
    virtual std::int32_t QueryMethodList(TixMethod& method, const String& ns,
                                         std::vector<TixMethodInfo>& list);
    void PrintMethodList(const String& ns);
    std::int32_t CheckMethodNamespace(const String& ns) const;

  private:
    std::map<String, TixMethodListCmds> listHelpMap_;
};

// Options shared by info and type: help, uuid, domain id, address.
class TixMethodFilterCmd : public TixMethodCommand {
  protected:
    TixMethodFilterCmd();
    // -1 when a value was refused; 1 when help was printed; 0 otherwise.
    std::int32_t ReadOptions();
    // The body of info and type: the options (help: 0, a refused value: -1),
    // then the one method name for run; more or fewer names print
    // "[ERROR]: You may only specify one method name." and give notOne().
    std::int32_t RunWithOneName(const std::function<std::int32_t()>& notOne,
                                const std::function<std::int32_t(const String&)>& run);
    std::unique_ptr<CommonFilter> MakeFilter() const;

    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    String uuid_;
    String ip_;
    std::uint16_t domainId_{1000U};
};

// "tixmethod info <method name> [--uuid u] [--domain-id id] [--ip address]".
class TixMethodInfoCmd : public TixMethodFilterCmd {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    void PrintMethodInfo(const String& name);
    std::int32_t QueryMethodInfo(TixMethod& method, const String& name, std::vector<TixMethodInfo>& list);
    void MethodInfoStream(const std::vector<TixMethodInfo>& list) const;
    void PrintMethodInfoAppend(const TixMethodInfo& record) const;
    std::int32_t CheckMethodName(const String& name) const;
    virtual std::int32_t Init(TixMethod& method);
};

// "tixmethod type <method name> [--uuid u] [--domain-id id] [--ip address]".
class TixMethodShowCmd : public TixMethodFilterCmd {
  public:
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    void PrintMethodShow(const String& name, const CommonFilter& filter);
    bool IsMethodNameLegal(const String& name) const;
    // unanswered: the list is not every daemon's (none matching is then busy).
    bool IsUniqueMethodName(const String& name, const std::vector<TixMethodInfo>& list,
                            bool unanswered = false) const;
    std::int32_t QueryMethodShowInfo(const String& name, std::vector<MethodShowReturnValue>& request,
                                     std::vector<MethodShowReturnValue>& reply, const CommonFilter& filter);
    // The label's line, then the type trees (or "None" on the label's line).
    void PrintDatatypeStruct(const String& label, const std::vector<MethodShowReturnValue>& list) const;
    std::int32_t Init();
};

// "tixmethod call <method name> [options] param...".
class TixMethodCallCmd : public TixMethodCommand {
  public:
    using CallOptions = tixmethodcall::CallOptions;

    TixMethodCallCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    bool ParseCmd(CallOptions& options, const TixCmdOpt& option) const;
    bool ExtractJsonPath(const TixCmdOpt& option, CallOptions& options) const;
    bool ExtractDdsNet(const TixCmdOpt& option, CallOptions& options) const;
    bool ExtractSomeipNet(const TixCmdOpt& option, CallOptions& options) const;
    static bool CheckSomeipNetName(const String& name);
    std::int32_t CheckMethodName(const String& name) const;
    void PrintMethodCall(const String& name, const CallOptions& options);
    static void PrintMethodCallCallback(const tixmethodcall::MethodCallInfo& info,
                                        tixmethodcall::TixmethodCallType kind);
    static void DoMethodCall();
    static void WaitForCallFinish();

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
};

// "tixmethod export <file name> [-p path]".
class TixMethodExportCmd : public TixMethodCommand {
  public:
    TixMethodExportCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd() override;
    void PrintHelpInfo() override;
    std::int32_t ExportMethodInfo();

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    String fileName_;
    String path_;
};

class TixMethodCmdFactory {
  public:
    TixMethodCmdFactory();
    std::unique_ptr<TixCommand> Create(const std::vector<ara::core::String>& args) const;

  private:
    std::map<ara::core::String, std::int32_t> table_;
};

}  // namespace tixmethod
}  // namespace tix

#endif
