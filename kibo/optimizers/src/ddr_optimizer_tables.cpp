#include "kibo/optimizers/ddr_optimizer_tables.h"

namespace kibo {

namespace {

QosPartitionConfig DefaultEntry(const char* name, std::uint32_t mpamId, std::uint32_t masterId) {
    QosPartitionConfig c;
    c.name = name;
    c.mpamId = mpamId;
    c.bwLow = 0;
    c.bwHigh = 51;
    c.hardlimit = 1;
    c.masterId = masterId;
    c.priority = 5;
    return c;
}

}  // namespace

const std::map<std::string, std::uint32_t> g_mpamIdTable = {
    {"cpu", 0},     {"vopu_venc", 1}, {"vopu_vdec", 2}, {"vopu_vrs", 3},   {"npu_dat", 5},
    {"npu_ins", 6}, {"sdma", 7},      {"isp_vicap", 8}, {"isp_viproc", 9}, {"isp_vipe", 10}};

const std::vector<QosPartitionConfig> g_defaultQosSettings = {
    DefaultEntry("cpu", 0, 0),        DefaultEntry("npu_dat", 5, 9),     DefaultEntry("npu_ins", 6, 10),
    DefaultEntry("vopu_venc", 1, 0),  DefaultEntry("vopu_vdec", 2, 1),   DefaultEntry("vopu_vrs", 3, 2),
    DefaultEntry("isp_vicap", 8, 15), DefaultEntry("isp_viproc", 9, 16), DefaultEntry("isp_vipe", 10, 17),
    DefaultEntry("sdma", 7, 13)};

const std::map<std::string, std::vector<std::uint32_t>> g_stressKindPartitions = {
    {"cpu", {0}}, {"npu", {5}}, {"vopu", {3}}};

SampleMap EmptySampleMap() {
    return {{"npu", {}}, {"cpu", {}}, {"vopu", {}}, {"isp", {}}};
}

SampleMap g_basePerfData = EmptySampleMap();
SampleMap g_bestPerfData = EmptySampleMap();

const std::map<std::string, double> g_tCriticalValues = {
    {"0.25", 0.688},  {"0.2", 0.861},  {"0.15", 1.066},  {"0.1", 1.328},   {"0.05", 1.729},
    {"0.025", 2.093}, {"0.01", 2.539}, {"0.005", 2.861}, {"0.001", 3.579}, {"0.0005", 3.883}};

const std::regex g_stressLineRegex(
    R"(^(npu)Stress : (\d+\.\d+) fps. (cpu)Stress : (\d+\.\d+) fps. vopuVencStress : \d+\.\d+ fps. )"
    R"((vopu)VrsStress : (\d+\.\d+) fps. (isp)Stress : (\d+\.\d+) fps.)",
    std::regex::ECMAScript);

}  // namespace kibo
