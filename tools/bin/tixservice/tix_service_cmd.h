/*
 * Declares the tixservice command family and the factory that creates its members from the command
 * words. The subcommands derive from the overview command and override ExecuteCommand and
 * PrintHelpInfo, sharing the failed_ member it defines. In info and export, ExecuteCommand has the
 * words parsed first, then ExecuteCmd checks them and starts the work.
 */
#ifndef TIX_BIN_TIXSERVICE_TIX_SERVICE_CMD_H
#define TIX_BIN_TIXSERVICE_TIX_SERVICE_CMD_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tix/shell/tix_command.h"
#include "tix/tools/inspect/tix_service.h"

namespace tix {
namespace tixservice {

// These ids link the factory's word table to its makers. TIXSERVICE_UNKNOWN appears in neither.
enum TixServiceCmds : std::int32_t {
    TIXSERVICE_UNKNOWN = 0,
    TIXSERVICE_HELP = 1,
    TIXSERVICE_LIST = 2,
    TIXSERVICE_INFO = 3,
    TIXSERVICE_EXPORT = 4
};
enum TixServiceListCmds : std::int32_t { TIXSERVICE_LIST_HELP = 1 };
// Option ids of info (help is tools::OPT_HELP).
enum TixServiceInfoOpts : std::int32_t { INFO_DOMAIN_ID = 2, INFO_IP = 3 };

// "tixservice" alone, help and unknown subcommands: the tool overview.
class TixServiceCommand : public TixCommand {
  public:
    TixServiceCommand();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    virtual void PrintHelpInfo();

  protected:
    std::map<String, std::int32_t> helpMap_;
    // A failure after which the command still printed its answer (no
    // daemon, a failed export): the run ends non-zero.
    bool failed_{false};
};

// "tixservice list [namespace]".
class TixServiceListCmd : public TixServiceCommand {
  public:
    TixServiceListCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;
    // Virtual, so a derived class can replace how the service is opened; PrintServiceList calls it
    // through this object.
    virtual std::int32_t Init(TixService& service);
    std::int32_t QueryServiceList(TixService& service, const String& ns, std::vector<TixServiceInfo>& list);
    void PrintServiceList(const String& ns);
    void PrintOut(const std::vector<TixServiceInfo>& list) const;
    std::int32_t CheckServiceNamespace(const String& ns) const;

  private:
    std::map<String, TixServiceListCmds> listHelpMap_;
};

// "tixservice info <service name> [--domain-id id] [--ip address]".
class TixServiceInfoCmd : public TixServiceCommand {
  public:
    TixServiceInfoCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    // Reads opts_ and paras_, so parsing must have filled them first.
    std::int32_t ExecuteCmd();
    void PrintHelpInfo() override;
    void PrintServiceInfo(const String& name);
    std::int32_t QueryServiceInfo(TixService& service, const String& name, std::vector<TixServiceInfo>& list);
    void ServiceInfoStream(const std::vector<TixServiceInfo>& list) const;
    bool CheckServiceName(const String& name) const;
    virtual std::int32_t Init(TixService& service);
    bool ExtractDomainId(const String& value, std::uint16_t& out) const;
    bool ExtractNetworkIP(const String& value, String& out) const;

  private:
    // Describes the accepted options and also holds their parsed values.
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    // Empty unless --ip supplied an accepted address.
    String ip_;
    // Goes into the query filter as it stands when --domain-id is not given.
    std::uint16_t domainId_{1000U};
};

// "tixservice export <file name> [-p path]".
class TixServiceExportCmd : public TixServiceCommand {
  public:
    TixServiceExportCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd();
    void PrintHelpInfo() override;
    // Not const, unlike the extractors of info, because the result goes into path_.
    bool ExtractPath(const TixCmdOpt& option);
    bool ExtractFile(const String& name);
    void ExportServiceInfo();
    void PrintExportInfo(std::int32_t code);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    // Set by ExtractFile, then read by the export and by the success message.
    String fileName_;
    String path_;
};

class TixServiceCmdFactory {
  public:
    TixServiceCmdFactory();
    std::unique_ptr<TixCommand> Create(const std::vector<ara::core::String>& args) const;

  private:
    // Maps words to TixServiceCmds ids; Create pairs the ids with makers.
    std::map<ara::core::String, std::int32_t> table_;
};

}  // namespace tixservice
}  // namespace tix

#endif
