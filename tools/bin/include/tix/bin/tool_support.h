#ifndef TIX_BIN_TOOL_SUPPORT_H
#define TIX_BIN_TOOL_SUPPORT_H

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "ara/core/string.h"

#include "tix/shell/tix_command.h"
#include "tix/shell/tix_signal_scope.h"

namespace tix {
namespace tools {

using ::tix::kBusyMessage;

// Each text one line on standard output.
inline void PrintLines(std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        TixPrintLine(line);
    }
}

// Letters, digits and * [ ] _ / only: a SOME/IP network name.
bool CheckSomeipNetName(const ara::core::String& name);
// The network options of echo, get, set, hz and call. An empty value or the
// flag marker takes the environment variable (TIXTOOLS_SOMEIP_NETWORK,
// TIXTOOLS_DDS_NETWORK); unset leaves out untouched. False after the
// check's message.
bool ExtractSomeipNet(const ara::core::String& value, ara::core::String& out);
bool ExtractDdsNet(const ara::core::String& value, ara::core::String& out);
// The -p file of set and call: empty, or "[-.@#/\w]+" as a whole, naming
// no file or a regular one that fits into one request (CheckInputFileSize).
bool ExtractJsonPath(const ara::core::String& value, ara::core::String& out);
// False, after its message, for an existing file that is not a regular file
// or is larger than the largest request the runtime sends; read whole, it
// could never be sent.
bool CheckInputFileSize(const ara::core::String& path);
// heading + "None" for no name; else the heading, then each distinct name in
// byte order, with separator and its count when it occurs more than once.
void PrintCountedNames(const std::string& heading, const std::vector<ara::core::String>& names,
                       const std::string& separator);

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
