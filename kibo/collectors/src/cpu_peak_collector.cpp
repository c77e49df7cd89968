/*
 * Watches the load of each CPU for a set time and runs perf on those that exceed the allowed
 * usage. CheckOption has to accept the settings first, because the scan reads them without further
 * checks. In each round ScanCpuPeaks reads the tick counters twice, turns the differences into
 * idle shares and passes these to EvaluatePeak, which has RecordPeak run perf in a thread and
 * waits for it. The members cpuIds_, cpuList_ and idleCpu_ carry the CPU numbers from the reading
 * to the perf command.
 */
#include "kibo/collectors/cpu_peak_collector.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/fixed_six.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[CpuPeakCollector] ";

// The key must exist, since operator[] of RapidJSON asserts on an absent member; CheckOption
// therefore calls HasMember first. Negative numbers, numbers with a fraction and values beyond 32
// bits are refused.
bool IsUint32(const rapidjson::Value& section, const char* key) {
    return section[key].IsUint();
}

// "cpu<digits>": the number, or false for any other line (the sum line, intr, ctxt...).
bool CpuNumber(const std::string& line, std::uint32_t& id) {
    if (line.compare(0, 3, "cpu") != 0) {
        return false;
    }
    const std::size_t end = line.find(' ');
    // For "cpu12 100 0" the blank is at 5, so two characters from position 3 give "12".
    const std::string digits = line.substr(3, end == std::string::npos ? std::string::npos : end - 3);
    // Nine digits reach at most 999999999, which fits 32 bits, so neither std::stoul nor the cast
    // can lose anything.
    if (!Utils::IsDigits(digits) || digits.size() > 9) {
        return false;
    }
    id = static_cast<std::uint32_t>(std::stoul(digits));
    return true;
}

}  // namespace

CpuPeakCollector::CpuPeakCollector(const std::string& name) : BasicCollector(name) {}

CpuPeakCollector::~CpuPeakCollector() = default;

// Stops at the first setting that fails. Presence is tested before type and type before value,
// because the RapidJSON getters assert on a wrong type.
bool CpuPeakCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    const rapidjson::Value* section = FindSection(config, "CpuPeakCollector");
    // The refusal, then the setting's line (the key's value, or the section itself for "").
    auto fail = [&](const char* message, const char* key, const std::string& expected) {
        std::cerr << kTag << message << std::endl;
        // An empty key stands for the whole section, which may be null here, so FindParam is
        // called only when a key is named.
        const bool whole = *key == '\0';
        TellParam(kTag, whole ? std::string("CpuPeakCollector") : ParamPath("CpuPeakCollector", key),
                  expected, whole ? section : FindParam(section, key));
        return false;
    };
    if (section == nullptr || !section->IsObject()) {
        return fail("CpuPeakCollector param does not exist!", "", "an object");
    }
    const rapidjson::Value& s = *section;
    const std::string ms = "a whole number of milliseconds";
    const std::string fraction = "a number written with a fraction, such as 1.0";
    if (!s.HasMember("scanDuration")) {
        return fail("Scan duration setting for CpuPeakCollector does not exist!", "scanDuration", ms);
    }
    if (!IsUint32(s, "scanDuration")) {
        return fail("Invalid CpuPeakCollector scan duration param type!", "scanDuration", ms);
    }
    if (!s.HasMember("scanPeriod")) {
        return fail("Scan period setting for CpuPeakCollector does not exist!", "scanPeriod", ms);
    }
    if (!IsUint32(s, "scanPeriod")) {
        return fail("Invalid CpuPeakCollector scan period param type!", "scanPeriod", ms);
    }
    if (!s.HasMember("maxUsage")) {
        return fail("maxUsage setting for CpuPeakCollector does not exist!", "maxUsage", fraction);
    }
    // RapidJSON reports IsDouble only for numbers parsed as a double: 90.0 passes, while 90 is an
    // integer and is refused.
    if (!s["maxUsage"].IsDouble()) {
        return fail("Invalid CpuPeakCollector maxUsage param type!", "maxUsage", fraction);
    }
    // Equal values are accepted, so a period of 1000 with a duration of 1000 passes; a period of 0
    // passes too and has its own handling in the scan.
    if (s["scanPeriod"].GetUint() > s["scanDuration"].GetUint()) {
        return fail("Collection duration should be larger than collection period!", "scanPeriod",
                    "a whole number of milliseconds up to scanDuration");
    }
    if (!s.HasMember("collectionDuration")) {
        return fail("Collection duration setting for CpuPeakCollector does not exist!", "collectionDuration",
                    fraction);
    }
    if (!s["collectionDuration"].IsDouble()) {
        return fail("Invalid CpuPeakCollector collection duration param type!", "collectionDuration",
                    fraction);
    }
    if (!s.HasMember("collectionFrequency")) {
        return fail("Collection frequency setting for CpuPeakCollector does not exist!",
                    "collectionFrequency", "a whole number of samples per second");
    }
    if (!IsUint32(s, "collectionFrequency")) {
        return fail("Invalid CpuPeakCollector collection frequency param type!", "collectionFrequency",
                    "a whole number of samples per second");
    }
    return true;
}

bool CpuPeakCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                               const StopFlag* stopFlag) {
    // Set before the steps run, since the first creates this directory and RecordPeak, reached
    // through the second, builds its file names from it.
    collectDir_ = layout::RawDataDir(outputDir, layout::kCpuPeak);
    return RunTimedSteps(
        outputDir, kTag, kTag,
        {{"Cannot create CPU peak collect directory!", [&] { return Utils::CreateDirectory(collectDir_); }},
         {"Failed to collect peak!", [&] { return ScanCpuPeaks(config, stopFlag); }}},
        CostTimeSpelling::kCapital);
}

bool CpuPeakCollector::ScanCpuPeaks(const rapidjson::Document& config, const StopFlag* stopFlag) {
    using Clock = std::chrono::steady_clock;
    const rapidjson::Value& s = config["CpuPeakCollector"];
    const std::uint32_t period = s["scanPeriod"].GetUint();
    // Microseconds, 64-bit: any 32-bit duration fits, and a period of 0 ms still counts.
    std::int64_t remainingUs = static_cast<std::int64_t>(s["scanDuration"].GetUint()) * 1000;
    // The round that starts with exactly 0 left still runs. A duration of 1000 ms with a period of
    // 100 ms gives 11 rounds, at 1000000, 900000 and so on down to 0 microseconds, as long as no
    // round overruns its period.
    while (remainingUs >= 0) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "StopFlag received, CpuPeakCollector has stopped." << std::endl;
            // A requested stop counts as success, unlike a failed reading, which ends the scan
            // with false.
            return true;
        }
        // Taken before the first reading, so the round's time covers both readings, the sleep and
        // any perf recording.
        const Clock::time_point periodStart = Clock::now();
        std::vector<std::uint32_t> idle1;
        std::vector<std::uint32_t> total1;
        if (!ReadCpuStat(idle1, total1)) {
            std::cerr << kTag << "Failed to get CPU info!" << std::endl;
            return false;
        }
        if (period != 0 && Utils::SleepMsWithStopFlag(period, stopFlag) != 0) {
            continue;  // stopped during the period: the check above ends the scan
        }
        std::vector<std::uint32_t> idle2;
        std::vector<std::uint32_t> total2;
        if (!ReadCpuStat(idle2, total2)) {
            std::cerr << kTag << "Failed to get CPU info!" << std::endl;
            return false;
        }
        std::vector<float> shares;
        ComputeIdleShares(idle1, total1, idle2, total2, shares);
        // No shares means that the readings could not be compared; the round is skipped but its
        // time is still charged below.
        if (!shares.empty()) {
            EvaluatePeak(config, shares);
        }
        const auto elapsedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - periodStart).count();
        const std::int64_t elapsedMs = elapsedUs / 1000;
        if (period == 0) {
            // At least one microsecond is charged, otherwise rounds too short to measure would
            // keep the scan from ending.
            remainingUs -= elapsedUs > 0 ? elapsedUs : 1;
        } else if (elapsedMs > static_cast<std::int64_t>(period)) {
            // A long round, usually one with a recording, is charged in full: 5230 ms with a
            // period of 100 ms takes 5230000 microseconds, so recording shortens the scanning that
            // remains.
            remainingUs -= elapsedMs * 1000;
        } else {
            const std::int64_t rest = static_cast<std::int64_t>(period) - elapsedMs;
            if (rest >= 1) {
                (void)Utils::SleepMsWithStopFlag(static_cast<std::uint64_t>(rest), stopFlag);
            }
            // A round within its period is charged the period exactly, which keeps the number of
            // rounds independent of small timing differences.
            remainingUs -= static_cast<std::int64_t>(period) * 1000;
        }
    }
    return true;
}

// Fills idle, total and cpuIds_ in step, so that entry i of each belongs to the same CPU. The
// number in cpuIds_ can differ from i, because offline CPUs leave gaps.
bool CpuPeakCollector::ReadCpuStat(std::vector<std::uint32_t>& idle, std::vector<std::uint32_t>& total) {
    const std::string path = paths::SysPath(paths::kProcStat);
    if (::access(path.c_str(), F_OK) != 0) {
        std::cerr << kTag << "The system file " << paths::kProcStat << " does not exist! " << std::endl;
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        std::cerr << kTag << "Open file /proc/stat failed!" << std::endl;
        return false;
    }
    // Asked once: glibc counts the CPU directories of /sys at every call.
    static const long n = ::sysconf(_SC_NPROCESSORS_CONF);
    if (n < 0) {
        std::cerr << kTag << "Get CPU Cores failed!" << std::endl;
        return false;
    }
    idle.clear();
    total.clear();
    cpuIds_.clear();
    std::string line;
    if (!std::getline(in, line)) {
        return true;  // the sum line is skipped; nothing follows
    }
    // One line per online CPU follows the sum line; offline CPUs have none, so the
    // lines end at the first one that is not "cpu<N>" (not after n lines).
    for (long i = 0; i < n && std::getline(in, line); ++i) {
        std::uint32_t id = 0;
        if (!CpuNumber(line, id)) {
            break;
        }
        std::uint32_t cpuIdle = 0;
        std::uint32_t cpuTotal = 0;
        // One incomplete CPU line fails the whole reading, as the vectors would otherwise lack an
        // entry for that CPU.
        if (!ParseCpuLine(line, cpuIdle, cpuTotal)) {
            return false;
        }
        idle.push_back(cpuIdle);
        total.push_back(cpuTotal);
        cpuIds_.push_back(id);
    }
    return true;
}

bool CpuPeakCollector::ParseCpuLine(const std::string& line, std::uint32_t& idle, std::uint32_t& total) {
    // Tick counters may pass 32 bits on a long-running machine: parsed in 64 bits,
    // kept modulo 2^32 like the sums and differences. A piece of 19 digits or fewer
    // is read in place; any other goes through the digit-string rule.
    auto ticks = [](const char* piece, std::size_t size) -> std::uint32_t {
        // The largest number of 19 digits, just under 10^19, is below 2^64, about 1.8 x 10^19, so
        // the sum in the loop cannot overflow. Longer pieces count as 0.
        if (size > 19) {
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (piece[i] < '0' || piece[i] > '9') {
                const std::string text(piece, size);
                return Utils::IsDigits(text) ? static_cast<std::uint32_t>(std::stoull(text)) : 0;
            }
            value = value * 10 + static_cast<std::uint64_t>(piece[i] - '0');
        }
        // The cast keeps the low 32 bits: 4294967301 becomes 5.
        return static_cast<std::uint32_t>(value);
    };
    // The pieces between single blanks, empty ones dropped, as Utils::Split cuts them;
    // the first names the line, the fifth is the idle counter.
    std::size_t pieces = 0;
    std::uint32_t idleTicks = 0;
    std::uint32_t sum = 0;
    // For "cpu0 10 0 5 80 5" piece 0 is the name, piece 4 gives 80 idle ticks and the sum of the
    // numbers is 100.
    for (std::size_t pos = 0; pos < line.size();) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) {
            end = line.size();
        }
        if (end > pos) {
            if (pieces > 0) {
                const std::uint32_t t = ticks(line.data() + pos, end - pos);
                sum += t;
                if (pieces == 4) {
                    idleTicks = t;
                }
            }
            ++pieces;
        }
        pos = end + 1;
    }
    // The idle counter needs five pieces including the name. The outputs are written only after
    // this test, so a failure leaves them unchanged.
    if (pieces <= 4) {
        std::cerr << kTag << "CPU info is incomplete!" << std::endl;
        return false;
    }
    idle = idleTicks;
    total = sum;
    return true;
}

// Gives for each CPU the part of the period it spent idle. Idle ticks from 800 to 850 and a total
// from 1000 to 1200 make 50 / 200 = 0.25. An empty result means that the period cannot be used.
void CpuPeakCollector::ComputeIdleShares(const std::vector<std::uint32_t>& idle1,
                                         const std::vector<std::uint32_t>& total1,
                                         const std::vector<std::uint32_t>& idle2,
                                         const std::vector<std::uint32_t>& total2,
                                         std::vector<float>& shares) {
    shares.clear();
    const std::size_t n = idle1.size();
    if (total1.size() != n || idle2.size() < n || total2.size() < n) {
        return;  // a CPU went offline between the readings: the period is ignored
    }
    shares.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Equal totals would mean a division by zero. One such CPU discards the period for all of
        // them, so shares never has gaps.
        if (total2[i] == total1[i]) {
            std::cerr << kTag << "Failed to get total CPU time diff (diff is 0)! Ignore this period!"
                      << std::endl;
            shares.clear();
            return;
        }
        // Unsigned subtraction stays right across a wrap of the 32-bit counters: from 4294967290
        // to 10 it gives 16.
        const std::uint32_t idleDiff = idle2[i] - idle1[i];
        const std::uint32_t totalDiff = total2[i] - total1[i];
        shares.push_back(static_cast<float>(idleDiff) / static_cast<float>(totalDiff));
    }
}

// Splits the CPUs into those over the limit, which go into cpuList_, and the others, of which the
// idlest becomes idleCpu_ and later hosts perf.
void CpuPeakCollector::EvaluatePeak(const rapidjson::Document& config, const std::vector<float>& shares) {
    const rapidjson::Value& s = config["CpuPeakCollector"];
    cpuList_.clear();
    // Turns the allowed usage into the least idle share: a maxUsage of 90.0 gives 0.1. A CPU with
    // a share of 0.05 is then listed as busy, one with 0.5 is not.
    const double threshold = (100.0 - s["maxUsage"].GetDouble()) / 100.0;
    float greatest = 0.0F;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const std::uint32_t cpu = i < cpuIds_.size() ? cpuIds_[i] : static_cast<std::uint32_t>(i);
        if (threshold > static_cast<double>(shares[i])) {
            // Each number brings its comma, and RecordPeak takes off the last one.
            cpuList_ += std::to_string(cpu) + ",";
        } else if (shares[i] > greatest) {
            // Only a strictly greater share replaces the candidate, so among equal ones the first
            // in the list stays.
            greatest = shares[i];
            idleCpu_ = cpu;
        }
    }
    if (cpuList_.empty()) {
        return;
    }
    std::cout << kTag << "CPU info has a peak! Start a thread for perf collection!" << std::endl;
    const std::uint32_t frequency = s["collectionFrequency"].GetUint();
    const double duration = s["collectionDuration"].GetDouble();
    std::thread recorder([this, frequency, duration] { RecordPeak(frequency, duration); });
    // Waiting here keeps cpuList_ and idleCpu_ unchanged while the recorder uses them, and no
    // second recording can start meanwhile.
    recorder.join();
}

void CpuPeakCollector::RecordPeak(std::uint32_t frequency, double duration) {
    // Turns "1,3," into "1,3", the form that perf takes after -C. The list must not be empty,
    // which EvaluatePeak ensures by returning early.
    cpuList_.pop_back();
    std::cout << kTag << "CPU " << cpuList_ << " need to be collected!" << std::endl;
    std::string stamp;
    if (!CheckedTimeStamp(kTag, "Failed to get curr timeStamp. Perf collection failed!", stamp)) {
        return;
    }
    const std::string base = collectDir_ + "cpu_peak_collect_CPU_" + cpuList_ + "_" + stamp;
    const std::string seconds = FixedSix(duration);
    // taskset places perf on the idlest CPU so that it adds little load to the busy ones it
    // measures. -C limits the sampling to the listed CPUs, -F sets the samples per second and -g
    // records call chains. The sleep command sets the length, since perf record ends with the
    // command it started.
    Command record{"taskset",      "-c",     std::to_string(idleCpu_),
                   "perf",         "record", "-o",
                   base + ".data", "-F",     std::to_string(frequency),
                   "-C",           cpuList_, "-a",
                   "-g",           "--",     "sleep",
                   seconds};
    record.WritesFile(base + ".data");
    if (Utils::ExecuteCommandStatus(record) != 0) {
        std::cerr << kTag << "Perf record command execution failed!" << std::endl;
        // Without a successful recording there is no data for perf script to read.
        return;
    }
    // perf script turns the binary recording into text, which goes to a file of the same base
    // name. If it fails, that is only logged: the recording stays and the scan continues.
    Command script{"perf", "script", "-i", base + ".data"};
    script.RedirectStdout(base + ".unfold", false);
    if (Utils::ExecuteCommandStatus(script) != 0) {
        std::cerr << kTag << "perf script command execution failed!" << std::endl;
    }
}

}  // namespace kibo
