#ifndef TIX_BIN_TOOL_SUPPORT_H
#define TIX_BIN_TOOL_SUPPORT_H

#include <atomic>
#include <initializer_list>
#include <string>

#include "tix/shell/tix_command.h"
#include "tix/shell/tix_signal_scope.h"

namespace tix {
namespace tools {

constexpr const char* kBusyMessage = "[ERROR]: System is busy, please try again later.";

// Each text one line on standard output.
inline void PrintLines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        TixPrintLine(line);
    }
}

// The per-command interrupted flag: set by SIGINT/SIGTERM through a
// TixStopSignalScope(&Set), never reset. Tag gives every command its own.
template <typename Tag>
class Interrupt {
  public:
    static void Set() { flag_.store(true); }
    static bool IsSet() { return flag_.load(); }

  private:
    static std::atomic<bool> flag_;
};

template <typename Tag>
std::atomic<bool> Interrupt<Tag>::flag_{false};

}  // namespace tools
}  // namespace tix

#endif
