/*
 * Defines the constant tables of the DDR optimizer, the pattern for one line of stress output, and
 * two sample maps. The tables are const, while the maps are writable globals shared by all code
 * that uses them.
 */
#include "kibo/optimizers/ddr_optimizer_tables.h"

namespace kibo {

const std::map<std::string, std::uint32_t> g_mpamIdTable = {
    {"cpu", 0},     {"vopu_venc", 1}, {"vopu_vdec", 2}, {"vopu_vrs", 3},   {"npu_dat", 5},
    {"npu_ins", 6}, {"sdma", 7},      {"isp_vicap", 8}, {"isp_viproc", 9}, {"isp_vipe", 10}};

const std::vector<QosPartitionConfig> g_defaultQosSettings = {
    DefaultPartitionConfig("cpu", 0, 0),        DefaultPartitionConfig("npu_dat", 5, 9),
    DefaultPartitionConfig("npu_ins", 6, 10),   DefaultPartitionConfig("vopu_venc", 1, 0),
    DefaultPartitionConfig("vopu_vdec", 2, 1),  DefaultPartitionConfig("vopu_vrs", 3, 2),
    DefaultPartitionConfig("isp_vicap", 8, 15), DefaultPartitionConfig("isp_viproc", 9, 16),
    DefaultPartitionConfig("isp_vipe", 10, 17), DefaultPartitionConfig("sdma", 7, 13)};

const std::map<std::string, std::vector<std::uint32_t>> g_stressKindPartitions = {
    {"cpu", {0}}, {"npu", {5}}, {"vopu", {3}}};

SampleMap EmptySampleMap() {
    // The four kinds exist from the start, so a loop over the map meets each of them even before a
    // sample arrives.
    return {{"npu", {}}, {"cpu", {}}, {"vopu", {}}, {"isp", {}}};
}

SampleMap g_basePerfData = EmptySampleMap();
SampleMap g_bestPerfData = EmptySampleMap();

const std::map<std::string, double> g_tCriticalValues = {
    {"0.25", 0.688},  {"0.2", 0.861},  {"0.15", 1.066},  {"0.1", 1.328},   {"0.05", 1.729},
    {"0.025", 2.093}, {"0.01", 2.539}, {"0.005", 2.861}, {"0.001", 3.579}, {"0.0005", 3.883}};

// The vopuVencStress part must be present but is not captured, which leaves four pairs of kind and
// fps. Each number needs a decimal part: "30.0" matches, "30" does not.
const std::regex g_stressLineRegex(
    R"(^(npu)Stress : (\d+\.\d+) fps. (cpu)Stress : (\d+\.\d+) fps. vopuVencStress : \d+\.\d+ fps. )"
    R"((vopu)VrsStress : (\d+\.\d+) fps. (isp)Stress : (\d+\.\d+) fps.)",
    std::regex::ECMAScript);

}  // namespace kibo
