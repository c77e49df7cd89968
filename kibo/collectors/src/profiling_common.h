#ifndef KIBO_COLLECTORS_SRC_PROFILING_COMMON_H
#define KIBO_COLLECTORS_SRC_PROFILING_COMMON_H

// Pieces shared by the perf and valgrind collectors (hot functions, call graph,
// library profile, benchmarks, cache and heap profiles).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/command.h"

namespace kibo {
namespace profiling {

using SteadyClock = std::chrono::steady_clock;

// The leading run of decimal digits.
std::string LeadingDigits(const std::string& text);
// The pid of each named running process (the configured string array), by name;
// a process pidof does not find is skipped with a message under the tag.
void FindProcessIds(const rapidjson::Value& names, const std::string& tag,
                    std::map<std::string, std::string>& pids);
// The current time stamp, all digits; false with a message under the tag otherwise.
bool TakeTimeStamp(const std::string& tag, std::string& stamp);

// Switches on in jobs each job of the configured list (the string array "job" of the
// section cls), each one of its keys; false with a message under the tag otherwise
// (for an empty list only the setting's line). choices names the keys in the message.
bool SwitchJobs(const rapidjson::Document& config, const char* cls, const char* choices,
                const std::string& tag, std::map<std::string, bool>& jobs);

// One collection: creates dir (raw_data/<family>/ of the output directory), runs the
// steps and appends the mission's cost time. The messages on failure name the tool.
bool CollectInto(const std::string& outputDir, const char* family, const std::string& tag,
                 const std::string& tool, std::string& dir, const std::function<bool()>& steps);

// "perf record ... && perf script -i <data> >> <text>": the conversion runs only
// when the recording succeeded. Returns the status of the first program that
// failed, 0 when both succeeded; *reason then tells why, in perf's words.
int RecordAndScript(const Command& record, const std::string& dataPath, const std::string& textPath,
                    std::string* reason = nullptr);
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
