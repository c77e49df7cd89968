/*
 * Samples DDR bandwidth per partition and turns the samples into JSON records. CheckOption
 * validates the settings and stores the job, count and interval; Collect then runs four steps that
 * depend on each other: naming the files under a common time stamp, reading or setting the
 * partition configuration and enabling monitoring, sampling into a raw log, and converting that
 * log. Sampling and conversion share the raw log and the g_ddrSampleTimes queue, which must stay
 * in the same order because the conversion skips the stamp lines in the log. The three id tables
 * have to agree with each other.
 */
#include "kibo/collectors/ddr_collector.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "kibo/qos/qos_control.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[DdrCollector] ";
constexpr const char* kBandwidthFile = "/proc/qos/bwstat/bandwidth";
constexpr const char* kUsageObject = "soc_ddr_bandwidth_usage_info";
constexpr const char* kQosObject = "soc_qos_mata_config_info";
constexpr const char* kEventId = "962200001";
// A bwHigh equal to this value marks a partition as not configured, which makes InitQosConfig
// apply the default row.
constexpr std::uint32_t kUnsetBwHigh = 101;
constexpr std::uint32_t kMonitorPeriod = 10000;
constexpr std::uint32_t kNoMaster = 0xFFFFFFFFU;

// Reinterprets the unsigned word as signed, so kNoMaster (0xFFFFFFFF) is written as "-1" while
// small ids such as 17 are unchanged.
std::string Signed(std::uint32_t v) {
    return std::to_string(static_cast<std::int32_t>(v));
}

// The leading decimal integer of the text; false when it has none or it does not fit 32 bits.
bool LeadingInt(const std::string& text, long long& out) {
    // strtoll sets errno on a range error but does not reset it on success, so a leftover ERANGE
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Without digits, end stays at the start of the text. The explicit limits are needed because
    // long long is wider than 32 bits: 3000000000 parses without ERANGE but is refused here.
    // Trailing text is accepted, so "120 x" gives 120.
    if (end == text.c_str() || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

// Name, mpam id and master id of the partitions; the ids skip 4. A partition added here also needs
// its id in g_ddrMonitorIds, to be passed to SetMbwu, and in g_ddrMpamNames, or its rows are
// dropped as unknown.
const std::vector<QosPartitionConfig> g_ddrQosDefaults = {
    DefaultPartitionConfig("cpu", 0, kNoMaster), DefaultPartitionConfig("vopu_venc", 1, 0),
    DefaultPartitionConfig("vopu_vdec", 2, 1),   DefaultPartitionConfig("vopu_vrs", 3, 2),
    DefaultPartitionConfig("npu_dat", 5, 9),     DefaultPartitionConfig("npu_ins", 6, 10),
    DefaultPartitionConfig("sdma", 7, 13),       DefaultPartitionConfig("isp_vicap", 8, 15),
    DefaultPartitionConfig("isp_viproc", 9, 16), DefaultPartitionConfig("isp_vipe", 10, 17)};

// Besides translating ids to record keys, the size of this map fixes the sample layout: ten ids
// plus "total" make groups of 11 in OutputDdrInfo.
const std::map<std::string, std::string> g_ddrMpamNames = {
    {"0", "cpu"},        {"1", "vopu_venc"}, {"2", "vopu_vdec"}, {"3", "vopu_vrs"},
    {"5", "npu_dat"},    {"6", "npu_ins"},   {"7", "sdma"},      {"8", "isp_vicap"},
    {"9", "isp_viproc"}, {"10", "isp_vipe"}, {"total", "total"}};

const std::vector<std::uint32_t> g_ddrMonitorIds = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};

// One stamp per sample, pushed by ProcessDdrInfo and taken from the front by OutputDdrInfo, so the
// n-th group of rows gets the n-th stamp. It lives outside the object, so collectors in one
// process share it.
std::deque<std::string> g_ddrSampleTimes;

// Scales so that 51200 is 100 percent: 25600 gives "50.000000", and 60000 would give 117.1875 and
// is cut to "100.000000". The small margin in the comparison keeps rounding noise at exactly 100
// from counting as an excess.
std::string DdrCollector::UsageText(long long value) {
    double usage = static_cast<double>(value) / 51200.0 * 100.0;
    if (usage > 100.000001) {
        usage = 100.0;
    }
    std::ostringstream out;
    out << std::fixed << std::setprecision(6) << usage;
    return out.str();
}

// Accepting "global" also sets globalJob_, without which ProcessDdrInfo refuses to sample.
bool DdrCollector::CheckJob(const std::string& job) {
    if (job == "global") {
        globalJob_ = true;
        return true;
    }
    std::cerr << kTag << "Illegal job name: " << job << std::endl;
    return false;
}

bool DdrCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray}, kSampleCount, kSampleInterval};
    return RunGuarded(kTag, [&] {
        // Presence is tested before type, and both before the section is read, because the
        // rapidjson getters below require members that exist and have the right type.
        const rapidjson::Value* section = FindSection(config, "DdrCollector");
        if (MissingParam(section, kParams) != nullptr) {
            return RefuseSection(
                kTag, "[DdrCollector] DdrCollector param is missing! Correct: [job, count, interval]", config,
                "DdrCollector", kParams);
        }
        if (WrongParam(section, kParams) != nullptr) {
            return RefuseSection(kTag, "[DdrCollector] Invalid DdrCollector param type", config,
                                 "DdrCollector", kParams);
        }
        const rapidjson::Value& s = *section;
        if (s["job"].Empty()) {
            std::cerr << kTag << "The job cannot be empty!" << std::endl;
            TellParam(kTag, "DdrCollector.job", "a non-empty array of \"global\"", &s["job"]);
            return false;
        }
        // The position goes into the reported path, so that a refusal points at the offending
        // array element.
        std::size_t index = 0;
        for (const rapidjson::Value& job : s["job"].GetArray()) {
            const std::string path = ParamPath("DdrCollector.job", index++);
            if (!job.IsString()) {
                std::cerr << kTag << "Illegal job type!" << std::endl;
                TellParam(kTag, path, ParamType::kString, &job);
                return false;
            }
            if (!CheckJob(job.GetString())) {
                TellParam(kTag, path, OneOf({"global"}), &job);
                return false;
            }
        }
        count_ = s["count"].GetUint();
        interval_ = s["interval"].GetUint();
        return CheckCountAndInterval(
            kTag, "DdrCollector", s, std::string(kTag) + "Ddr collect count cannot be 0 or larger than 2000!",
            std::string(kTag) + "Ddr collect interval cannot be 0s or larger than 60s!");
    });
}

bool DdrCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                           const StopFlag* stopFlag) {
    // The order matters: the first step sets collectTime_ and the paths the others use, monitoring
    // has to be on before samples are read, and the last step parses what the third one wrote. The
    // lambdas capture by reference, which holds because they run within this call.
    return RunTimedSteps(outputDir, kTag, kTag,
                         {{"Failed to init output file!", [&] { return InitOutputFile(outputDir); }},
                          {"Failed to init qos config!", [&] { return InitQosConfig(); }},
                          {"Failed to process ddr info!", [&] { return ProcessDdrInfo(stopFlag); }},
                          {"Failed to output ddr info!", [&] {
                               // 0 is success, 1 means the raw log could not be opened and earns
                               // the extra hint, 2 means a record could not be built or written.
                               // Both nonzero codes fail the step.
                               const int output = OutputDdrInfo();
                               if (output == 1) {
                                   std::cerr << kTag << "Cannot find ddr rawData file, check your config."
                                             << std::endl;
                               }
                               return output == 0;
                           }}});
}

bool DdrCollector::InitOutputFile(const std::string& outputDir) {
    const std::string dir = outputDir + layout::kRawDataDir + "/" + layout::kDdr;
    if (!Utils::CreateDirectory(dir)) {
        return false;
    }
    std::cout << kTag << "Create ddr rawdata directory successfully! The output dir is " << dir << std::endl;
    // Taken once, so that the raw log, the usage file and the QoS file of a run carry the same
    // stamp in their names.
    if (!CheckedTimeStamp(kTag, "Failed to get curr timeStamp!", collectTime_)) {
        return false;
    }
    rawDataFile_ = dir + "/" + layout::kDdrBandwidthPrefix + collectTime_ + ".log";
    // JsonDir is joined without a separator, so its result has to end in one.
    usageFile_ = layout::JsonDir(outputDir) + layout::kDdrBandwidthPrefix + collectTime_ + ".data";
    qosFile_ = layout::JsonDir(outputDir) + "soc_qos_mata_config_info_" + collectTime_ + ".data";
    return true;
}

// Keeps a partition that is already configured and applies the default row to one that is not,
// then records what is in effect and enables monitoring. A failure to apply defaults ends the step
// before anything is recorded.
bool DdrCollector::InitQosConfig() {
    std::vector<QosPartitionConfig> inEffect;
    for (const QosPartitionConfig& row : g_ddrQosDefaults) {
        // Work on a copy: the query overwrites it, while row must keep the defaults that may be
        // written below.
        QosPartitionConfig current = row;
        (void)QosControl::GetQosConfig(current);  // on failure the copy keeps the defaults
        const bool isCpu = row.name == "cpu";
        // Already configured, so nothing is overwritten. The cpu row has no master, hence the
        // master check is left out for it, and for the others its result does not stop the run.
        if (current.bwHigh != kUnsetBwHigh) {
            if (!isCpu) {
                (void)QosControl::CheckMasterConfig(current);
            }
            inEffect.push_back(current);
            continue;
        }
        std::cout << kTag << row.name << " has not yet set Qos conf, using default settings. " << std::endl;
        if (!isCpu && (!QosControl::SetMasterQosConfig(row.masterId, row.mpamId, row.priority) ||
                       !QosControl::CheckMasterConfig(current))) {
            std::cerr << kTag << "Failed to set qos MasterConfig with default settings!" << std::endl;
            return false;
        }
        // The settings are read back after being written, so the record shows what the query
        // reports and not merely what was requested.
        if (!QosControl::SetMataQosConfig(row.mpamId, row.bwHigh, row.bwLow, row.hardlimit) ||
            !QosControl::GetQosConfig(current)) {
            std::cerr << kTag << "Failed to set qos MataConfig with default settings!" << std::endl;
            return false;
        }
        inEffect.push_back(current);
    }
    std::string records;
    for (const QosPartitionConfig& c : inEffect) {
        rapidjson::Document doc(rapidjson::kObjectType);
        Utils::AddStringMember(EventRecord::kObjectId, kQosObject, doc);
        Utils::AddStringMember(EventRecord::kEventId, kEventId, doc);
        Utils::AddStringMember(EventRecord::kHappenTime, collectTime_, doc);
        rapidjson::Document::AllocatorType& a = doc.GetAllocator();
        rapidjson::Value content(rapidjson::kObjectType);
        // Key and value are copied into the document's allocator, since most values passed in are
        // temporaries that are gone after the call.
        auto add = [&](const char* key, const std::string& value) {
            content.AddMember(rapidjson::Value(key, a), rapidjson::Value(value.c_str(), a), a);
        };
        add("mpam_name", c.name);
        add("mpamid", Signed(c.mpamId));
        add("bw_low", std::to_string(c.bwLow));
        add("bw_high", std::to_string(c.bwHigh));
        add("hardlimit", Signed(c.hardlimit));
        add("master", Signed(c.masterId));
        add("priority", Signed(c.priority));
        doc.AddMember(rapidjson::Value(EventRecord::kContent, a), content, a);
        if (!AddRecordLine(kTag, qosFile_, doc, records)) {
            return false;
        }
    }
    if (!records.empty() && !WriteOutput(kTag, qosFile_, records, OutputMode::kTruncate)) {
        return false;
    }
    if (!QosControl::SetMbwu(g_ddrMonitorIds, kMonitorPeriod)) {
        std::cerr << kTag << "Failed to enable bandwidth monitoring." << std::endl;
        return false;
    }
    // A short pause between enabling the monitors and the first sample; with no stop flag passed,
    // a stop request does not shorten it.
    Utils::SleepMsWithStopFlag(20, nullptr);
    return true;
}

bool DdrCollector::ProcessDdrInfo(const StopFlag* stopFlag) {
    // Stamps left by an earlier run of this process belong to no sample of this one.
    g_ddrSampleTimes.clear();
    // Success without a sample: the raw log is then not created by this step, and OutputDdrInfo
    // answers 1 when it cannot open it.
    if (StopRequested(stopFlag) || count_ == 0) {
        return true;
    }
    const std::string bandwidth = paths::SysPath(kBandwidthFile);
    for (std::uint32_t taken = 0; taken < count_ && !StopRequested(stopFlag); ++taken) {
        if (!globalJob_) {
            return false;
        }
        std::string stamp;
        if (!CheckedTimeStamp(kTag, "Failed to get curr timeStamp!", stamp)) {
            return false;
        }
        // Pushed before the read, in step with the log. If the read or the write then fails, the
        // whole step fails and the conversion is not reached.
        g_ddrSampleTimes.push_back(stamp);
        // The stamp line and the sample, as "echo" and "cat" give them, appended whole.
        std::string sample;
        if (Utils::ExecuteCommandStatus(Command{"cat", bandwidth}, &sample) != 0) {
            std::cerr << kTag << "Fail to CollectDdrInfo!" << std::endl;
            return false;
        }
        if (!WriteOutput(kTag, rawDataFile_, stamp + "\n" + sample, OutputMode::kAppend)) {
            return false;
        }
        // Also waits after the last sample. The flag is passed on, and the loop condition tests it
        // again before another sample starts.
        Utils::SleepWithStopFlag(interval_, stopFlag);
    }
    return true;
}

// Parses the raw log into a flat queue of id and value pairs, closing each sample with a computed
// total, then cuts the queue into groups of 11 and writes one record per group.
int DdrCollector::OutputDdrInfo() {
    std::ifstream in(rawDataFile_);
    if (!in.is_open()) {
        return 1;
    }
    const std::size_t groupSize = g_ddrMpamNames.size();
    std::deque<std::pair<std::string, std::string>> pairs;
    std::size_t rows = 0;
    long long sum = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> pieces;
        Utils::Split(line, "|", pieces);
        // Table rows have five columns; other lines, such as the stamp written ahead of a sample,
        // drop out here.
        if (pieces.size() != 5) {
            continue;
        }
        std::string key = pieces[0];
        std::string value = pieces[1];
        Utils::Trim(key);
        Utils::Trim(value);
        if (key == "mpamid") {
            continue;
        }
        long long v = 0;
        // "total" is a key of the name map but is computed here, so it is refused as an input row;
        // accepting it would double the sum.
        if (key == "total" || g_ddrMpamNames.count(key) == 0) {
            std::cerr << kTag << "Unknown mpam id: " << key << ", row skipped." << std::endl;
            continue;
        }
        if (!LeadingInt(value, v)) {
            std::cerr << kTag << "Bandwidth of mpam id " << key << " is not a number: " << value
                      << ", row skipped." << std::endl;
            continue;
        }
        pairs.emplace_back(key, value);
        ++rows;
        sum += v;
        // Ten accepted rows complete a sample. Ten rows of 1000 give a total of 10000, which
        // UsageText later turns into "19.531250".
        if (rows == groupSize - 1) {
            pairs.emplace_back("total", std::to_string(sum));
            rows = 0;
            sum = 0;
        }
    }
    in.close();
    std::uint32_t ddrType = 0;
    // Only the success of the query matters, the word itself is not used. On failure the step
    // still succeeds, leaving the raw log but no usage file.
    if (!QosControl::QueryDeviceWord(ddrType)) {
        std::cerr << kTag << "Cannot get ddr type." << std::endl;
        return 0;
    }
    std::string records;
    // Needs whole groups: 33 pairs give three records, while with 32 the loop is not entered and
    // no usage file is written.
    while (!pairs.empty() && pairs.size() % groupSize == 0) {
        // Records already built are kept and still written after the break.
        if (g_ddrSampleTimes.empty()) {
            std::cerr << kTag << "No sample time left for a usage record." << std::endl;
            break;
        }
        rapidjson::Document doc(rapidjson::kObjectType);
        Utils::AddStringMember(EventRecord::kObjectId, kUsageObject, doc);
        Utils::AddStringMember(EventRecord::kEventId, kEventId, doc);
        Utils::AddStringMember(EventRecord::kHappenTime, g_ddrSampleTimes.front(), doc);
        g_ddrSampleTimes.pop_front();
        rapidjson::Document::AllocatorType& a = doc.GetAllocator();
        rapidjson::Value content(rapidjson::kObjectType);
        for (std::size_t i = 0; i < groupSize; ++i) {
            // A reference into the queue, so the pair may be popped only after its last use below.
            const auto& pair = pairs.front();
            long long v = 0;
            (void)LeadingInt(pair.second, v);  // checked when the row was read
            const std::string usage = UsageText(v);
            // at() finds its key: rows with ids outside the map were skipped, and "total" is in
            // it.
            content.AddMember(rapidjson::Value(g_ddrMpamNames.at(pair.first).c_str(), a),
                              rapidjson::Value(usage.c_str(), a), a);
            pairs.pop_front();
        }
        doc.AddMember(rapidjson::Value(EventRecord::kContent, a), content, a);
        if (!AddRecordLine(kTag, usageFile_, doc, records)) {
            return 2;
        }
    }
    if (!records.empty() && !WriteOutput(kTag, usageFile_, records, OutputMode::kTruncate)) {
        return 2;
    }
    return 0;
}

}  // namespace kibo
