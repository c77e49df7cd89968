// The no-daemon and init-failure lines with the reason the client manager found.
#include <string>

#include "tix/shell/tix_command.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {

namespace {
void PrintWithReason(const std::string& line, const std::string& reason) {
    TixPrintBlock(line + "\n" + (reason.empty() ? std::string() : TixEscapeNonPrintable(reason) + "\n"));
}
}  // namespace

void TixPrintNoDaemon(const std::string& line) {
    PrintWithReason(line, tixtools::common::ToolsCommonClientManager::GetInstance()->NoDaemonReason());
}

void TixPrintNodeInitFailed() {
    PrintWithReason("[ERROR]: Failed to initialize node!",
                    tixtools::common::ToolsCommonClientManager::RuntimeRefusal());
}

}  // namespace tix
