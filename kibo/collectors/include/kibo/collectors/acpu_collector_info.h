#ifndef KIBO_COLLECTORS_ACPU_COLLECTOR_INFO_H
#define KIBO_COLLECTORS_ACPU_COLLECTOR_INFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "kibo/utils/acpu_common.h"

namespace kibo {

// One configured ACPU process, as the collector resolved and sampled it. The ACPU
// analyzer fills the same record back from the "process_info" array of the record.
struct AcpuProcessInfo {
    bool valid{true};            // found in proc_list and bound to its ACPU (cpu_thread_info)
    std::string name;            // "acpu_process" entry
    std::uint32_t bindCpuId{0};  // "acpu_cid" entry
    std::uint32_t pid{0};        // from proc_list; 0 when not found
    std::uint32_t groupId{0};    // from cpu_thread_info; 0 when not read
    // Time stamp (17 characters) of every sampling cycle; `count` entries once
    // sampled, an empty entry for a cycle that did not run.
    std::vector<std::string> collectTimes;
};

// The ACPU collection: its options, the ACPU range and the processes.
struct AcpuInfo {
    AcpuJobFlags jobs;          // "acpu_job": core, event, abnormal
    std::uint32_t interval{0};  // seconds after every cycle, 1..60
    std::uint32_t count{0};     // cycles per process, 1..2000
    std::string rawDataDir;     // <output>/raw_data/acpu/
    std::string jsonDir;        // <output>/json/
    std::string collectTime;    // time stamp of the run; names every file
    std::uint32_t processCount{0};
    std::vector<AcpuProcessInfo> processes;
    std::int32_t deMin{0};  // first ACPU id of the cpuset; -1 when it is empty
    std::int32_t deMax{0};  // last ACPU id of the cpuset
};

// The files the collector writes, which the ACPU analyzer reads back.
//
// raw_data/acpu/<log prefix>[<process>_]<collectTime>: one section per node file F
// of the log's list, in list order, each "\n" F " START\n" <raw> F " END\n\n". In a
// per-process log <raw> is one block per cycle, "\n@kibo-new:\n" followed by the
// node file's text as the driver returned it; in the device log it is one copy.
//
// json/soc_acpu_info_1_<collectTime>.data: one compact line,
// {"eventId":"222200004","happenTime":T,"objectId":"soc_acpu_info","content":{
//  "soc_id":0,"deMin":i,"deMax":i,"acpu_num":i,"core":b,"event":b,"abnormal":b,
//  "interval":u,"count":u,"process_info":[{"valid":b,"name":s,"pid":u,
//  "bind_cpu_id":u,"group_id":u,"collect_time":[s,...]},...]}}
namespace acpu {

constexpr const char* kNodeDir = "/sys/devices/virtual/event_sched/event_sched/node/";
constexpr const char* kCpusetFile = "/sys/fs/cgroup/cpuset/ACPU/cpuset.cpus";

constexpr const char* kDeviceLogPrefix = "acpu_device_";
constexpr const char* kCoreLogPrefix = "acpu_core_";
constexpr const char* kEventLogPrefix = "acpu_event_";
constexpr const char* kAbnormalLogPrefix = "acpu_abnormal_";
constexpr const char* kProcessLogPrefix = "acpu_process_";
constexpr const char* kCycleMarker = "@kibo-new:";
constexpr const char* kSectionStart = " START";
constexpr const char* kSectionEnd = " END";

constexpr const char* kRecordFileSuffix = ".data";
constexpr const char* kRecordEventId = "222200004";
constexpr const char* kRecordObjectId = "soc_acpu_info";

// Node files copied once per run into the device log.
inline const std::vector<std::string> kDeviceSnapshotFiles = {"node_list", "cpu_list", "sched_cpu_mask"};
// Sections of the device log; "cpuset" is the copy of the ACPU cpuset file.
inline const std::vector<std::string> kDeviceLogFiles = {"node_list", "cpu_list", "sched_cpu_mask", "cpuset"};
inline const std::vector<std::string> kCoreFiles = {"node_event_resource", "proc_list",
                                                    "cpu_event_resource",  "cpu_cur_thread",
                                                    "cpu_thread_info",     "cpu_sched_track"};
inline const std::vector<std::string> kEventFiles = {"event_trace", "node_event_summary"};
inline const std::vector<std::string> kAbnormalFiles = {
    "node_sched_proc_abnormal_event",
    "node_sched_proc_abnormal_time_in_microsecond",
    "node_sched_publish_in_kernel_abnormal_event",
    "node_sched_publish_in_kernel_abnormal_time_in_microsecond",
    "node_sched_publish_subscribe_abnormal_event",
    "node_sched_publish_subscribe_abnormal_time_in_microsecond",
    "node_sched_publish_syscall_abnormal_event",
    "node_sched_publish_syscall_abnormal_time_in_microsecond",
    "node_sched_wakeup_abnormal_event",
    "node_sched_wakeup_abnormal_time_in_microsecond"};
inline const std::vector<std::string> kProcessFiles = {"proc_pri",        "proc_status",
                                                       "proc_event_num",  "proc_group_event_list",
                                                       "proc_group_list", "proc_group_thread"};

}  // namespace acpu
}  // namespace kibo

#endif
