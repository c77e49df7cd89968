/*
 * Turns a log of per-core CPU samples into one JSON record and one CSV table. AnalyzeCpuCores
 * drives the work: ReadCoresLog fills cores_ line by line, the means and the usage ranking are
 * then derived from it, and both writers format what those steps left there, so they must run
 * last. coresTimeStamp_ is read here but not set, and it goes into the names of both outputs.
 */
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[CpuAnalyzer] ";

using Allocator = rapidjson::Document::AllocatorType;

// Field name to its group of "regexpCoresCpu", walked in name order.
const std::map<std::string, std::size_t>& FieldGroups() {
    static const std::map<std::string, std::size_t> groups{
        {"us", 2}, {"sy", 3}, {"id", 5}, {"hi", 7}, {"si", 8}};
    return groups;
}

}  // namespace

// Gives each line to the first matcher that accepts it and appends its numbers to cores_. It
// returns false only when the file cannot be opened; a log without a usable line still gives true.
// Nothing clears cores_ first, so a second call on the same object adds to the earlier samples.
bool CpuAnalyzer::ReadCoresLog() {
    std::ifstream in(coreLogPath_);
    if (!in.is_open()) {
        std::cerr << kTag << "The file is not found or empty, check your file: " << coreLogPath_ << std::endl;
        return false;
    }
    std::smatch m;
    std::string stamp;
    std::size_t tooLong = 0;
    for (std::string line; std::getline(in, line);) {
        // The length is checked before any matcher runs, so the regular expressions never see an
        // overlong line.
        if (line.size() > cpu_lines::kMaxLineLength) {
            ++tooLong;
            continue;
        }
        // The try sits inside the loop, so a number too large for a double is reported and reading
        // goes on with the next line.
        try {
            if (cpu_lines::MatchCoresCpu(line, m)) {
                auto& core = cores_.coresFields[m[1].str()];
                for (const auto& field : FieldGroups()) {
                    core[field.first].push_back(std::stod(m[field.second].str()));
                }
            } else if (cpu_lines::MatchTop(line, m)) {
                cpu_lines::AddLoadAverages(m, cores_.loadAvg);
            } else if (cpu_lines::MatchTasks(line, m)) {
                cores_.tasks.push_back(std::stod(m[1].str()));
            } else if (cpu_lines::MatchTimeStamp(line, stamp)) {
                // Comes last because it accepts any line with 17 digits in a row; moved up, it
                // could take lines meant for the other matchers.
                cores_.timeStamps.push_back(stamp);
            }
        } catch (const std::out_of_range& e) {
            std::cerr << kTag << "Failed to obtain the regular expression. Error: " << e.what() << std::endl;
        }
    }
    if (tooLong != 0) {
        std::cerr << kTag << "Skipped " << tooLong << " lines longer than " << cpu_lines::kMaxLineLength
                  << " characters in " << coreLogPath_ << std::endl;
    }
    return true;
}

// Returns false when the log cannot be opened or the CSV cannot be written. The outcome of the
// JSON record does not reach the caller.
bool CpuAnalyzer::AnalyzeCpuCores(const std::string& outputDir) {
    if (!ReadCoresLog()) {
        return false;
    }
    for (const auto& core : cores_.coresFields) {
        auto idle = core.second.find("id");
        if (idle != core.second.end()) {
            // Usage is what idle time leaves of 100: idle samples of 90 and 80 average 85, so the
            // core is ranked with 15. A core without an "id" series does not enter the ranking.
            double mean = 0.0;
            Utils::CalcAverage(idle->second, mean);
            cores_.coresUsage.emplace_back(core.first, 100.0 - mean);
        }
    }
    Utils::CalcAverage(cores_.tasks, cores_.tasksMean);
    for (const auto& entry : cores_.loadAvg) {
        Utils::CalcAverage(entry.second, cores_.loadAvgMean[entry.first]);
    }
    // A stable sort keeps cores of equal usage in the order in which coresFields was walked.
    std::stable_sort(cores_.coresUsage.begin(), cores_.coresUsage.end(), Utils::CompareByValueDesc);
    WriteCoresRecord(outputDir);
    return WriteCoresCsv(outputDir);
}

void CpuAnalyzer::WriteCoresRecord(const std::string& outputDir) {
    rapidjson::Document doc;
    doc.SetObject();
    Allocator& allocator = doc.GetAllocator();
    doc.AddMember("objectId", "soc_cpu_ana_core", allocator);
    doc.AddMember("eventId", "222210010", allocator);
    doc.AddMember("happenTime", JsonString(coresTimeStamp_, allocator), allocator);
    rapidjson::Value content(rapidjson::kObjectType);
    content.AddMember("tasks", JsonString(std::to_string(cores_.tasksMean), allocator), allocator);
    rapidjson::Value load(rapidjson::kArrayType);
    // The array holds bare numbers, so a reader can tell them apart only by position, which is the
    // iteration order of loadAvgMean.
    for (const auto& entry : cores_.loadAvgMean) {
        load.PushBack(entry.second, allocator);
    }
    // RapidJSON moves the value into its parent here and leaves load null, so it must be complete
    // before this call.
    content.AddMember("loadAverage", load, allocator);
    content.AddMember("fields", "us, sy, id, hi, si, st", allocator);
    // RapidJSON keeps members in the order they were added, so this object preserves the ranking
    // made by the sort.
    rapidjson::Value sorted(rapidjson::kObjectType);
    for (const auto& usage : cores_.coresUsage) {
        sorted.AddMember(JsonString(usage.first, allocator),
                         JsonString(std::to_string(usage.second), allocator), allocator);
    }
    content.AddMember("coresUsageSorted", sorted, allocator);
    rapidjson::Value cpuUsage(rapidjson::kArrayType);
    for (const auto& core : cores_.coresFields) {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("coreID", JsonString(core.first, allocator), allocator);
        for (const auto& field : core.second) {
            entry.AddMember(JsonString(field.first, allocator),
                            CpuSeriesSummary(field.second, cores_.timeStamps, peakFactor_, troughFactor_,
                                             allocator, nullptr),
                            allocator);
        }
        cpuUsage.PushBack(entry, allocator);
    }
    content.AddMember("cpuUsage", cpuUsage, allocator);
    doc.AddMember("content", content, allocator);
    (void)output_.AddRecord(layout::JsonDir(outputDir) + "soc_cpu_ana_core_" + coresTimeStamp_ + ".data",
                            doc);
}

// Writes one row for each core and field, with one column per timestamp. The table is built in
// memory first and handed to output_ in a single call.
bool CpuAnalyzer::WriteCoresCsv(const std::string& outputDir) {
    const std::string path =
        layout::RawDataDir(outputDir, layout::kCpu) + "/soc_cpu_ana_core_rawdata_" + coresTimeStamp_ + ".csv";
    try {
        std::ostringstream out;
        out << "CoreID"
            << ","
            << "Field"
            << ",";
        for (const std::string& stamp : cores_.timeStamps) {
            // The leading quote makes the cell text, so a spreadsheet does not round the 17-digit
            // number.
            out << "'" << stamp << ",";
        }
        out << '\n';
        for (const auto& core : cores_.coresFields) {
            for (const auto& field : core.second) {
                out << core.first << "," << field.first << ",";
                for (double value : field.second) {
                    // The stream's default precision is six significant digits, so 12.3456789 is
                    // written as 12.3457.
                    out << value << ",";
                }
                out << '\n';
            }
        }
        if (!output_.Add(path, out.str())) {
            std::cerr << kTag << "Failed to Write Cores RawData." << std::endl;
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when writing cpu cores rawdata: " << e.what() << std::endl;
        std::cerr << kTag << "Failed to Write Cores RawData." << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
