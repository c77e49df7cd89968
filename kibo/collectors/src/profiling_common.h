#ifndef KIBO_COLLECTORS_SRC_PROFILING_COMMON_H
#define KIBO_COLLECTORS_SRC_PROFILING_COMMON_H

// Pieces shared by the perf and valgrind collectors (hot functions, call graph,
// library profile, benchmarks, cache and heap profiles).

#include <chrono>
#include <cstdint>
#include <string>

#include "kibo/utils/command.h"

namespace kibo {
namespace profiling {

using SteadyClock = std::chrono::steady_clock;

// Runs "pidof <name>" and gives its output without the last character (the line
// feed). False when pidof cannot be started.
bool PidofText(const std::string& name, std::string& text);
// The leading run of decimal digits.
std::string LeadingDigits(const std::string& text);

// "perf record ... && perf script -i <data> >> <text>": the conversion runs only
// when the recording succeeded. Returns the status of the first program that
// failed, 0 when both succeeded.
int RecordAndScript(const Command& record, const std::string& dataPath, const std::string& textPath);
// The two commands as one line, for messages.
std::string RecordAndScriptText(const Command& record, const std::string& dataPath,
                                const std::string& textPath);

// The newest (greatest by name) regular file of the directory named prefix + digits
// + suffix; false when there is none.
bool NewestStampedFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                       std::string& path);

}  // namespace profiling
}  // namespace kibo

#endif
