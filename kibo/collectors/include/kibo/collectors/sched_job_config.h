#ifndef KIBO_COLLECTORS_SCHED_JOB_CONFIG_H
#define KIBO_COLLECTORS_SCHED_JOB_CONFIG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kibo {

// The scheduler jobs and their parameters, as SchedCollector::CheckOption fills them
// from the "SchedCollector" section. Shared with the scheduler analyzer, which takes
// a copy of a collector's record. A plain value: copies share nothing.
struct SchedJobConfig {
    // The keys are the only legal job names; a job runs when its value is true.
    std::map<std::string, bool> jobs{{"global", false},
                                     {"core", false},
                                     {"process", false},
                                     {"priority_affinity", false},
                                     {"lite", false}};
    std::uint32_t count{1};  // cycles of global, core, process and lite
    bool isCallRecord{false};
    std::uint32_t duration{1};  // seconds of each perf sched recording
    std::uint32_t topN{10};     // rows kept per latency record
    std::string sorted{"max"};  // "max" or "avg"
    std::vector<std::uint32_t> coreIds;
    // The configured processes found running, with their pids at the same index.
    std::vector<std::string> processNames;
    std::vector<std::int32_t> processPids;
    std::vector<std::string> affinityProcessNames;
    std::vector<std::int32_t> affinityProcessPids;
    std::vector<std::string> threadNames;
    std::uint32_t liteDurationSecond{300};
    std::uint64_t liteThresholdMs{150};

    // True when the job is a key of `jobs` and enabled.
    bool Enabled(const std::string& job) const {
        auto it = jobs.find(job);
        return it != jobs.end() && it->second;
    }
};

}  // namespace kibo

#endif
