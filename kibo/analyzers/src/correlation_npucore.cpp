/*
 * Adds the npucore columns to the correlation table. Process locates one file holding a JSON
 * record per line, keeps each sample in samples_ under its quoted time and puts the same times
 * into the shared HappenTimeSet. Save later walks the table and samples_ side by side, which needs
 * both in ascending time order. Save depends on the path and samples Process left behind, and it
 * empties samples_, so one Process serves one Save.
 */
#include "kibo/analyzers/correlation_npucore.h"

#include <fstream>
#include <iostream>

#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";

// Returns false after logging, so that a parser can report and give up in one statement.
bool Fail(const char* text) {
    std::cerr << kTag << "Error occurs when parsing json:" << text << std::endl;
    return false;
}

}  // namespace

bool CorrelationNpucore::Process(const CorrelationParam& param, HappenTimeSet& happenTimes) {
    if (!RunMissionSteps(kTag, {{"Failed to get npucore raw data, skip npucore.",
                                 [&] { return FindUsageFile(param.dataPath); }},
                                {"Failed to get npucore time stamp, skip npucore.",
                                 [&] { return CollectSamples(happenTimes); }}})) {
        return false;
    }
    // A missing peak is logged but does not fail the run: the samples are still worth a column
    // each.
    if (!FindPeak(param.peakIntervalUs)) {
        std::cerr << kTag << "Npucore peak time is empty." << std::endl;
    }
    return true;
}

bool CorrelationNpucore::FindUsageFile(const std::string& dataPath) {
    const std::string dir = layout::JsonDir(dataPath);
    // The path doubles as a flag: Save refuses to run while it is empty.
    dataPath_ = FindSingleFile(dir, layout::kNpuUsagePrefix, "data");
    if (dataPath_.empty()) {
        std::cerr << kTag << "npucore raw data not exist in dir:" << dir << std::endl;
        return false;
    }
    return true;
}

bool CorrelationNpucore::CollectSamples(HappenTimeSet& happenTimes) {
    std::ifstream in(dataPath_);
    if (!in.is_open()) {
        std::cerr << kTag << "Failed to open npucore json file: " << dataPath_ << std::endl;
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        // One bad line fails the whole file, though times from the lines before it are already in
        // happenTimes.
        if (!ParseSample(line, happenTimes)) {
            return false;
        }
    }
    return true;
}

bool CorrelationNpucore::ParseSample(const std::string& line, HappenTimeSet& happenTimes) {
    rapidjson::Document doc;
    if (!Utils::ParseJsonBounded(doc, line.data(), line.size())) {
        return Fail("Parse error.");
    }
    // The stamp must be the 17 digits of a sample time: anything else cannot be a row.
    if (!doc.IsObject() || !doc.HasMember("happenTime") || !doc["happenTime"].IsString() ||
        !IsHappenTime("'" + std::string(doc["happenTime"].GetString()) + "000")) {
        return Fail("Json file lacks of required field [happenTime].");
    }
    // Three zeros widen milliseconds to microseconds, so 20240102030405678 becomes
    // '20240102030405678000, the key form of the table rows.
    const std::string happenTime = "'" + std::string(doc["happenTime"].GetString()) + "000";
    if (!doc.HasMember("content") || !doc["content"].IsArray()) {
        return Fail("Json file lacks of required field [content].");
    }
    for (const rapidjson::Value& element : doc["content"].GetArray()) {
        if (!element.IsObject() || !element.HasMember("npucore") || !element["npucore"].IsString()) {
            return Fail("Json file lacks of required field [npucore].");
        }
        std::vector<std::string> values;
        Utils::Split(element["npucore"].GetString(), " ", values);
        if (values.empty()) {
            return Fail("Invalid npucore data.");
        }
        // The first value is the average and the rest are cores: "35 40 30" means two cores. The
        // widest sample sets the number of columns.
        if (values.size() - 1 > coreCount_) {
            coreCount_ = static_cast<std::uint32_t>(values.size() - 1);
        }
        // Elements of one record share its time, so the last one replaces those before it.
        samples_[happenTime] = std::move(values);
        happenTimes.Insert(happenTime);
    }
    return true;
}

bool CorrelationNpucore::FindPeak(std::uint32_t intervalUs) {
    // With a strict comparison from 0.0, samples that are all zero give no peak, and among equal
    // averages the first one met wins.
    double best = 0.0;
    const std::string* peak = nullptr;
    for (const auto& sample : samples_) {
        double average = 0.0;
        if (Utils::StrToDouble(sample.second.front(), average) && average > best) {
            best = average;
            peak = &sample.first;
        }
    }
    if (peak == nullptr) {
        return false;
    }
    // The windows are built from bare digits, hence the dropped leading quote.
    BuildPeakWindows({peak->substr(1)}, intervalUs, peakWindows_);
    return true;
}

// Takes the header line off the stream, so it has to run before WriteRows. The existing line must
// end in a comma, as the new names are appended directly to it.
void CorrelationNpucore::WriteHeader(std::istream& table, TableWriter& out) const {
    std::string line;
    std::getline(table, line);
    out.Append(line);
    out.Append("npucore_average,");
    for (std::uint32_t k = 0; k < coreCount_; ++k) {
        out.Append("npucore_npucore" + std::to_string(k) + ",");
    }
    out.Append("peak_npucore_average,\n");
}

void CorrelationNpucore::WriteRows(std::istream& table, TableWriter& out) const {
    const std::size_t cells = coreCount_ + 1;
    // One comma per missing cell: two cores plus the average make ",,,".
    const std::string empty(cells, ',');
    auto entry = samples_.begin();
    for (std::string line; std::getline(table, line);) {
        const std::string key = line.substr(0, line.find(','));
        // Samples older than the row have no row of their own and are passed over; neither side
        // ever moves back.
        while (entry != samples_.end() && entry->first < key) {
            ++entry;
        }
        out.Append(line);
        if (entry != samples_.end() && entry->first == key) {
            // A sample with fewer values than the widest gets empty cells, so that the
            // columns of later sources stay in place.
            for (std::size_t i = 0; i < cells; ++i) {
                if (i < entry->second.size()) {
                    out.Append(entry->second[i]);
                }
                out.Append(',');
            }
            ++entry;
        } else {
            out.Append(empty);
        }
        // The guard is for a row with an empty first cell, where substr(1) would throw.
        out.Append(InPeakWindow(key.empty() ? key : key.substr(1), peakWindows_) ? "1," : "0,");
        out.Append('\n');
    }
}

bool CorrelationNpucore::Save(const std::string& tablePath) {
    if (dataPath_.empty()) {
        return false;
    }
    std::ifstream table(tablePath);
    TableWriter out;
    if (!table.is_open() || !out.Open(tablePath)) {
        std::cerr << kTag << "Failed to open file for writting npucore data!" << std::endl;
        return false;
    }
    WriteHeader(table, out);
    WriteRows(table, out);
    samples_.clear();
    // A read error ends the row loop just as the end of the file does, so it is checked here
    // before a shortened table can replace the full one.
    if (table.bad() || !out.Commit()) {
        std::cerr << kTag << "Failed to save npucore data." << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
