/*
 * Merges the time lines of several data sources into one CSV table, with a row per time stamp and
 * a group of columns per source. Analyze runs the steps in a fixed order: the settings and paths
 * go into param_, then each source loads its data and adds its stamps to the shared happenTimes_,
 * then the table is written. The sources must have been processed before the first column is
 * written, because the rows come from that set. Each source with data then extends the same table
 * file in turn. A failed save removes the new table, while a good one removes the older tables.
 */
#include "kibo/analyzers/correlation_analyzer.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kibo/analyzers/correlation_cpu.h"
#include "kibo/analyzers/correlation_ddr.h"
#include "kibo/analyzers/correlation_npucore.h"
#include "kibo/analyzers/correlation_sched.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";
const char kTablePrefix[] = "soc_correlation_ana_info_";
// Ten seconds in microseconds, which fits the 32-bit unsigned value that GetUint returns.
constexpr std::uint64_t kMaxPeakIntervalUs = 10000000;

// The rank is the index in kSources: "cpu" gives 1, and a name that is not listed gives 4, after
// the known ones. The bound 4 must follow the size of the array.
std::size_t SourceRank(const std::string& name) {
    static const char* const kSources[] = {"npucore", "cpu", "ddr", "sched"};
    std::size_t rank = 0;
    while (rank < 4 && name != kSources[rank]) {
        ++rank;
    }
    return rank;
}

}  // namespace

// Known sources compare by rank and unknown ones by name. "sched" (3) comes before "gpu" (4),
// while "gpu" and "nic" both rank 4 and fall back to the text, so two different names are never
// equivalent.
bool CorrelationAnalyzer::SourceOrder::operator()(const std::string& a, const std::string& b) const {
    const std::size_t ra = SourceRank(a);
    const std::size_t rb = SourceRank(b);
    return ra != rb ? ra < rb : a < b;
}

CorrelationAnalyzer::~CorrelationAnalyzer() = default;

bool CorrelationAnalyzer::Analyze(const rapidjson::Document& config, const std::string& outputDir,
                                  const StopFlag* stopFlag) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunMissionSteps(kTag, {{"", [&] { return CheckOption(config, "analyzer"); }},
                                {"Failed to initialize file path.", [&] { return InitFilePath(outputDir); }},
                                {"Failed to process info.", [&] { return ProcessInfo(stopFlag); }},
                                {"Failed to save info.", [&] { return SaveInfo(stopFlag); }}})) {
        return false;
    }
    // The cost time is recorded only after the four steps succeed, and the result of recording it
    // becomes the result of the analysis.
    return Utils::RecordCostTime(outputDir, kTag, start);
}

bool CorrelationAnalyzer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take(kTag, "Failed to parse config.", [&] { return ParseConfig(config); });
}

// Both settings are looked up before either type is checked, so a missing sched is reported even
// when the interval has the wrong type. param_ is complete only when this returns true.
bool CorrelationAnalyzer::ParseConfig(const rapidjson::Document& config) {
    // The reason after the common start, then which setting and what it must be.
    auto refuse = [](const char* reason, const std::string& path, const std::string& expected,
                     const rapidjson::Value* found) {
        std::cerr << kTag << "Error occurs when parsing config: [CorrelationAnalyzer] " << reason
                  << std::endl;
        TellParam(kTag, path, expected, found);
        return false;
    };
    const std::string intervalText =
        "a whole number of microseconds from 0 to " + std::to_string(kMaxPeakIntervalUs);
    // These names feed the error text alone; the comparison further down has its own list, and the
    // two must be changed together.
    const std::string schedText = OneOf({"global", "core", "process"});
    const rapidjson::Value* section = FindSection(config, "CorrelationAnalyzer");
    if (section == nullptr) {
        return refuse("CorrelationAnalyzer is missing.", "CorrelationAnalyzer", "an object", nullptr);
    }
    if (!section->IsObject()) {
        return refuse("CorrelationAnalyzer should be an object.", "CorrelationAnalyzer", "an object",
                      section);
    }
    const rapidjson::Value* interval = FindParam(section, "peak_interval_us");
    if (interval == nullptr) {
        return refuse("The analyzer param peak_interval_us is missing.",
                      "CorrelationAnalyzer.peak_interval_us", intervalText, nullptr);
    }
    const rapidjson::Value* sched = FindParam(section, "sched");
    if (sched == nullptr) {
        return refuse("The analyzer param sched is missing.", "CorrelationAnalyzer.sched", schedText,
                      nullptr);
    }
    // A number written with a fraction or an exponent is a double to the reader.
    if (!interval->IsUint()) {
        return refuse("Invalid analyzer param type.", "CorrelationAnalyzer.peak_interval_us", intervalText,
                      interval);
    }
    if (!sched->IsString()) {
        return refuse("Invalid analyzer param type.", "CorrelationAnalyzer.sched", schedText, sched);
    }
    // IsUint has already refused negative numbers and values beyond 32 bits, so the upper bound is
    // what remains: 10000000 passes and 10000001 is refused.
    if (interval->GetUint() > kMaxPeakIntervalUs) {
        return refuse("Param peak_interval_us if out of range.", "CorrelationAnalyzer.peak_interval_us",
                      intervalText, interval);
    }
    param_.peakIntervalUs = interval->GetUint();
    // Building the string with its length keeps an embedded NUL in the text, so "core" followed by
    // NUL and more characters does not pass as "core".
    const std::string job(sched->GetString(), sched->GetStringLength());
    if (job != "global" && job != "core" && job != "process") {
        return refuse("Invalid sched job.", "CorrelationAnalyzer.sched", schedText, sched);
    }
    param_.schedJob = job;
    return true;
}

// The output directory is also the tree the sources read from, hence dataPath. Only the directory
// is made here; the table itself is first written by WriteTimeStamp.
bool CorrelationAnalyzer::InitFilePath(const std::string& outputDir) {
    param_.dataPath = outputDir;
    const std::string dir = outputDir + layout::kCsvDir + "/" + layout::kCorrelation;
    if (!Utils::CreateDirectory(dir)) {
        std::cerr << kTag << "Failed to create directory. " << std::endl;
        return false;
    }
    std::cout << kTag << "Create output directory successfully, the dir is " << dir << std::endl;
    std::string stamp;
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        std::cerr << kTag << "Failed to get curr timeStamp." << std::endl;
        return false;
    }
    param_.outputFile = dir + "/" + kTablePrefix + stamp + ".csv";
    return true;
}

bool CorrelationAnalyzer::ProcessInfo(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Failed to process analyzer because of stopFlag." << std::endl;
        return false;
    }
    // The groups of columns follow the iteration order of correlators_, not the order of these
    // lines.
    correlators_.emplace("ddr", std::make_unique<CorrelationDdr>());
    correlators_.emplace("cpu", std::make_unique<CorrelationCpu>());
    correlators_.emplace("npucore", std::make_unique<CorrelationNpucore>());
    correlators_.emplace("sched", std::make_unique<CorrelationSched>());
    for (auto& entry : correlators_) {
        // The result is left unread on purpose of the flow: one source that cannot load does not
        // stop the others, and SaveInfo passes over a source whose HasData is false.
        entry.second->Process(param_, happenTimes_);
    }
    return true;
}

bool CorrelationAnalyzer::SaveInfo(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Failed to save output file because of stopFlag." << std::endl;
        return false;
    }
    if (!WriteTimeStamp()) {
        std::cerr << kTag << "Failed to write time stamp." << std::endl;
        return false;
    }
    bool saved = true;
    // A failing source does not end the loop, so the later ones still run and report their own
    // errors before the table is dropped.
    for (auto& entry : correlators_) {
        if (!entry.second->HasData()) {
            continue;
        }
        if (entry.second->Save(param_.outputFile)) {
            std::cout << kTag << "Save " << entry.first << " data successfully" << std::endl;
        } else {
            saved = false;
        }
    }
    // The stamps now live in the first column of the table, so the set can be emptied whatever the
    // outcome.
    happenTimes_.Clear();
    // A table without the columns of a source that had data is no result: this run's
    // table (its name carries this run's stamp) is removed.
    if (!saved) {
        (void)::unlink(param_.outputFile.c_str());
        return false;
    }
    // The whole table replaces those that earlier analyses of the tree left.
    const std::string dir = param_.outputFile.substr(0, param_.outputFile.rfind('/') + 1);
    // Older tables go only once the new one is complete, so a failed run leaves them in place. The
    // comparison is by text: this run's table is spared because its listed path is expected to be
    // spelt like param_.outputFile.
    for (const std::string& table : Utils::FindFilesByPattern(dir, kTablePrefix, "csv")) {
        if (table != param_.outputFile) {
            (void)::unlink(table.c_str());
        }
    }
    return true;
}

bool CorrelationAnalyzer::WriteTimeStamp() {
    TableWriter out;
    if (!out.Open(param_.outputFile)) {
        std::cerr << kTag << "Failed to open file for writting time stamp." << std::endl;
        return false;
    }
    out.Append("happen_time,\n");
    // The keys must go out in ascending order, since ExtendTableWithSource walks the table and a
    // source side by side. Every line ends in a comma, so a source can append its cells directly.
    for (const HappenTimeSet::Key& key : happenTimes_.Sorted()) {
        out.Append(std::string(key.data(), key.size()));
        out.Append(",\n");
    }
    if (!out.Commit()) {
        std::cerr << kTag << "Failed to open file for writting time stamp." << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
