#ifndef KIBO_COLLECTORS_SRC_SCHED_COLLECTOR_COMMON_H
#define KIBO_COLLECTORS_SRC_SCHED_COLLECTOR_COMMON_H

// Pieces shared by the scheduler collector's files.

#include <string>

namespace kibo {
namespace sched {

constexpr const char* kTag = "[SchedCollector] ";

// One line on stderr.
void Line(const std::string& text);

// A time stamp for one recording; false after "<tag>Get <what> time failed." otherwise.
bool TakeStamp(const std::string& what, std::string& stamp);

}  // namespace sched
}  // namespace kibo

#endif
