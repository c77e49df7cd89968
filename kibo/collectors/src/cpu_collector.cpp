// The CPU usage collector: options, the four samplers, the raw logs and the run.
#include "kibo/collectors/cpu_collector.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/fixed_six.h"
#include "kibo/utils/interrupt_marker.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[CpuCollector] ";
constexpr std::uint32_t kMaxCount = 600;
// At most this many thread lines per process (`awk 'NR<=10'`).
constexpr std::size_t kThreadLines = 10;

std::string CountText(std::uint32_t count) {
    return std::to_string(count);
}

std::string FixedThree(double seconds) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(3) << seconds;
    return os.str();
}

void PrintStopLine() {
    std::cout << kTag << "StopFlag received, CPU collector has stopped." << std::endl;
}

// A stopped run is no success: it says what it sampled and kept, and writes no cost line.
bool StoppedEarly(const std::string& outputDir, double sampledSeconds, const CpuCollectParam& param,
                  const std::string& kept) {
    PrintStopLine();
    const double planned = static_cast<double>(param.count_) * param.interval_;
    ReportStoppedEarly(
        outputDir, "CpuCollector",
        "sampled " + SecondsText(sampledSeconds) + " s of " + SecondsText(planned) + " s, " + kept);
    return false;
}

}  // namespace

CpuCollector::CpuCollector(const std::string& name) : BasicCollector(name) {}

CpuCollector::~CpuCollector() = default;

namespace {

// The keys of the section, each required, in the order they are checked.
// `top -d` takes only a positive interval.
const std::vector<ParamRule> kParams = {
    {"job", ParamType::kArray},
    {"interval", ParamType::kDouble,
     "a number of seconds above 0 and at most 3600, written with a fraction, such as 1.0", 0.0, 3600.0, true},
    {"process", ParamType::kArray},
    // `top -n` takes no 0.
    {"count", ParamType::kUint, "a whole number of samples from 1 to 4294967295 (above 600 taken as 600)", 1,
     4294967295.0},
    {"thread_collector", ParamType::kBool},
    {"json_output", ParamType::kBool}};

const std::vector<std::string> kJobs = {"global", "core", "selected_process"};

}  // namespace

bool CpuCollector::ParseConfig(const rapidjson::Document& config) {
    const rapidjson::Value* section = FindSection(config, "CpuCollector");
    if (section == nullptr || !section->IsObject()) {
        std::cerr << kTag << "Failed to parse 'CpuCollector' field in config file." << std::endl;
        return false;
    }
    if (const ParamRule* missing = MissingParam(section, kParams)) {
        std::cerr << kTag << "Failed to parse '" << missing->key << "' field in config file." << std::endl;
        return false;
    }
    return WrongParam(section, kParams) == nullptr;
}

bool CpuCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return RunGuarded(kTag, [&] {
        if (!ParseConfig(config)) {
            std::cerr << kTag << "Error occurs: "
                      << "Invalid CpuCollector param type" << std::endl;
            TellSectionProblem(kTag, "CpuCollector", FindSection(config, "CpuCollector"), kParams);
            return false;
        }
        const rapidjson::Value& section = config["CpuCollector"];
        if (const ParamRule* out = OutOfRangeParam(&section, kParams)) {
            std::cerr << kTag << "Error occurs: "
                      << "Invalid CpuCollector param value" << std::endl;
            TellParam(kTag, ParamPath("CpuCollector", out->key), *out, &section[out->key]);
            return false;
        }
        if (!AppendStrings(kTag, section["job"], "CpuCollector.job", "Illegal job type, should be string.",
                           param_.jobs_)) {
            return false;
        }
        // A name that is no job would collect nothing for it.
        for (std::size_t i = 0; i < param_.jobs_.size(); ++i) {
            if (std::find(kJobs.begin(), kJobs.end(), param_.jobs_[i]) == kJobs.end()) {
                std::cerr << kTag << "Illegal job: " << param_.jobs_[i] << std::endl;
                TellParam(kTag, ParamPath("CpuCollector.job", i), OneOf(kJobs),
                          &section["job"][static_cast<rapidjson::SizeType>(i)]);
                return false;
            }
        }
        param_.interval_ = section["interval"].GetDouble();
        param_.count_ = section["count"].GetUint();
        if (param_.count_ > kMaxCount) {
            std::cout << kTag << "over the CPU collect counts limit, resize it to " << kMaxCount << std::endl;
            param_.count_ = kMaxCount;
        }
        if (!AppendStrings(kTag, section["process"], "CpuCollector.process",
                           "Illegal process type, should be string.", param_.processes_)) {
            return false;
        }
        param_.threadCollector_ = section["thread_collector"].GetBool();
        param_.jsonOutput_ = section["json_output"].GetBool();
        return true;
    });
}

bool CpuCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                           const StopFlag* stopFlag) {
    return RunGuarded(kTag, [&] {
        return RunTimedSteps(
            outputDir, kTag, kTag,
            {{"Failed to get time stamp!", [&] { return Utils::GetCurrentTimeStamp(runTimeStamp_); }},
             {"Failed to process cpu info!", [&] { return ProcessCpuInfo(outputDir, stopFlag); }}});
    });
}

bool CpuCollector::ProcessCpuInfo(const std::string& outputDir, const StopFlag* stopFlag) {
    rawDataDir_ = layout::RawDataDir(outputDir, layout::kCpu);
    jsonDir_ = layout::JsonDir(outputDir);
    (void)Utils::CreateDirectory(rawDataDir_);
    const auto sampling = std::chrono::steady_clock::now();
    auto sampled = [&sampling] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - sampling).count();
    };
    if (StopRequested(stopFlag)) {
        return StoppedEarly(outputDir, sampled(), param_, "no log or record written");
    }
    // A stop during the sampling keeps the samples that every sampler completed. Writing
    // them takes moments and goes on after a stop: what was sampled is never lost.
    const std::uint32_t samples = RunJobs(stopFlag);
    const bool stopped = samples < param_.count_;
    const double seconds = sampled();
    if (!stopped && !toolFailures_.empty()) {
        for (const std::string& failure : toolFailures_) {
            std::cerr << kTag << failure << std::endl;
        }
        std::cerr << kTag << "no log or record written" << std::endl;
        return false;
    }
    if (stopped && samples == 0) {
        return StoppedEarly(outputDir, seconds, param_, "no log or record written");
    }
    if (!WriteRawData(nullptr)) {
        return false;
    }
    if (param_.jsonOutput_) {
        // One line per sample, the file written whole.
        const std::string recordPath = jsonDir_ + "soc_rud_cpu_usage_info_" + runTimeStamp_ + ".data";
        std::string records;
        for (std::uint32_t k = 0; k < samples; ++k) {
            rapidjson::Document record = BuildCpuRecord(k);
            if (!record.IsObject()) {
                std::cout << kTag << "Error: Document is empty." << std::endl;
                return false;
            }
            if (!AddRecordLine(kTag, recordPath, record, records)) {
                return false;
            }
        }
        if (!records.empty() && !WriteOutput(kTag, recordPath, records, OutputMode::kTruncate)) {
            return false;
        }
    }
    return stopped ? StoppedEarly(outputDir, seconds, param_,
                                  std::to_string(samples) + " of " + std::to_string(param_.count_) +
                                      " samples written")
                   : true;
}

void CpuCollector::InitCpuData(const CpuCollectParam& param, CpuData& data) {
    data = CpuData();
    data.count_ = param.count_;
    data.interval_ = param.interval_;
    data.jobs_ = param.jobs_;
    data.processes_ = param.processes_;
    data.namedPids_.resize(param.processes_.size());
    data.threadCollector_ = param.threadCollector_;
    data.jsonOutput_ = param.jsonOutput_;
}

std::uint32_t CpuCollector::RunJobs(const StopFlag* stopFlag) {
    CpuData fresh;
    InitCpuData(param_, fresh);
    cpuData_ = std::move(fresh);
    SampleAll(stopFlag);
    const std::uint32_t samples = StopRequested(stopFlag) ? KeepCompleteSamples(cpuData_) : param_.count_;
    BuildSampleLists();
    return samples;
}

// Every job runs, also after a stop: they only cut what was sampled.
void CpuCollector::BuildSampleLists() {
    globalTimeStamp_ = cpuData_.globalTimeStamp_;
    coresTimeStamp_ = cpuData_.coresTimeStamp_;
    threadTimeStamp_ = cpuData_.threadTimeStamp_;
    NameConfiguredProcesses();
    SplitUsageSamples();
    SplitTop10Processes();
    SplitThreadSamples();
    for (const std::string& job : param_.jobs_) {
        if (job == "global") {
            ExtractGlobalInfo();
        } else if (job == "core") {
            ExtractCoresInfo();
        } else if (job == "selected_process") {
            ExtractSelectedProcesses();
        } else {
            std::cout << kTag << "Warning: Unexpected job: " << job << std::endl;
        }
    }
    ReportUnmatchedNames();
}

void CpuCollector::SampleAll(const StopFlag* stopFlag) {
    CpuData* data = &cpuData_;
    std::thread global([this, data, stopFlag] { SampleTopGlobal(data, stopFlag); });
    std::thread cores([this, data, stopFlag] { SampleTopCores(data, stopFlag); });
    std::thread processes([this, data, stopFlag] { SampleProcesses(data, stopFlag); });
    std::thread threads([this, data, stopFlag] { SampleTopThreads(data, stopFlag); });
    global.join();
    cores.join();
    processes.join();
    threads.join();
}

// The top commands end early once the stop flag is set; the iterations they printed
// until then are kept.
void CpuCollector::SampleTopGlobal(CpuData* data, const StopFlag* stopFlag) {
    if (!Utils::GetCurrentTimeStamp(data->globalTimeStamp_)) {
        std::cerr << kTag << "Failed to get cpu info time stamp!" << std::endl;
        data->globalTimeStamp_.clear();
    }
    Command top{"top", "-b", "-n",  CountText(data->count_), "-d", FixedSix(data->interval_), "-w",
                "512", "-o", "%CPU"};
    top.StopOn(stopFlag);
    data->topGlobalLines_ = RunTop("global sampling", top);
}

void CpuCollector::SampleTopCores(CpuData* data, const StopFlag* stopFlag) {
    if (!Utils::GetCurrentTimeStamp(data->coresTimeStamp_)) {
        std::cerr << kTag << "Failed to get cpu cores info time stamp!" << std::endl;
        data->coresTimeStamp_.clear();
    }
    Command top{"top", "-1", "-b", "-n", CountText(data->count_), "-d", FixedSix(data->interval_),
                "-w",  "512"};
    top.StopOn(stopFlag);
    data->topCoresLines_ = CoresLines(RunTop("core sampling", top));
}

// What `awk '{ if (substr($1,1,1) ~ /t/ ) print} { if (substr($1,1,1) ~ /T/ ) print}
// { if (substr($1,1,1) ~ /%/ ) print} { if (substr($1,1,1) ~ /M/ ) {print "";print "";}}'`
// keeps of top's lines: those whose first field starts with t, T or % (the top line, the
// task line, one line per CPU), and two empty lines for each whose first field starts
// with M (the memory lines). Not run as a program after top: a stop interrupts every
// program of a line, and the filter would give nothing of what top printed until then.
std::vector<std::string> CpuCollector::CoresLines(const std::vector<std::string>& topLines) {
    std::vector<std::string> kept;
    for (const std::string& line : topLines) {
        const std::size_t first = line.find_first_not_of(" \t");
        const char c = first == std::string::npos ? '\0' : line[first];
        if (c == 't' || c == 'T' || c == '%') {
            kept.push_back(line);
        } else if (c == 'M') {
            kept.emplace_back();
            kept.emplace_back();
        }
    }
    return kept;
}

// Listing k starts interval_ x k seconds after the first one, so that it describes
// the same moment as the k-th top iteration. A listing that cannot start then (the
// ones before it took longer than their interval) starts late, says so, and its
// record is stamped with the moment it really started.
void CpuCollector::SampleProcesses(CpuData* data, const StopFlag* stopFlag) {
    if (data->count_ == 0) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto ended = start;
    const double intervalMs =
        std::isfinite(data->interval_) && data->interval_ > 0.0 ? data->interval_ * 1000.0 : 0.0;
    for (std::uint32_t k = 0; k < data->count_; ++k) {
        if (k != 0) {
            const double dueMs = std::min(intervalMs * k, 1e15);
            const auto due = start + std::chrono::milliseconds(static_cast<std::int64_t>(dueMs));
            (void)Utils::SleepUntilWithStopFlag(due, stopFlag);
            if (StopRequested(stopFlag)) {
                return;
            }
            if (intervalMs > 0.0 && ended > due) {
                const double late = std::chrono::duration<double>(Clock::now() - due).count();
                std::cout << kTag << "Warning: sample " << k << " started " << FixedThree(late)
                          << " s late: the samples before it took longer than their interval of "
                          << FixedSix(data->interval_) << " s." << std::endl;
            }
        }
        std::string stamp;
        if (!Utils::GetCurrentTimeStamp(stamp)) {
            stamp.clear();  // the record falls back to its computed time
        }
        data->listingTimeStamps_.push_back(stamp);
        std::vector<std::string> listing =
            RunCommand(Command{"ps", "--no-header", "--cols", "512", "-eo",
                               "user,pid,%cpu,%mem,vsz,rss,psr,comm", "--sort", "-%cpu"});
        if (data->threadCollector_) {
            // One listing of all threads right after the process listing, instead of one
            // ps per process: the threads then describe the same moment as the processes,
            // and the listing keeps to its interval.
            data->processThreads_ = ListAllThreads();
            data->listingThreads_.push_back(data->processThreads_);
        }
        // The configured names as pidof finds them, once the listing is taken.
        for (std::size_t i = 0; i < data->processes_.size(); ++i) {
            std::vector<std::string> pids;
            (void)PidsOfName(data->processes_[i], pids);
            data->namedPids_[i].insert(pids.begin(), pids.end());
        }
        listing.emplace_back();
        data->psLines_.insert(data->psLines_.end(), std::make_move_iterator(listing.begin()),
                              std::make_move_iterator(listing.end()));
        ended = Clock::now();
    }
}

std::map<std::string, std::vector<std::string>> CpuCollector::ListAllThreads() {
    const Command ps{"ps", "--no-header", "-eL", "-o", "user,tid,pid,%cpu,%mem,vsz,rss,psr,comm"};
    return GroupThreadLines(RunCommand(ps));
}

std::map<std::string, std::vector<std::string>> CpuCollector::GroupThreadLines(
    const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> threads;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        Utils::Split(line, " ", fields);
        // user, tid, pid, ...: the pid is the third column.
        if (fields.size() < 3 || fields[2].find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::vector<std::string>& list = threads[fields[2]];
        if (list.size() < kThreadLines) {
            list.push_back(line);
        }
    }
    return threads;
}

const std::map<std::string, std::vector<std::string>>& CpuCollector::ThreadsOfListing(std::uint32_t k) const {
    return k < cpuData_.listingThreads_.size() ? cpuData_.listingThreads_[k] : cpuData_.processThreads_;
}

void CpuCollector::SampleTopThreads(CpuData* data, const StopFlag* stopFlag) {
    if (!Utils::GetCurrentTimeStamp(data->threadTimeStamp_)) {
        std::cerr << kTag << "Failed to get thread info time stamp!" << std::endl;
        data->threadTimeStamp_.clear();
    }
    Command top{"top", "-b", "-n",  CountText(data->count_), "-d", FixedSix(data->interval_), "-w", "512",
                "-H",  "-o", "%CPU"};
    top.StopOn(stopFlag);
    data->topThreadLines_ = RunTop("thread sampling", top);
}

std::vector<std::string> CpuCollector::RunTop(const std::string& what, Command command) {
    std::vector<std::string> lines;
    const CommandResult r = RunTool(std::move(command));
    if (!r.started) {
        std::cerr << "[kibo_utils]: execute command failed." << std::endl;
        std::cerr << kTag << "execute command failed." << std::endl;
    }
    Utils::OutputLines(r.out, lines);
    // A top that refused its arguments (or failed) sampled nothing: the job fails.
    if (!r.stopped && r.status != 0) {
        std::lock_guard<std::mutex> lock(toolMutex_);
        toolFailures_.push_back("top of the " + what + " failed: " + ToolReason(r));
    }
    return lines;
}

std::vector<std::string> CpuCollector::RunCommand(const Command& command) {
    std::vector<std::string> lines;
    if (!Utils::ExecuteCommandLines(command, lines)) {
        std::cerr << kTag << "execute command failed." << std::endl;
        lines.clear();
    }
    return lines;
}

bool CpuCollector::WriteRawData(const StopFlag* stopFlag) {
    if (param_.count_ == 0 || StopRequested(stopFlag)) {
        return true;
    }
    return WriteSamples(usageSamples_, usageLogName_, stopFlag) &&
           WriteSamples(globalSamples_, globalLogName_, stopFlag) &&
           WriteSamples(coresSamples_, coreLogName_, stopFlag) &&
           WriteSamples(selectedSamples_, selectedLogName_, stopFlag) &&
           WriteSamples(threadSamples_, threadLogName_, stopFlag);
}

bool CpuCollector::WriteSamples(const SampleList& samples, const std::string& logName,
                                const StopFlag* stopFlag) {
    if (logName.empty()) {
        return true;
    }
    std::string text;
    for (const Sample& sample : samples) {
        if (StopRequested(stopFlag)) {
            break;
        }
        for (const std::string& line : sample) {
            if (StopRequested(stopFlag)) {
                break;
            }
            text += line;
            text.push_back('\n');
        }
        text.push_back('\n');
    }
    return WriteOutput(kTag, rawDataDir_ + logName, text, OutputMode::kTruncate);
}

}  // namespace kibo
