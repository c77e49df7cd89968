// The scheduler collector's run: output paths, the cycles of the perf sched jobs, the
// once-only job and the records.
#include "kibo/collectors/sched_collector.h"

#include <chrono>
#include <iostream>
#include <sstream>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[SchedCollector] ";

void Line(const std::string& text) {
    std::cerr << text << std::endl;
}

}  // namespace

SchedCollector::SchedCollector(const std::string& name) : BasicCollector(name) {}

SchedCollector::~SchedCollector() = default;

bool SchedCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                             const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    if (!InitOutputFiles(outputDir)) {
        Line(std::string(kTag) + "Failed to init output file!");
        return false;
    }
    if (!Utils::GetSystemStartUpTime(systemStartUpTime_)) {
        Line(std::string(kTag) + "Failed to get system start up time!");
        return false;
    }
    if (!ProcessSchedInfo(stopFlag)) {
        Line(std::string(kTag) + "Failed to process sched info!");
        return false;
    }
    if (StopRequested(stopFlag)) {
        Line(std::string(kTag) + "Failed to CreateOutputJson because of stopFlag!");
        return false;
    }
    CreateOutputJson();
    Utils::RecordCostTime(outputDir, kTag, start);
    return true;
}

bool SchedCollector::InitOutputFiles(const std::string& outputDir) {
    const std::string dir = outputDir + layout::kRawDataDir + "/" + layout::kSched;
    if (!Utils::CreateDirectory(dir)) {
        return false;
    }
    rawDataDir_ = dir + "/";
    jsonDir_ = layout::JsonDir(outputDir);
    csvFile_ = layout::CsvDir(outputDir) + "soc_sched_thread_info.csv";
    return true;
}

bool SchedCollector::ProcessSchedInfo(const StopFlag* stopFlag) {
    std::cout << kTag << "Collecting SchedCollector raw data!" << std::endl;
    for (std::uint32_t r = 0; r < config_.count; ++r) {
        if (config_.Enabled("global")) {
            if (StopRequested(stopFlag)) {
                Line(std::string(kTag) + "Failed to process [global] sched info because of stopFlag!");
                return false;
            }
            GenerateGlobalRawData(r);
        }
        if (config_.Enabled("core")) {
            if (StopRequested(stopFlag)) {
                Line(std::string(kTag) + "Failed to process [core] sched info because of stopFlag!");
                return false;
            }
            GenerateCoreRawData(r);
        }
        if (config_.Enabled("process")) {
            if (StopRequested(stopFlag)) {
                Line(std::string(kTag) + "Failed to process [process] sched info because of stopFlag!");
                return false;
            }
            GenerateProcessRawData(r);
        }
        if (config_.Enabled("lite")) {
            if (StopRequested(stopFlag)) {
                Line(std::string(kTag) + "Failed to process [lite] sched info because of stopFlag!");
                return false;
            }
            GenerateLiteRawData(stopFlag, r);
        }
    }
    if (!ProcessOnceJobInfo(stopFlag)) {
        Line(std::string(kTag) + "Failed to process once job info because of stopFlag!");
        return false;
    }
    std::cout << kTag << "Success:: SchedCollector has completed raw data collection!" << std::endl;
    return true;
}

void SchedCollector::CreateOutputJson() {
    if (config_.Enabled("global") && !globalLatencyLogs_.empty()) {
        SaveGlobalLatencyToJson(0);
    }
    if (config_.Enabled("core") && !coreLatencyLogs_.empty()) {
        SaveCoreLatencyToJson(0);
    }
    if (config_.Enabled("priority_affinity")) {
        SaveProcessPriorityToJson();
        SaveProcessAffinityToJson();
        SaveSpecifiedThreadToJson();
        SaveAllThreadInfoToCSV();
    }
    std::cout << kTag << "Success:: SchedCollector has completed JSON data storage!" << std::endl;
}

// perf sched record -o REC [-g] TARGET -- sleep D && perf sched latency -i REC --sort S >> LAT
//   && perf sched timehist -i REC >> TH, each program with its own argument vector.
bool SchedCollector::RunPerfSched(const std::vector<std::string>& target, const std::string& rec,
                                  const std::string& lat, const std::string& th) {
    std::vector<std::string> record{"perf", "sched", "record", "-o", rawDataDir_ + rec};
    if (config_.isCallRecord) {
        record.push_back("-g");
    }
    record.insert(record.end(), target.begin(), target.end());
    record.insert(record.end(), {"--", "sleep", std::to_string(config_.duration)});
    if (Utils::ExecuteCommandStatus(Command(record)) != 0) {
        return false;
    }
    Command latency{"perf", "sched", "latency", "-i", rawDataDir_ + rec, "--sort", config_.sorted};
    latency.RedirectStdout(rawDataDir_ + lat, true);
    if (Utils::ExecuteCommandStatus(latency) != 0) {
        return false;
    }
    Command timehist{"perf", "sched", "timehist", "-i", rawDataDir_ + rec};
    timehist.RedirectStdout(rawDataDir_ + th, true);
    return Utils::ExecuteCommandStatus(timehist) == 0;
}

bool SchedCollector::GenerateGlobalRawData(std::uint32_t r) {
    std::string stamp;
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        Line(std::string(kTag) + "Get global happen time failed.");
        return false;
    }
    globalHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    const std::string rec = layout::kSchedGlobalRecordStem + n + "_" + stamp + ".perf";
    const std::string lat = "sched_global_latency_" + config_.sorted + "_" + n + "_" + stamp + ".log";
    const std::string th = layout::kSchedGlobalTimehistStem + n + "_" + stamp + ".log";
    globalLatencyLogs_.push_back(lat);
    globalTimehistLogs_.push_back(th);
    globalJsonFiles_.push_back("soc_sched_global_latency_info_" + n + "_" + stamp + ".data");
    if (!RunPerfSched({}, rec, lat, th)) {
        Line(std::string(kTag) + "Fail to generate global raw data!");
        return false;
    }
    return true;
}

bool SchedCollector::GenerateCoreRawData(std::uint32_t r) {
    std::string stamp;
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        Line(std::string(kTag) + "Get core happen time failed.");
        return false;
    }
    coreHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    for (std::uint32_t core : config_.coreIds) {
        const std::string id = std::to_string(core);
        const std::string rec = layout::kSchedCorePrefix + id + "_record_" + n + "_" + stamp + ".perf";
        const std::string lat =
            layout::kSchedCorePrefix + id + "_latency_" + config_.sorted + "_" + n + "_" + stamp + ".log";
        const std::string th = layout::kSchedCorePrefix + id + "_timehist_" + n + "_" + stamp + ".log";
        coreLatencyLogs_.push_back(lat);
        coreJsonFiles_.push_back("soc_sched_core_latency_info_core" + id + "_" + n + "_" + stamp + ".data");
        coreTimehistLogs_.push_back(th);
        if (!RunPerfSched({"-C", id}, rec, lat, th)) {
            Line(std::string(kTag) + "Fail to generate core raw data!");
            return false;
        }
    }
    return true;
}

bool SchedCollector::GenerateProcessRawData(std::uint32_t r) {
    std::string stamp;
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        Line(std::string(kTag) + "Get process happen time failed.");
        return false;
    }
    processHappenTimes_.push_back(stamp);
    const std::string n = std::to_string(r + 1);
    for (std::size_t i = 0; i < config_.processPids.size() && i < config_.processNames.size(); ++i) {
        const std::string pid = std::to_string(config_.processPids[i]);
        const std::string head = layout::kSchedProcessPrefix + config_.processNames[i] + "_" + pid;
        const std::string rec = head + "_record_" + n + "_" + stamp + ".perf";
        const std::string lat = head + "_latency_" + config_.sorted + "_" + n + "_" + stamp + ".log";
        const std::string th = head + "_timehist_" + n + "_" + stamp + ".log";
        processLatencyLogs_.push_back(lat);
        processTimehistLogs_.push_back(th);
        if (!RunPerfSched({"-p", pid}, rec, lat, th)) {
            Line(std::string(kTag) + "Fail to generate process raw data!");
            return false;
        }
    }
    return true;
}

}  // namespace kibo
