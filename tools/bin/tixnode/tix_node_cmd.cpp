/*
 * Implements the tixnode overview, list and info commands and the factory that creates them. List
 * hands its namespace check, query and printing steps to the shared list helpers. Info parses its
 * words into opts_ and paras_, validates the single name, opens a TixNode, queries one record and
 * prints it. A node that cannot be reached gets its message where the failure is found, and
 * unknownNode_ then keeps ExecuteCommand from adding the usage text.
 */
#include "tixnode/tix_node_cmd.h"

#include <set>

#include "tix/bin/tool_support.h"
#include "tix/shell/tix_shell_common.h"

namespace tix {
namespace tixnode {

namespace {

// Empty types that only tell the Interrupt instantiations apart, so any static state in that
// template is separate for list and info.
struct ListTag {};
struct InfoTag {};
using ListInterrupt = tools::Interrupt<ListTag>;
using InfoInterrupt = tools::Interrupt<InfoTag>;

// Written as explicit ASCII ranges, so the answer does not depend on the locale. A dot, a space or
// a non-ASCII byte is refused.
bool NodeNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '[' || c == ']' || c == '/' || c == '*' || c == '-';
}

// The list's answer: "None", or a warning per name given twice, then every name.
void PrintNodeNames(const std::vector<TixNodeInfo>& records) {
    if (records.empty()) {
        TixPrintLine("None");
        return;
    }
    std::set<ara::core::String> seen;
    // A set, so a name that occurs three times is still warned about once, and the warnings come
    // out in sorted order.
    std::set<ara::core::String> conflicting;
    for (const auto& record : records) {
        const ara::core::String name = record.GetApplicationName();
        // insert gives false in second when the name is already there, so the first occurrence is
        // no conflict. With /a, /b, /a only the third record adds to conflicting.
        if (!seen.insert(name).second) {
            conflicting.insert(name);
        }
    }
    for (const auto& name : conflicting) {
        TixPrintLine("[WARNING]: Conflicting node name " + name);
    }
    // Keeps the order of the records and repeats duplicates: /a, /b, /a gives one warning followed
    // by three name lines.
    for (const auto& record : records) {
        TixPrintLine(record.GetApplicationName());
    }
}

}  // namespace

TixNodeCommand::TixNodeCommand() : helpMap_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixNodeCommand::ExecuteCommand(const std::vector<String>& args) {
    // PrintHelpInfo is virtual, so the lambda prints the text of the object's own class.
    return TixOverviewCommandLine(args, helpMap_, [this] { PrintHelpInfo(); });
}

void TixNodeCommand::PrintHelpInfo() {
    TixPrintLines({"tixnode is a command-line tool for printing information about TIX Nodes.", "",
                   "Commands:", "        tixnode list    list active nodes",
                   "        tixnode info    print information about node", "",
                   "Type tixnode <command> -h for more detailed usage, e.g. 'tixnode info -h'", ""});
}

TixNodeListCmd::TixNodeListCmd() : listHelpMap_{{"--help", 1}, {"-h", 1}} {}

std::int32_t TixNodeListCmd::ExecuteCommand(const std::vector<String>& args) {
    // PrintNodeList returns nothing, so a failed listing is reported through busy_, which is
    // passed along with the two member functions.
    return tools::ListCommandLine(*this, args, listHelpMap_, "node", busy_,
                                  &TixNodeListCmd::CheckNodeNamespace, &TixNodeListCmd::PrintNodeList);
}

void TixNodeListCmd::PrintHelpInfo() {
    tools::PrintListHelp("tixnode");
}

std::int32_t TixNodeListCmd::CheckNodeNamespace(const String& ns) const {
    return TixCheckNamespace(ns);
}

std::int32_t TixNodeListCmd::Init(TixNode& node) {
    return node.Init();
}

std::int32_t TixNodeListCmd::QueryNodeList(TixNode& node, const String& ns,
                                           std::vector<TixNodeInfo>& records) {
    // An empty namespace means no filter. The query's code is passed on unchanged in both cases.
    return ns.empty() ? node.QueryAll(records) : node.QueryAllWithNamespace(ns, records);
}

void TixNodeListCmd::PrintNodeList(const String& ns) {
    // The call must stay on the left of ||: with busy_ first, an earlier failure would
    // short-circuit and skip the listing. The || also keeps busy_ set once it is true, even if a
    // later listing succeeds.
    busy_ = !tools::ListBody<ListInterrupt, TixNode, TixNodeInfo>(
                [this](TixNode& node) { return Init(node); },
                [this, &ns](TixNode& node, std::vector<TixNodeInfo>& records) {
                    return QueryNodeList(node, ns, records);
                },
                &PrintNodeNames) ||
            busy_;
}

// paras_ starts with one entry, which is what makes paras_[0] valid in ExecuteCmd.
TixNodeInfoCmd::TixNodeInfoCmd() : opts_{{tools::OPT_HELP, false, "h", "help", ""}}, paras_{{1, {}}} {}

std::int32_t TixNodeInfoCmd::ExecuteCommand(const std::vector<String>& args) {
    const auto help = [this] { PrintHelpInfo(); };
    std::int32_t early = 0;
    // When this returns false, early holds the code to end with.
    if (!TixHasWords(args, "[ERROR]: You must specify a node name.", -1, help, early)) {
        return early;
    }
    // Counts options as well as names, so four words that get this far are refused even if one of
    // them is an option.
    if (args.size() >= 4U) {
        TixPrintLine("[ERROR]: You may only specify one node name.");
        PrintHelpInfo();
        return -1;
    }
    const std::int32_t parsed = TixParseOrHelp(*this, args, opts_, paras_, help);
    if (parsed != 0) {
        return parsed;
    }
    const std::int32_t result = ExecuteCmd();
    // Usage follows mistakes in the arguments only. The name abc fails the check for a leading
    // slash and gets the usage text; /abc that is not found sets unknownNode_, so the same -1 is
    // returned without it.
    if (result != 0 && !unknownNode_) {
        PrintHelpInfo();
    }
    return result;
}

std::int32_t TixNodeInfoCmd::ExecuteCmd() {
    // Tested before the names, so help works without a node name.
    if (TixFlagGiven(opts_, tools::OPT_HELP)) {
        PrintHelpInfo();
        return 0;
    }
    const std::vector<String>& names = paras_[0].values;
    if (names.empty()) {
        TixPrintLine("[ERROR]: You must specify at least one node name.");
        return -1;
    }
    if (names.size() >= 2U) {
        TixPrintLine("[ERROR]: You can specify only one node name.");
        return -1;
    }
    // names holds exactly one entry from here on.
    if (CheckEventName(names) != 0) {
        return -1;
    }
    if (PrintNodeInfo(names) != 0) {
        // Its line said why; a node that could not be reached fails the run.
        unknownNode_ = true;
        return -1;
    }
    return 0;
}

void TixNodeInfoCmd::PrintHelpInfo() {
    TixPrintLines({"Usage: tixnode info [node name]", "", "Options:                                ",
                   "  -h, --help  show this help message and exit", ""});
}

std::int32_t TixNodeInfoCmd::CheckEventName(const std::vector<String>& names) const {
    for (const auto& name : names) {
        // The empty test comes first, so name[0] is read only when there is a first character. A
        // lone / passes both this test and the character loop, while /a.b passes here and fails at
        // the dot.
        if (name.empty() || name[0] != '/') {
            TixPrintLine("[ERROR]: Node name must be start with /");
            TixPrintLine("[ERROR]: Node: " + name);
            return -1;
        }
        for (const char c : name) {
            if (!NodeNameChar(c)) {
                TixPrintLine("[ERROR]: Node name must be a string of [ a-z 0-9 A-Z _ [ ] / * - ]");
                TixPrintLine("[ERROR]: Node: " + name);
                return -1;
            }
        }
    }
    return 0;
}

std::int32_t TixNodeInfoCmd::Init(TixNode& node) {
    return node.Init();
}

std::int32_t TixNodeInfoCmd::QueryNodeInfo(TixNode& node, const String& name, TixNodeInfo& record) {
    return node.Query(name, record);
}

std::int32_t TixNodeInfoCmd::GetNodeInfo(const String& name, TixNodeInfo& record) {
    // Set is registered before the node is opened, so a stop that arrives during Init can be seen
    // by the IsSet test below.
    const TixStopSignalScope scope(&InfoInterrupt::Set);
    TixNode node;
    if (Init(node) != 0) {
        TixPrintNoDaemon();
        return -1;
    }
    // A stop seen here skips the query and returns 0 with a default record, so the caller takes
    // its found path.
    if (InfoInterrupt::IsSet()) {
        record = TixNodeInfo();
        return 0;
    }
    const std::int32_t found = QueryNodeInfo(node, name, record);
    // Keeps 0 and kUnanswered and turns other query codes into kUnknownNode. A raw -1 must not
    // pass through: the caller reads it as a failed Init whose message is already printed, and
    // would stay silent.
    return found == 0 || found == TixNode::kUnanswered ? found : kUnknownNode;
}

std::int32_t TixNodeInfoCmd::PrintNodeInfo(const std::vector<String>& names) {
    std::int32_t result = 0;
    for (const auto& name : names) {
        // Declared inside the loop, so no name sees data from the one before.
        TixNodeInfo record;
        const std::int32_t found = GetNodeInfo(name, record);
        if (found != 0) {
            // No record: no node block, which would show "None" everywhere;
            // -1 has said why.
            if (found != -1) {
                TixPrintNotFound(found == TixNode::kUnanswered,
                                 "[ERROR]: Can not contact [" + name + "]: Unknown node.");
            }
            // Remembers the failure but goes on with the remaining names.
            result = -1;
            continue;
        }
        TixPrintLine("Node [" + name + "]");
        PrintInfoList("ServiceInstance", record.GetServicInstance());
        PrintEntityInfoList("Event Publications", record.GetEventPubInfoList());
        PrintEntityInfoList("Event Subscriptions", record.GetEventSubInfoList());
        PrintEntityInfoList("Method", record.GetMethodInfoList());
        PrintEntityInfoList("Field", record.GetFieldInfoList());
        // Zero and negative pids mean that none is known: 0 prints None, 1 prints 1.
        TixPrintLine("Pid: " +
                     (record.GetPidValue() >= 1 ? std::to_string(record.GetPidValue()) : String("None")));
        TixPrintLine("PartitionName: " +
                     (record.GetPartitionName().empty() ? String("None") : record.GetPartitionName()));
        TixPrintLine("");
    }
    return result;
}

void TixNodeInfoCmd::PrintInfoList(const String& title, const std::vector<String>& texts) const {
    TixPrintItems(title + ":", " None ", texts);
    TixPrintLine("");
}

void TixNodeInfoCmd::PrintEntityInfoList(const String& title,
                                         const std::vector<TixNodeInfo::EntityInfo>& entities) const {
    // An entity takes two lines, its name and its uuid below, so a printer is passed instead of
    // plain texts.
    TixPrintItems(title + ":", " None ", entities, [](const TixNodeInfo::EntityInfo& entity) {
        TixPrintLine("* " + entity.name_);
        TixPrintLine("    |-uuid:" + entity.uuid_);
    });
    TixPrintLine("");
}

TixNodeCmdFactory::TixNodeCmdFactory()
    : table_{{"help", TIXNODE_HELP},
             {"--help", TIXNODE_HELP},
             {"-h", TIXNODE_HELP},
             {"list", TIXNODE_LIST},
             {"info", TIXNODE_INFO}} {}

std::unique_ptr<TixCommand> TixNodeCmdFactory::Create(const std::vector<ara::core::String>& args) const {
    // Works in two steps: table_ turns a word into an id, and the second table turns the id into a
    // maker. A new subcommand needs an entry in both.
    return TixCreateCommand<TixNodeCommand>(args, table_,
                                            {{TIXNODE_HELP, &TixMake<TixNodeCommand>},
                                             {TIXNODE_LIST, &TixMake<TixNodeListCmd>},
                                             {TIXNODE_INFO, &TixMake<TixNodeInfoCmd>}});
}

}  // namespace tixnode
}  // namespace tix
