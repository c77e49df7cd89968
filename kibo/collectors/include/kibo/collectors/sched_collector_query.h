#ifndef KIBO_COLLECTORS_SCHED_COLLECTOR_QUERY_H
#define KIBO_COLLECTORS_SCHED_COLLECTOR_QUERY_H

#include <sys/types.h>

#include <string>

namespace kibo {

// What `chrt -p TID` prints for a thread, from the scheduler calls: the policy line
// and the priority line. False when the thread cannot be queried (gone, or a policy
// whose text the calls cannot give); nothing is added then.
bool AppendSchedPolicyText(pid_t tid, std::string& out);
// What `taskset -pc TID` prints: "pid N's current affinity list: 0-3,6".
bool AppendAffinityText(pid_t tid, std::string& out);

}  // namespace kibo

#endif
