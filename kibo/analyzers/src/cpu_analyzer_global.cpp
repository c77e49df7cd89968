/*
 * Turns a log of repeated process listings into JSON records and CSV tables on overall,
 * per-process and per-set CPU use. ParseCpuGlobalData must run first: it reads the log twice, once
 * for the row texts of each snapshot and once for the numbers, and fills global_, the process
 * statistics, the ranking and globalTimeStamp_. AnalyzeCpuGlobal and AnalyzeProcessSets then work
 * from that state, and neither needs the other. The line matchers and CpuSeriesSummary also serve
 * the per-core analysis.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "kibo/analyzers/cpu_analyzer.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/process_line.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[CpuAnalyzer] ";

using Allocator = rapidjson::Document::AllocatorType;

// A comma inside a CSV cell would shift the later columns.
std::string CsvName(std::string name) {
    std::replace(name.begin(), name.end(), ',', '_');
    return name;
}

// The row text of the all-processes copy: USER PID %CPU %MEM VIRT RES - COMMAND, the
// command whole.
std::string ProcessRowText(const std::vector<std::string>& pieces, std::string_view command) {
    // A VIRT value ending in 'g' is multiplied by 1024 twice, so 2.5g becomes 2621440.0; other
    // endings, and RES, are copied as they stand. If no number precedes the 'g', the result is
    // 0.0. The indexes used here need at least ten pieces, which the caller's check for twelve
    // guarantees.
    std::string virt = pieces[4];
    if (!virt.empty() && virt.back() == 'g') {
        double value = 0.0;
        try {
            value = std::stod(virt.substr(0, virt.size() - 1));
        } catch (const std::exception&) {
            value = 0.0;
        }
        std::ostringstream converted;
        converted << std::fixed << std::setprecision(1) << value * 1024 * 1024;
        virt = converted.str();
    }
    return pieces[1] + " " + pieces[0] + " " + pieces[8] + " " + pieces[9] + " " + virt + " " + pieces[5] +
           " - " + std::string(command);
}

bool StartsWith(const std::string& line, const char* prefix) {
    // compare() clips the range to the length of the line, so a line shorter than the prefix gives
    // false and does not throw.
    return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The first run of 17 digits, as regex_search of "\d{17}" finds it.
bool FindTimeStamp(const std::string& line, std::string& stamp) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] >= '0' && line[i] <= '9') {
            if (++run == 17) {
                // The run ends at i, so it began at i - 16: digits filling positions 0 to 16
                // complete it at i = 16 and are copied from 0. A longer run yields its first 17
                // digits. Without a match stamp keeps its old value.
                stamp.assign(line, i - 16, 17);
                return true;
            }
        } else {
            run = 0;
        }
    }
    return false;
}

}  // namespace

namespace cpu_lines {

// The plain text tests come first, so the regular expression runs only on likely lines. The
// matches in m point into line, so they are valid only after a true result and while line is
// unchanged. at() throws std::out_of_range for an unknown pattern name, the same type std::stod
// throws for a number too large, and the callers catch both in one place.
bool MatchTop(const std::string& line, std::smatch& m) {
    return StartsWith(line, "top") && line.find("load average:") != std::string::npos &&
           std::regex_search(line, m, CpuRegexMap().at("regexpTop"));
}

bool MatchTasks(const std::string& line, std::smatch& m) {
    return StartsWith(line, "Tasks:") && std::regex_search(line, m, CpuRegexMap().at("regexpTasks"));
}

bool MatchCpu(const std::string& line, std::smatch& m) {
    return line.find("Cpu(s):") != std::string::npos &&
           std::regex_search(line, m, CpuRegexMap().at("regexpCpu"));
}

bool MatchCoresCpu(const std::string& line, std::smatch& m) {
    // Looks at each "Cpu" in the line until one is followed directly by a digit: "Cpu0" qualifies,
    // the summary's "Cpu(s)" does not. The size test keeps the look-ahead inside the line when
    // "Cpu" ends it.
    bool candidate = false;
    for (std::size_t at = line.find("Cpu"); at != std::string::npos && !candidate;
         at = line.find("Cpu", at + 1)) {
        candidate = at + 3 < line.size() && line[at + 3] >= '0' && line[at + 3] <= '9';
    }
    return candidate && std::regex_search(line, m, CpuRegexMap().at("regexpCoresCpu"));
}

bool MatchTimeStamp(const std::string& line, std::string& stamp) {
    return FindTimeStamp(line, stamp);
}

void AddLoadAverages(const std::smatch& top, std::map<std::string, std::vector<double>>& loadAvg) {
    // All three numbers are converted before any is stored, so a conversion that throws leaves the
    // three series equally long.
    const double one = std::stod(top[2].str());
    const double five = std::stod(top[3].str());
    const double fifteen = std::stod(top[4].str());
    loadAvg["avgLoad1min"].push_back(one);
    loadAvg["avgLoad5min"].push_back(five);
    loadAvg["avgLoad15min"].push_back(fifteen);
}

}  // namespace cpu_lines

// Fills the state that the analysis methods read, from the first log that the search returns. It
// returns false when no log is found, when the log cannot be opened, or when a number or pattern
// lookup is out of range. In the last case the data gathered so far stays in global_, but no
// statistics or ranking are made.
bool CpuAnalyzer::ParseCpuGlobalData(const std::string& rawDataDir) {
    const std::vector<std::string> logs =
        Utils::FindFilesByPattern(rawDataDir, layout::kCpuUsagePrefix, "log");
    if (logs.empty()) {
        std::cerr << kTag << "The CpuCollector does not output the soc_rud_cpu_usage_info_1 rawfile."
                  << std::endl;
        return false;
    }
    usageLogPath_ = logs.front();

    std::ifstream first(usageLogPath_);
    if (!first.is_open()) {
        std::cerr << kTag << "Cannot find cpuGlobalData file: " << usageLogPath_ << std::endl;
        return false;
    }
    std::vector<std::string> snapshot;
    std::vector<std::string> pieces;
    for (std::string line; std::getline(first, line);) {
        if (line.empty() || line.size() > cpu_lines::kMaxLineLength) {
            continue;
        }
        pieces.clear();
        Utils::Split(line, " ", pieces);
        // A process row is recognised by an all-digit first column and at least twelve columns;
        // header lines fail this test.
        if (pieces.size() >= 12 && Utils::IsDigits(pieces[0])) {
            snapshot.push_back(
                ProcessRowText(pieces, process_line::Command(line, process_line::kTopColumns)));
        } else if (!pieces.empty() && pieces[0] == "top" && !snapshot.empty()) {
            // A "top" line starts the next listing and so closes the one before it. The check for
            // an empty snapshot keeps the first "top" line from storing a listing without rows,
            // which would shift the pairing by position in CopyAllProcsInfo.
            procRowSnapshots_.push_back(std::move(snapshot));
            // A moved-from vector has unspecified contents, so it is cleared before it is used
            // again.
            snapshot.clear();
        }
    }
    // No "top" line follows the last listing, so it is stored here.
    if (!snapshot.empty()) {
        procRowSnapshots_.push_back(std::move(snapshot));
    }
    first.close();
    Utils::GetTimeStampFromFileName(usageLogPath_, globalTimeStamp_);

    std::ifstream second(usageLogPath_);
    if (!second.is_open()) {
        std::cerr << kTag << "The file is not found or empty, check your file: " << usageLogPath_
                  << std::endl;
        return false;
    }
    double total = 0.0;
    std::map<std::string, double> usage;
    // Files the running total and the per-process values under the latest stamp, then starts
    // afresh. It must run before the next stamp is pushed, because it uses timeStamps.back(). Rows
    // of 3.0 and 1.5 after stamp A are stored as 4.5 for A once stamp B is read. This keeps
    // totalUsage[i] matched to timeStamps[i]. Rows ahead of the first stamp count towards the
    // first snapshot.
    auto closeSnapshot = [&]() {
        global_.totalUsage.push_back(total);
        total = 0.0;
        global_.snapshotUsage[global_.timeStamps.back()] = std::move(usage);
        usage.clear();
    };
    std::smatch m;
    std::string pid;
    std::string cpu;
    std::string command;
    std::string stamp;
    std::size_t tooLong = 0;
    // The try encloses the whole loop, so unlike in the per-core reader one number out of range
    // ends the parse.
    try {
        for (std::string line; std::getline(second, line);) {
            if (line.size() > cpu_lines::kMaxLineLength) {
                ++tooLong;
            } else if (ReadProcessRow(line, pid, cpu, command)) {
                const double value = std::stod(cpu);
                // The latest command seen for a PID replaces the earlier one, and process sets are
                // later matched against that last value.
                global_.pidCommands[pid] = command;
                global_.pidCpuUsage[pid].push_back(value);
                total += value;
                usage[pid] = value;
            } else if (cpu_lines::MatchTop(line, m)) {
                cpu_lines::AddLoadAverages(m, global_.loadAvg);
            } else if (cpu_lines::MatchTasks(line, m)) {
                global_.tasks.push_back(std::stod(m[1].str()));
            } else if (cpu_lines::MatchCpu(line, m)) {
                // As with the load averages, all values are converted before the first is stored,
                // which keeps the five series in step.
                const double us = std::stod(m[1].str());
                const double sy = std::stod(m[2].str());
                const double id = std::stod(m[4].str());
                const double hi = std::stod(m[6].str());
                const double si = std::stod(m[7].str());
                global_.cpuFields["us"].push_back(us);
                global_.cpuFields["sy"].push_back(sy);
                global_.cpuFields["id"].push_back(id);
                global_.cpuFields["hi"].push_back(hi);
                global_.cpuFields["si"].push_back(si);
            } else if (cpu_lines::MatchTimeStamp(line, stamp)) {
                if (!global_.timeStamps.empty()) {
                    closeSnapshot();
                }
                global_.timeStamps.push_back(stamp);
            }
        }
    } catch (const std::out_of_range& e) {
        std::cerr << kTag << "Failed to obtain the regular expression. Error: " << e.what() << std::endl;
        return false;
    }
    if (tooLong != 0) {
        std::cerr << kTag << "Skipped " << tooLong << " lines longer than " << cpu_lines::kMaxLineLength
                  << " characters in " << usageLogPath_ << std::endl;
    }
    // The last snapshot has no following stamp to close it. Without any stamp there is no key to
    // file it under, so it is dropped.
    if (!global_.timeStamps.empty()) {
        closeSnapshot();
    }

    for (const auto& entry : global_.pidCpuUsage) {
        ProcUsageStat stat;
        stat.pid = entry.first;
        stat.command = global_.pidCommands[entry.first];
        // A series holds only the snapshots that listed the process, so the mean is taken over
        // those. A process listed twice in ten snapshots, with 8.0 and 4.0, gets 6.0 and not 1.2.
        Utils::CalcMaxMinAvg(entry.second, stat.max, stat.min, stat.mean);
        procUsageRank_.emplace_back(entry.first, stat.mean);
        procUsageStats_[entry.first] = std::move(stat);
    }
    std::stable_sort(procUsageRank_.begin(), procUsageRank_.end(), Utils::CompareByValueDesc);
    return true;
}

namespace {

// {"cpuValue", "timeStamp"} per index; an index past the stamps gets an empty stamp.
rapidjson::Value Extremes(const std::vector<double>& series, const std::vector<std::uint32_t>& indexes,
                          const std::vector<std::string>& stamps, Allocator& allocator) {
    rapidjson::Value list(rapidjson::kArrayType);
    // Each index must lie inside series; only the lookup of the stamp is bounds-checked.
    for (std::uint32_t index : indexes) {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("cpuValue", JsonString(std::to_string(series[index]), allocator), allocator);
        entry.AddMember("timeStamp",
                        JsonString(index < stamps.size() ? stamps[index] : std::string(), allocator),
                        allocator);
        list.PushBack(entry, allocator);
    }
    return list;
}

}  // namespace

// Summarises one series as mean, maximum, minimum, peaks and troughs. stamps must run parallel to
// series, since a peak at index i is labelled with stamps[i]. The result is built with the given
// allocator, so it belongs in a document that uses the same one. A null coreNum leaves out
// usagePercent.
rapidjson::Value CpuSeriesSummary(const std::vector<double>& series, const std::vector<std::string>& stamps,
                                  double peakFactor, double troughFactor, Allocator& allocator,
                                  const double* coreNum) {
    double max = 0.0;
    double min = 0.0;
    double mean = 0.0;
    Utils::CalcMaxMinAvg(series, max, min, mean);
    std::vector<std::uint32_t> peaks;
    std::vector<std::uint32_t> troughs;
    Utils::FindPeaks(series, mean, peaks, peakFactor);
    Utils::FindTroughs(series, mean, troughs, troughFactor);
    rapidjson::Value summary(rapidjson::kObjectType);
    if (series.empty()) {
        // Nothing measured: no figures, rather than the zeros of an idle process.
        for (const char* key : {"meanUsage", "maxUsage", "minUsage", "usagePercent"}) {
            if (coreNum != nullptr || std::strcmp(key, "usagePercent") != 0) {
                // StringRef stores the pointer without copying the text, which works because the
                // keys are literals that live as long as the program.
                summary.AddMember(rapidjson::StringRef(key), "N/A", allocator);
            }
        }
        summary.AddMember("peak", rapidjson::Value(rapidjson::kArrayType), allocator);
        summary.AddMember("trought", rapidjson::Value(rapidjson::kArrayType), allocator);
        return summary;
    }
    summary.AddMember("meanUsage", JsonString(std::to_string(mean), allocator), allocator);
    summary.AddMember("maxUsage", JsonString(std::to_string(max), allocator), allocator);
    summary.AddMember("minUsage", JsonString(std::to_string(min), allocator), allocator);
    if (coreNum != nullptr) {
        // Spreads the mean over the cores: a mean of 160 on 8 cores gives 20.
        summary.AddMember("usagePercent", JsonString(std::to_string(mean / *coreNum), allocator), allocator);
    }
    summary.AddMember("peak", Extremes(series, peaks, stamps, allocator), allocator);
    summary.AddMember("trought", Extremes(series, troughs, stamps, allocator), allocator);
    return summary;
}

// Copies the collector's records, adding the full process list of the matching snapshot to each
// and emptying its top10Procs. Record n is paired with snapshot n purely by position. Problems are
// logged and not returned, and records already handed to output_ stay there.
void CpuAnalyzer::CopyAllProcsInfo(const std::string& outputDir) {
    const std::vector<std::string> files =
        Utils::FindFilesByPattern(layout::JsonDir(outputDir), layout::kCpuUsageRecordPrefix, "data");
    if (files.empty()) {
        std::cerr << kTag << "The CpuCollector does not output the soc_rud_cpu_usage_info jsonfile."
                  << std::endl;
        return;
    }
    std::ifstream in(files.front());
    if (!in.is_open()) {
        std::cerr << kTag << "Failed to open the cpuUsageFile file - '" << files.front() << "'" << std::endl;
        return;
    }
    const std::string path =
        layout::JsonDir(outputDir) + "soc_cpu_ana_all_procs_usage_info_" + globalTimeStamp_ + ".data";
    std::uint32_t counter = 0;
    std::uint32_t skipped = 0;
    // One pool for every record: a fresh allocator per line would hand its chunks
    // back to the system after each record.
    std::vector<char> poolBuffer(1 << 20);
    // The pool uses poolBuffer first and allocates further chunks only when a record outgrows it.
    // The buffer is declared earlier so that it outlives the pool.
    rapidjson::MemoryPoolAllocator<> pool(poolBuffer.data(), poolBuffer.size());
    // Clear() runs after the body, also on continue, when doc has already been destroyed. It
    // invalidates everything taken from the pool, so no value of a record may be kept for the next
    // round.
    for (std::string line; std::getline(in, line); pool.Clear()) {
        rapidjson::Document doc(&pool);
        if (!Utils::ParseJsonBounded(doc, line.c_str(), line.size())) {
            std::cerr << kTag << "Exception occurs while parsing cpuUsageFile json file." << std::endl;
            break;
        }
        // Stops when there are more records than snapshots; this check also keeps the index into
        // procRowSnapshots_ in range below.
        if (counter == procRowSnapshots_.size()) {
            std::cerr << kTag << "The data volume of the analyzer is less than that of the collector."
                      << std::endl;
            break;
        }
        // "content" is the collector's object, or an array whose first element is it.
        rapidjson::Value* element = nullptr;
        if (doc.IsObject() && doc.HasMember("content")) {
            rapidjson::Value& content = doc["content"];
            if (content.IsObject()) {
                element = &content;
            } else if (content.IsArray() && !content.Empty() && content[0].IsObject()) {
                element = &content[0];
            }
        }
        if (element == nullptr || !element->HasMember("top10Procs") || !(*element)["top10Procs"].IsArray()) {
            ++skipped;
            // A skipped record still uses up its snapshot, so the records after it keep their own
            // partners.
            ++counter;
            continue;
        }
        Allocator& allocator = doc.GetAllocator();
        rapidjson::Value rows(rapidjson::kArrayType);
        for (const std::string& row : procRowSnapshots_[counter]) {
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("procInfo", JsonString(row, allocator), allocator);
            rows.PushBack(entry, allocator);
        }
        element->AddMember("allProcsInfo", rows, allocator);
        (*element)["top10Procs"].Clear();
        (void)output_.AddRecord(path, doc);
        ++counter;
    }
    if (skipped != 0) {
        std::cerr << kTag << "Skipped " << skipped << " cpuUsageFile records without a top10Procs list."
                  << std::endl;
    }
}

// Writes the merged process copy, then three records to one path, then the CSV. A failure in
// CopyAllProcsInfo does not stop the rest, which depends only on the parsed state.
void CpuAnalyzer::AnalyzeCpuGlobal(const std::string& outputDir) {
    CopyAllProcsInfo(outputDir);
    const std::string path = layout::JsonDir(outputDir) + "soc_cpu_ana_global_" + globalTimeStamp_ + ".data";

    Utils::CalcAverage(global_.tasks, global_.tasksMean);
    for (auto& entry : global_.loadAvg) {
        Utils::CalcAverage(entry.second, global_.loadAvgMean[entry.first]);
    }
    auto addTasksAndLoad = [this](rapidjson::Value& content, Allocator& allocator) {
        content.AddMember("tasks", JsonString(std::to_string(global_.tasksMean), allocator), allocator);
        rapidjson::Value load(rapidjson::kArrayType);
        for (const auto& entry : global_.loadAvgMean) {
            load.PushBack(entry.second, allocator);
        }
        content.AddMember("loadAverage", load, allocator);
    };

    // One record appended to the file: the event head and the content the filler gives.
    auto appendRecord = [&](const std::function<void(rapidjson::Value&, Allocator&)>& fill) {
        rapidjson::Document doc;
        doc.SetObject();
        Allocator& allocator = doc.GetAllocator();
        AddEventHead(doc, allocator);
        rapidjson::Value content(rapidjson::kObjectType);
        fill(content, allocator);
        doc.AddMember("content", content, allocator);
        (void)output_.AddRecord(path, doc);
    };

    appendRecord([&](rapidjson::Value& content, Allocator& allocator) {
        addTasksAndLoad(content, allocator);
        content.AddMember("fields", "us, sy, id, hi, si, st", allocator);
        for (const auto& state : global_.cpuFields) {
            content.AddMember(JsonString(state.first, allocator),
                              CpuSeriesSummary(state.second, global_.timeStamps, peakFactor_, troughFactor_,
                                               allocator, nullptr),
                              allocator);
        }
    });
    appendRecord([&](rapidjson::Value& content, Allocator& allocator) {
        rapidjson::Value top(rapidjson::kObjectType);
        // With fewer than ten processes the object simply has fewer entries. Top_1 is the first in
        // procUsageRank_, the process with the highest mean.
        for (std::size_t rank = 0; rank < procUsageRank_.size() && rank < 10; ++rank) {
            const ProcUsageStat& stat = procUsageStats_[procUsageRank_[rank].first];
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("procPID", JsonString(stat.pid, allocator), allocator);
            entry.AddMember("procCommand", JsonString(stat.command, allocator), allocator);
            entry.AddMember("meanUsage", JsonString(std::to_string(stat.mean), allocator), allocator);
            entry.AddMember("maxUsage", JsonString(std::to_string(stat.max), allocator), allocator);
            entry.AddMember("minUsage", JsonString(std::to_string(stat.min), allocator), allocator);
            top.AddMember(JsonString("Top_" + std::to_string(rank + 1), allocator), entry, allocator);
        }
        content.AddMember("top10ProcInfo", top, allocator);
    });
    // The third record treats the sum over all processes in each snapshot as a series of its own.
    appendRecord([&](rapidjson::Value& content, Allocator& allocator) {
        addTasksAndLoad(content, allocator);
        content.AddMember("cpuTotalInfo",
                          CpuSeriesSummary(global_.totalUsage, global_.timeStamps, peakFactor_, troughFactor_,
                                           allocator, nullptr),
                          allocator);
    });
    WriteGlobalCsv(outputDir);
}

// Writes one row per timestamp, holding the total and then one column per process in ranking
// order. An exception is logged and goes no further.
void CpuAnalyzer::WriteGlobalCsv(const std::string& outputDir) {
    const std::string path =
        layout::RawDataDir(outputDir, layout::kCpu) + "cpu_ana_global_rawdata_" + globalTimeStamp_ + ".csv";
    try {
        std::ostringstream out;
        std::vector<std::string> pids;
        out << "Times"
            << ","
            << "oneCollecTotal"
            << ",";
        for (const auto& ranked : procUsageRank_) {
            // The PIDs are collected in the same loop that writes the header, and WriteFieldValues
            // gets that list, so values and headings share one order. Processes with the same
            // command get the same heading and differ only by position.
            pids.push_back(ranked.first);
            out << CsvName(global_.pidCommands[ranked.first]) << ",";
        }
        out << '\n';
        for (std::size_t i = 0; i < global_.timeStamps.size(); ++i) {
            out << "'" << global_.timeStamps[i] << ",";
            if (i < global_.totalUsage.size()) {
                out << global_.totalUsage[i];
            }
            out << ",";
            WriteFieldValues(out, pids, global_.timeStamps[i]);
            out << '\n';
        }
        (void)output_.Add(path, out.str());
    } catch (const std::exception& e) {
        std::cerr << kTag << "Error occurs when writing cpuglobal rawdata: " << e.what() << std::endl;
    }
}

// Handles each configured set separately: finds its processes, sums their use per snapshot, and
// writes a record and a table. It returns false only when sets exist and none of them was sampled;
// with no sets configured it returns true.
bool CpuAnalyzer::AnalyzeProcessSets(const std::string& outputDir) {
    const std::string recordPath =
        layout::JsonDir(outputDir) + "soc_cpu_ana_selected_process_" + globalTimeStamp_ + ".data";
    const std::string csvPath = layout::RawDataDir(outputDir, layout::kCpu) +
                                "soc_cpu_ana_selected_process_rawdata_" + globalTimeStamp_ + ".csv";
    const double coreNum = static_cast<double>(cpuCoreNum_);
    bool anySampled = false;
    for (const auto& set : processSets_) {
        std::vector<std::string> members;
        std::vector<std::string> unsampled;
        for (const std::string& name : set.second) {
            // Comparing the size before and after the search shows whether this name matched a
            // process. The match is on the exact command, and one name can bring in several PIDs.
            const std::size_t before = members.size();
            for (const auto& entry : global_.pidCommands) {
                if (entry.second == name) {
                    members.push_back(entry.first);
                }
            }
            if (members.size() == before) {
                unsampled.push_back(name);
            }
        }
        if (!unsampled.empty()) {
            std::cerr << kTag << "No sample of " << QuotedNames(unsampled) << " in the process set "
                      << QuotedNames({set.first}) << " in " << usageLogPath_ << std::endl;
        }
        std::vector<double> series;
        std::vector<std::string> stamps;
        // Walking timeStamps keeps the series in log order. A snapshot that lists no member is
        // left out rather than counted as zero: with members at 5 and 3, then absent, then one at
        // 4, the series is 8, 4. stamps grows with series, so their indexes agree.
        for (const std::string& stamp : global_.timeStamps) {
            auto snapshot = global_.snapshotUsage.find(stamp);
            if (snapshot == global_.snapshotUsage.end()) {
                continue;
            }
            double sum = 0.0;
            bool any = false;
            for (const std::string& pid : members) {
                auto value = snapshot->second.find(pid);
                if (value != snapshot->second.end()) {
                    sum += value->second;
                    any = true;
                }
            }
            if (any) {
                series.push_back(sum);
                stamps.push_back(stamp);
            }
        }
        anySampled = anySampled || !series.empty();

        // The record is written even for a set without samples; its procInfo is then empty and its
        // summary shows "N/A".
        rapidjson::Document doc;
        doc.SetObject();
        Allocator& allocator = doc.GetAllocator();
        AddEventHead(doc, allocator);
        rapidjson::Value content(rapidjson::kObjectType);
        rapidjson::Value names(rapidjson::kArrayType);
        for (const std::string& name : set.second) {
            names.PushBack(JsonString(name, allocator), allocator);
        }
        content.AddMember(JsonString(set.first, allocator), names, allocator);
        rapidjson::Value procInfo(rapidjson::kArrayType);
        for (const std::string& pid : members) {
            // Each member comes from pidCommands, and the parse made a statistics entry for each
            // PID there, so this lookup finds an existing one.
            const ProcUsageStat& stat = procUsageStats_[pid];
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("procPID", JsonString(pid, allocator), allocator);
            entry.AddMember("procCommand", JsonString(global_.pidCommands[pid], allocator), allocator);
            entry.AddMember("meanUsage", JsonString(std::to_string(stat.mean), allocator), allocator);
            entry.AddMember("maxUsage", JsonString(std::to_string(stat.max), allocator), allocator);
            entry.AddMember("minUsage", JsonString(std::to_string(stat.min), allocator), allocator);
            procInfo.PushBack(entry, allocator);
        }
        content.AddMember("procInfo", procInfo, allocator);
        // Passing the set's own stamps, not global_.timeStamps, keeps peaks correctly dated when
        // snapshots were left out. The core count adds usagePercent, which the other summaries
        // omit.
        content.AddMember("procSetInfo",
                          CpuSeriesSummary(series, stamps, peakFactor_, troughFactor_, allocator, &coreNum),
                          allocator);
        doc.AddMember("content", content, allocator);
        (void)output_.AddRecord(recordPath, doc);

        try {
            std::ostringstream out;
            out << "Times"
                << "," << CsvName(set.first) << "_total"
                << ",";
            for (const std::string& pid : members) {
                out << CsvName(global_.pidCommands[pid]) << ",";
            }
            out << '\n';
            // Rows cover only the snapshots in series, and the cells follow the order of members,
            // as the header does.
            for (std::size_t i = 0; i < series.size(); ++i) {
                out << "'" << stamps[i] << "," << series[i] << ",";
                WriteFieldValues(out, members, stamps[i]);
                out << '\n';
            }
            (void)output_.Add(csvPath, out.str());
        } catch (const std::exception& e) {
            std::cerr << kTag << "Error occurs when writing process set rawdata: " << e.what() << std::endl;
        }
    }
    // One sampled set is enough for success; sets without samples were already reported by name
    // above.
    if (!processSets_.empty() && !anySampled) {
        std::cerr << kTag << "No process of any process set was sampled: the process_set job has no result."
                  << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
