#ifndef KIBO_UTILS_OUTPUT_LAYOUT_H
#define KIBO_UTILS_OUTPUT_LAYOUT_H

#include <string>

namespace kibo {
namespace layout {

// The tree of one run below its output directory ("<base>kibo_data_<stamp>/", or the
// history data path): collectors write raw_data/<family>/ and json/, analyzers read
// them and write json/ and csv/, comparators read two such trees. Every name here is
// read by a mission other than the one that writes it.
constexpr const char* kRawDataDir = "raw_data";
// The mode of every directory kibo makes, whatever the umask (its files are 0600).
constexpr unsigned kDirMode = 0700;
constexpr const char* kJsonDir = "json";
constexpr const char* kCsvDir = "csv";
constexpr const char* kEnvInfoDir = "env_info";
// In env_info/: one line per mission and how long it took.
constexpr const char* kCostTimeLog = "time_cost.log";
// In env_info/ of a run cut short by a stop signal: one line per mission that stopped early.
constexpr const char* kInterruptedLog = "kibo_interrupted.log";

// The families below raw_data/ (and csv/).
constexpr const char* kAcpu = "acpu";
constexpr const char* kBench = "bench";
constexpr const char* kCacheGrind = "cachegrind";
constexpr const char* kCallGrind = "callgrind";
constexpr const char* kCorrelation = "correlation";
constexpr const char* kCpu = "cpu";
constexpr const char* kCpuPeak = "cpu_peak";
constexpr const char* kDdr = "ddr";
constexpr const char* kHotFun = "hotFun";
constexpr const char* kLib = "lib";
constexpr const char* kMassif = "massif";
constexpr const char* kMbuf = "mbuf";
constexpr const char* kMem = "mem";
constexpr const char* kNpuCore = "npuCore";
constexpr const char* kSched = "sched";
constexpr const char* kSchedAna = "schedAna";
constexpr const char* kSysCall = "sys_call";
constexpr const char* kTopdown = "topdown";
constexpr const char* kVopu = "vopu";

// File prefixes one mission writes and another finds; a time stamp and the ending follow.
// CPU collector, read by the CPU analyzer and comparator.
constexpr const char* kCpuGlobalPrefix = "cpu_global_1_";
constexpr const char* kCpuCoresPrefix = "cpu_cores_1_";
constexpr const char* kCpuUsagePrefix = "soc_rud_cpu_usage_info_1_";
// The CPU analyzer's look in json/ for the collector's usage records, run number open.
constexpr const char* kCpuUsageRecordPrefix = "soc_rud_cpu_usage_info_";
// Memory collector, read by the memory analyzer and comparator.
constexpr const char* kMemoryInfoName = "soc_rud_memory_info";
constexpr const char* kMemoryInfoPrefix = "soc_rud_memory_info_1_";
constexpr const char* kProcessMemRawName = "soc_rud_process_mem_rawdata_info";
constexpr const char* kProcessMemRawPrefix = "soc_rud_process_mem_rawdata_info_1_";
// DDR collector, read by the DDR analyzer and comparator; the analyzer's result, read by
// the comparator and the correlation analyzer.
constexpr const char* kDdrBandwidthPrefix = "soc_ddr_bandwidth_usage_info_1_";
constexpr const char* kDdrAnaPrefix = "soc_ddr_ana_info_1_";
// NPU core collector, read by the correlation analyzer.
constexpr const char* kNpuUsagePrefix = "soc_ai_resource_usage_info_1_";
// Scheduling collector's recordings, read by the scheduling analyzer.
// The collector names them "<stem><run number>_<stamp>"; the analyzers read run 1.
constexpr const char* kSchedGlobalRecordStem = "sched_global_record_";
constexpr const char* kSchedGlobalTimehistStem = "sched_global_timehist_";
constexpr const char* kSchedGlobalRecordPrefix = "sched_global_record_1_";
constexpr const char* kSchedCorePrefix = "sched_core_";
constexpr const char* kSchedProcessPrefix = "sched_process_";
constexpr const char* kSchedRecordInfix = "_record_1_";
constexpr const char* kSchedGlobalTimehistPrefix = "sched_global_timehist_1_";
// Scheduling analyzer's time-history records, read by the correlation analyzer.
constexpr const char* kSchedGlobalTimehistAnaPrefix = "soc_schedAna_global_timehist_ana_1_";
constexpr const char* kSchedCoreTimehistAnaPrefix = "soc_schedAna_core_timehist_ana_";
constexpr const char* kSchedProcessTimehistAnaPrefix = "soc_schedAna_process_timehist_ana_";
// CPU analyzer's loading table, read by the correlation analyzer.
constexpr const char* kCpuLoadingPrefix = "soc_cpu_ana_loading_rawdata_";
// ACPU collector's record, read by the ACPU analyzer.
constexpr const char* kAcpuRecordPrefix = "soc_acpu_info_1_";
// Hot-function collector's records, read by the hot-function comparator.
constexpr const char* kHotFunPrefix = "hotfun_";

// "<outputDir>json/" and the like; outputDir ends in '/'.
std::string JsonDir(const std::string& outputDir);
std::string CsvDir(const std::string& outputDir);
std::string EnvInfoDir(const std::string& outputDir);
// "<outputDir>raw_data/<family>/" and "<outputDir>csv/<family>/".
std::string RawDataDir(const std::string& outputDir, const std::string& family);
std::string CsvDir(const std::string& outputDir, const std::string& family);
// "<outputDir>env_info/time_cost.log".
std::string CostTimeLog(const std::string& outputDir);
// "<outputDir>env_info/kibo_interrupted.log".
std::string InterruptedLog(const std::string& outputDir);

}  // namespace layout
}  // namespace kibo

#endif
