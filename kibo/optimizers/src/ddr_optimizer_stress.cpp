// Stress runs of loadforge, the progress log and the comparison with the baseline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>

#include "kibo/optimizers/ddr_optimizer.h"
#include "kibo/utils/output_file.h"
#include "tix/base/child_process.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

// Each message in this file starts with this tag, and the same tag goes to WriteOutput.
constexpr const char* kTag = "[DdrOptimizer] ";
constexpr const char* kStressProgram = "./virtual_node/bin/loadforge";
constexpr const char* kStressConfig = "./virtual_node/config/Config.yaml";
constexpr const char* kLauncher = "permexec";
constexpr const char* kAllocGroup = "--allocGroup=default_dm";
// Lines 1 to 4 are the warm-up; lines 5 to 30 are the samples.
constexpr int kFirstSampleLine = 5;
// Up to 26 lines (5 to 30) are sampled; a shorter log is still accepted while it has kMinSamples
// of them.
constexpr int kLastSampleLine = 30;
// Fewer samples than this give no statistic.
constexpr std::size_t kMinSamples = 2;

// Prints the reason and gives back false, so that a caller can write "return Fail(...)" in one
// step.
bool Fail(const char* line) {
    std::cerr << kTag << line << std::endl;
    return false;
}

// "chmod +x" of the stress program.
bool MakeExecutable(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return false;
    }
    // The mask drops the file type bits of st_mode and keeps the permissions already set, so 0644
    // becomes 0755.
    return ::chmod(path, (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
}

}  // namespace

// The console gets the text in any case. The file is appended to until log_ reports a failure,
// after which the text goes to the console alone; a failed write is not reported to the caller.
void DdrOptimizer::WriteLog(const std::string& path, const std::string& text) const {
    std::cout << text << std::endl;
    if (!log_.Failed()) {
        (void)log_.Write(path, text + "\n", OutputMode::kAppend);
    }
}

// Makes the program executable, runs it through the launcher, saves the captured output and parses
// it back from the file. True needs all of these steps to succeed.
bool DdrOptimizer::RunStressLoad(const std::string& logPath, SampleMap& perfData) {
    if (!MakeExecutable(kStressProgram)) {
        return Fail("Failed to run loadforge!");
    }
    // Each run replaces the file, written whole once the run ended; the lines also go
    // to the console as they come.
    std::string text;
    tix::base::ChildOptions options;
    options.argv = {kLauncher, kStressProgram, kStressConfig, kAllocGroup};
    options.stdoutMode = tix::base::ChildStream::kCapture;
    // The callback holds text by reference, so text has to outlive RunChild.
    options.onStdoutLine = [&](const std::string& line) {
        std::cout << line << std::endl;
        text += line;
        text += '\n';
    };
    const tix::base::ChildResult result = tix::base::RunChild(options);
    // The short circuit matters: after a failed run WriteOutput is not called, so the log of the
    // run before stays as it was.
    if (!result.Succeeded() || !WriteOutput(kTag, logPath, text, OutputMode::kTruncate)) {
        return Fail("Failed to run loadforge!");
    }
    return ReadStressOutput(logPath, perfData);
}

// Appends to the vectors in perfData and clears nothing, so a caller that wants one run alone must
// pass empty ones. Samples read before a failure stay in the map.
bool DdrOptimizer::ReadStressOutput(const std::string& logPath, SampleMap& perfData) {
    std::ifstream in(logPath);
    if (!in.is_open() || in.peek() == std::ifstream::traits_type::eof()) {
        std::cerr << kTag << "Failed to open the stress log file - '" << logPath << "'" << std::endl;
        return false;
    }
    std::size_t samples = 0;
    try {
        std::string line;
        for (int number = 1; number <= kLastSampleLine && std::getline(in, line); ++number) {
            if (number < kFirstSampleLine) {
                continue;
            }
            std::smatch match;
            // One sample line that doesn't match refuses the whole run; warm-up lines are skipped
            // unchecked.
            if (!std::regex_search(line, match, g_stressLineRegex)) {
                return Fail("Failed to get stress perfs.");
            }
            // The groups alternate between kind and fps. With eight groups match.size() is 9, so
            // group takes 1, 3, 5 and 7.
            for (std::size_t group = 1; group + 1 < match.size(); group += 2) {
                perfData[match[group].str()].push_back(std::stod(match[group + 1].str()));
            }
            ++samples;
        }
    } catch (const std::exception& e) {
        std::cerr << kTag << "Failed to obtain the regular expression. Error: " << e.what() << std::endl;
        return false;
    }
    // A run without two samples per kind gives no statistic to judge by.
    if (samples < kMinSamples) {
        return Fail("Failed to get stress perfs.");
    }
    return true;
}

// Judges each kind in the baseline, which must have been filled before, and stores its figure in
// results: a t value for cpu, npu and vopu, the lowest fps for isp. The candidate vectors may be
// shortened on the way.
bool DdrOptimizer::ComparePerf(const PsoContext& context, SampleMap& candidatePerf,
                               std::map<std::string, double>& results) {
    bool ok = true;
    for (const auto& entry : g_basePerfData) {
        const std::string& kind = entry.first;
        const std::vector<double>& base = entry.second;
        std::vector<double>& candidate = candidatePerf[kind];
        double t = 0.0;
        if (kind == "cpu") {
            // The test stands left of && so that it still runs, and t is still computed, after
            // another kind has failed.
            ok = PairedTTest(base, candidate, t) && ok;
        } else if (kind == "npu" || kind == "vopu") {
            std::vector<double> scaled(base);
            for (double& v : scaled) {
                // Lowers the bar by the tolerated loss: with a rate of 0.1, a baseline of 30 fps
                // is tested as 27.
                v *= 1.0 - context.aiWorseRate;
            }
            ok = PairedTTest(scaled, candidate, t) && ok;
        } else if (kind == "isp") {
            // Paired by line over the lines both runs have; a missing line is no 0 fps.
            if (candidate.size() != base.size()) {
                std::cerr
                    << kTag
                    << "Warning! Insufficient perf data collection when comparing. Pleass enlarge collect "
                       "times."
                    << std::endl;
                candidate.resize(std::min(candidate.size(), base.size()));
            }
            // min_element on an empty vector gives end(), which must not be dereferenced; t stays
            // 0 here.
            if (candidate.empty()) {
                ok = false;
            } else {
                t = *std::min_element(candidate.begin(), candidate.end());
                // The comparison is strict: with a bound of 28, a lowest value of 28.0 fails.
                ok = t > static_cast<double>(context.camFpsBound) && ok;
            }
        }
        results[kind] = t;
    }
    return ok;
}

// One-sided paired test that the candidate is faster than base. Differences of 1, 2 and 3 give
// mean 2, s = 1 and t = 2 / (1 / sqrt(3)) = 3.46, above 1.729, so true.
bool DdrOptimizer::PairedTTest(const std::vector<double>& base, std::vector<double>& candidate, double& t) {
    if (candidate.size() != base.size()) {
        std::cerr
            << kTag
            << "Warning! Insufficient perf data collection when perf analyzing. Pleass enlarge collect times."
            << std::endl;
        // Pairs exist only where both runs have a line.
        candidate.resize(std::min(candidate.size(), base.size()));
    }
    const std::size_t n = candidate.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += candidate[i] - base[i];
    }
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = candidate[i] - base[i] - mean;
        squares += d * d;
    }
    // One pair or none makes t NaN, and the comparison below is then false.
    const double s = std::sqrt(squares / (count - 1.0));
    t = mean / (s / std::sqrt(count));
    return t > g_tCriticalValues.at("0.05");
}

}  // namespace kibo
