#ifndef TIX_BIN_TIXNODE_TIX_NODE_CMD_H
#define TIX_BIN_TIXNODE_TIX_NODE_CMD_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tix/shell/tix_command.h"
#include "tix/tools/inspect/tix_node.h"

namespace tix {
namespace tixnode {

enum TixNodeCmds : std::int32_t { TIXNODE_UNKNOWN = 0, TIXNODE_HELP = 1, TIXNODE_LIST = 2, TIXNODE_INFO = 3 };

// "tixnode" alone, help and unknown subcommands: the tool overview.
class TixNodeCommand : public TixCommand {
  public:
    TixNodeCommand();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    virtual void PrintHelpInfo();

  protected:
    std::map<String, std::int32_t> helpMap_;
};

// "tixnode list [namespace]".
class TixNodeListCmd : public TixNodeCommand {
  public:
    TixNodeListCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;
    std::int32_t CheckNodeNamespace(const String& ns) const;
    void PrintNodeList(const String& ns);
    virtual std::int32_t Init(TixNode& node);
    std::int32_t QueryNodeList(TixNode& node, const String& ns, std::vector<TixNodeInfo>& records);

  private:
    std::map<String, std::int32_t> listHelpMap_;
    // No daemon answered: the run fails after its message.
    bool busy_{false};
};

// "tixnode info <node name>".
class TixNodeInfoCmd : public TixNodeCommand {
  public:
    TixNodeInfoCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    std::int32_t ExecuteCmd();
    void PrintHelpInfo() override;
    std::int32_t CheckEventName(const std::vector<String>& names) const;
    // 0 when every node was found, -1 when one was not.
    std::int32_t PrintNodeInfo(const std::vector<String>& names);
    // 0 found; -1 no daemon found (the busy line printed); TixNode::kUnanswered;
    // kUnknownNode.
    std::int32_t GetNodeInfo(const String& name, TixNodeInfo& record);
    static constexpr std::int32_t kUnknownNode = 1;
    std::int32_t QueryNodeInfo(TixNode& node, const String& name, TixNodeInfo& record);
    void PrintInfoList(const String& title, const std::vector<String>& texts) const;
    void PrintEntityInfoList(const String& title, const std::vector<TixNodeInfo::EntityInfo>& entities) const;
    virtual std::int32_t Init(TixNode& node);

  private:
    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    // A node could not be reached: its line was printed, no usage follows.
    bool unknownNode_{false};
};

class TixNodeCmdFactory {
  public:
    TixNodeCmdFactory();
    std::unique_ptr<TixCommand> Create(const std::vector<ara::core::String>& args) const;

  private:
    std::map<ara::core::String, std::int32_t> table_;
};

}  // namespace tixnode
}  // namespace tix

#endif
