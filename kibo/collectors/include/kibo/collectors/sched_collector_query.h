#ifndef KIBO_COLLECTORS_SCHED_COLLECTOR_QUERY_H
#define KIBO_COLLECTORS_SCHED_COLLECTOR_QUERY_H

#include <sched.h>
#include <sys/types.h>

#include <cstddef>

#include <string>

namespace kibo {

// What `chrt -p TID` prints for a thread, from the scheduler calls: the policy line
// and the priority line. False when the thread cannot be queried (gone, or a policy
// whose text the calls cannot give); nothing is added then.
bool AppendSchedPolicyText(pid_t tid, std::string& out);
// What `taskset -pc TID` prints: "pid N's current affinity list: 0-3,6".
bool AppendAffinityText(pid_t tid, std::string& out);
// The CPUs of a mask of setSize bytes below maxCpu as taskset lists them: "0-3,6,7".
std::string CpuListText(const cpu_set_t* set, std::size_t setSize, std::size_t maxCpu);

}  // namespace kibo

#endif
