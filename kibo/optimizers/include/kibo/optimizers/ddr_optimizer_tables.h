#ifndef KIBO_OPTIMIZERS_DDR_OPTIMIZER_TABLES_H
#define KIBO_OPTIMIZERS_DDR_OPTIMIZER_TABLES_H

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kibo/qos/qos_partition_config.h"

namespace kibo {

// Stress kind -> per-second rates of one stress run.
using SampleMap = std::map<std::string, std::vector<double>>;

// Partition name -> MPAM partition id; manual mode accepts exactly these names.
extern const std::map<std::string, std::uint32_t> g_mpamIdTable;
// What the start-up pass writes to a partition that holds no setting yet.
extern const std::vector<QosPartitionConfig> g_defaultQosSettings;
// Stress kind -> the partitions the search tunes for it.
extern const std::map<std::string, std::vector<std::uint32_t>> g_stressKindPartitions;
// Samples of the baseline run and of the run that gave the global best.
extern SampleMap g_basePerfData;
extern SampleMap g_bestPerfData;
// One-tailed critical values of Student's t with 19 degrees of freedom.
extern const std::map<std::string, double> g_tCriticalValues;
// The rate line of loadforge, groups in pairs (kind, rate).
extern const std::regex g_stressLineRegex;

// The four kinds with empty lists.
SampleMap EmptySampleMap();

}  // namespace kibo

#endif
