// Latency analysis of a global or core target, and the process scheduling-delay record.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/utils/command.h"
#include "kibo/utils/fixed_six.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[SchedAnalyzer] ";
const char kLatencyEventId[] = "222210060";
const char kLatencyObjectId[] = "soc_sched_ana";
// The line after the task lines of a latency listing.
const char kClosingDashes[] = "-------------";

// The time of the maximum delay: the first word of field 5.
bool MaxDelayAtKey(const SchedAnalyzer::Row& row, double& key) {
    // The size test comes first because row[5] may only be read when six fields are there.
    return row.size() >= 6 && sched_rows::ParseFirstWord(row[5], key);
}

// Tells apart the two ways in which MaxDelayAtKey turns a row down, so it gives a true answer only
// for a row that function has rejected.
std::string MaxDelayAtError(const SchedAnalyzer::Row& row) {
    if (row.size() < 6) {
        return "the row has " + std::to_string(row.size()) + " fields, the time is field 5";
    }
    return "no number in \"" + row[5] + "\"";
}

// Cuts the line like ConvertLineToTokens; false when a labelled field has no ":".
bool CutLatencyLine(const std::string& line, SchedAnalyzer::Row& row, std::string& error) {
    Utils::Split(line, "|", row);
    for (std::size_t i = 0; i < row.size() && i < 3; ++i) {
        Utils::Trim(row[i]);
    }
    for (std::size_t i = 3; i < row.size(); ++i) {
        std::vector<std::string> pieces;
        Utils::Split(row[i], ":", pieces);
        // On a false return the row is left half done: the fields before this one are already
        // reduced to their values, while this one and those after it still hold the raw text.
        if (pieces.size() < 2) {
            error = "field " + std::to_string(i) + " \"" + row[i] + "\" has no label";
            return false;
        }
        // Only the piece after the first colon is kept, so "avg: 0.4 ms" becomes "0.4 ms" and the
        // label is lost.
        row[i] = pieces[1];
        Utils::Trim(row[i]);
    }
    return true;
}

}  // namespace

// The steps depend on their order because each one fills a local that later ones read. The listing
// gives topRows, these give taskFiles, and the task files give both threadLogs and taskRows, from
// which the last two steps build the records. The same kind must go to all of them, since it is
// part of the file names and picks the time stamp.
bool SchedAnalyzer::AnalyzeLatency(const std::string& recordFile, const std::string& latencyFile,
                                   const std::string& timehistFile, const std::string& kind) {
    Rows topRows;
    std::vector<std::string> taskFiles;
    std::vector<std::string> threadLogs;
    // Runs parallel to topRows: the list at index i holds the lines of the task in topRows[i].
    // CreateLatencyAnalyzerJson relies on this pairing.
    std::vector<Rows> taskRows;
    return RunMissionSteps(
        kTag,
        {{"Failed to get and sort " + kind + " latency raw data!",
          [&] { return GetAndSortLatencyRawData(latencyFile, topRows); }},
         {"Failed to generate " + kind + " latency analyzer raw data!",
          [&] { return GenerateLatencyAnalyzerRawData(topRows, taskFiles, recordFile, kind); }},
         {"Failed to generate " + kind + " processTid timehist raw data!",
          [&] { return GenerateTidTimehistFromLatencyFiles(taskFiles, threadLogs, timehistFile, kind); }},
         {"Failed to get and sort " + kind + " latency analyzer raw data!",
          [&] { return GetAndSortLatencyAnalyzerRawData(taskFiles, taskRows); }},
         {"Failed to create " + kind + " latency analyzer output json!",
          [&] { return CreateLatencyAnalyzerJson(topRows, taskRows, kind); }},
         {"Failed to create " + kind + " processTid timehist output json!",
          [&] { return CreateProcessTidTimehistJson(threadLogs, kind); }}});
}

// Which tasks are taken is settled by the order of the listing, since reading stops at topN tasks.
// The sort afterwards only rearranges the rows already chosen.
bool SchedAnalyzer::GetAndSortLatencyRawData(const std::string& latencyFile, Rows& rows) {
    const std::string path = rawDataPath_ + latencyFile;
    std::ifstream in(path);
    if (!in) {
        std::cerr << kTag << "Cannot find collector latency rawData file: " << path << ", check your config."
                  << std::endl;
        // Marks missing input apart from other failures; the return value alone does not tell them
        // apart.
        inputMissing_ = true;
        return false;
    }
    // Four header lines, then the task lines; idle lines do not count toward topN.
    std::uint64_t limit = static_cast<std::uint64_t>(jobConfig_.topN) + 4;
    std::string line;
    for (std::uint64_t i = 0; i < limit && std::getline(in, line); ++i) {
        if (i < 4) {
            continue;
        }
        // The word is looked for in the whole line, so a task whose name merely contains "idle" is
        // left out as well.
        if (line.find("idle") != std::string::npos) {
            ++limit;
            continue;
        }
        // The header is skipped by count before this test, so a dashed rule within the first four
        // lines does not end the reading.
        if (line.find(kClosingDashes) != std::string::npos) {
            break;
        }
        Row row;
        ConvertLineToTokens(line, row);
        // A row without fields is dropped here because later steps read row[0] without testing the
        // size.
        if (!row.empty()) {
            rows.push_back(std::move(row));
        }
    }
    // A row whose time cannot be read is reported but does not make the step fail.
    sched_rows::SortByKey(rows, MaxDelayAtKey, false, [](const Row& row) {
        std::cerr << kTag << "Error occurs when translate string to double for maxDelayAt time: "
                  << MaxDelayAtError(row) << std::endl;
    });
    return true;
}

// The line "worker:101 | 1.2 ms | 3 | avg: 0.4 ms | max: 0.9 ms | max at: 12.5 s" gives the fields
// "worker:101", "1.2 ms", "3", "0.4 ms", "0.9 ms" and "12.5 s". The first three are only trimmed,
// which is why a colon in the task name survives.
bool SchedAnalyzer::ConvertLineToTokens(const std::string& line, Row& row) {
    std::string error;
    if (!CutLatencyLine(line, row, error)) {
        std::cerr << kTag << "Error occurs in ConvertLineToTokens: " << error << std::endl;
        return false;
    }
    return true;
}

// Takes the same key function and the same flag as the SortByKey calls on latency rows; a change
// to one of them has to be made in the others too.
bool SchedAnalyzer::CompareMaxDelayAt(const Row& a, const Row& b) {
    return sched_rows::KeyedBefore(MaxDelayAtKey, a, b, false);
}

bool SchedAnalyzer::GenerateLatencyAnalyzerRawData(const Rows& topRows, std::vector<std::string>& files,
                                                   const std::string& recordFile, const std::string& kind) {
    // Having no tasks is no error at this point, and perf is not started. The run fails later
    // instead, when GetAvgAndMaxDelay is given no rows.
    if (topRows.empty()) {
        return true;
    }
    const std::string& stamp = KindStamp(kind);
    const std::string tracePath = rawDataPath_ + recordFile;
    // A missing trace is only noted here. The failure itself comes from the loop below, where the
    // first task finds no line of its own in the table.
    if (access(tracePath.c_str(), F_OK) != 0) {
        inputMissing_ = true;
    }
    // The per-process table of the trace is the same for every task: it is made once
    // and each task takes its own lines from it.
    const Command perf{"perf", "sched", "latency", "-i", tracePath, "--pids"};
    std::string table;
    Utils::ExecuteCommandStatus(perf, &table);
    std::vector<std::string> tableLines;
    {
        std::istringstream in(table);
        for (std::string line; std::getline(in, line);) {
            tableLines.push_back(std::move(line));
        }
    }
    for (const Row& row : topRows) {
        const std::string& task = row[0];
        std::string safe;
        // The safe form is used for the file name alone; the search in the table goes on with the
        // unchanged task text.
        Utils::ToFileSafeName(safe, task);
        if (safe != task) {
            std::cerr << kTag << "Latency analyzer raw data task for filename replace in " << kind << " : "
                      << task << " to " << safe << std::endl;
        }
        const std::string fileName = "schedAna_" + kind + "_latency_analyzer_" + safe + "_" + stamp + ".log";
        // One name is added per row, with no check for repeats, so that files[i] stays the file of
        // topRows[i]. Leaving one out would shift the pairing and break the size check in
        // CreateLatencyAnalyzerJson.
        files.push_back(fileName);
        // The pattern serves only the command text in the error message below; the lines
        // themselves are chosen by IsTaskLatencyLine.
        std::string pattern = task;
        if (task.find('(') != std::string::npos) {
            std::string tid;
            sched_rows::LatencyTaskName(task, pattern, tid);
        }
        std::string lines;
        for (const std::string& line : tableLines) {
            if (sched_rows::IsTaskLatencyLine(line, task)) {
                lines += line;
                lines += '\n';
            }
        }
        const std::string outPath = analyzerRawDataPath_ + fileName;
        const bool written = AppendText(outPath, lines);
        // A task without lines counts as a failure just like a failed write, and it ends the step
        // at once, so the tasks after it get no file.
        if (lines.empty() || !written) {
            // This command is put together for the message and is not run. It shows the shell form
            // of the work done above, so that it can be repeated by hand.
            Command shown = perf;
            shown.Pipe({"grep", "-e", pattern}).RedirectStdout(outPath, true);
            std::cerr << kTag << "Failed to run perf sched latency --pids | grep processName command: "
                      << shown.ToString() << std::endl;
            return false;
        }
    }
    return true;
}

// Adds one list per file, in the order of the files, even when a file gives no rows. That keeps
// the lists in step with topRows.
bool SchedAnalyzer::GetAndSortLatencyAnalyzerRawData(const std::vector<std::string>& files,
                                                     std::vector<Rows>& rowLists) {
    for (const std::string& file : files) {
        const std::string path = analyzerRawDataPath_ + file;
        std::ifstream in(path);
        if (!in) {
            std::cerr << kTag << "Cannot find latency analyzer rawData file: " << path
                      << ", check your config." << std::endl;
            return false;
        }
        Rows rows;
        for (std::string line; std::getline(in, line);) {
            Row row;
            std::string error;
            // A line that cannot be cut is reported and left out, and the rest of the file is
            // still used.
            if (!CutLatencyLine(line, row, error)) {
                std::cerr << kTag << "Error occurs in GetAndSortLatencyAnalyzerRawData: " << error
                          << std::endl;
                continue;
            }
            rows.push_back(std::move(row));
        }
        sched_rows::SortByKey(rows, MaxDelayAtKey, false, [](const Row& row) {
            std::cerr << kTag << "Error occurs when translate string to double for maxDelayAt time: "
                      << MaxDelayAtError(row) << std::endl;
        });
        rowLists.push_back(std::move(rows));
    }
    return true;
}

bool SchedAnalyzer::CreateLatencyAnalyzerJson(const Rows& topRows, const std::vector<Rows>& rowLists,
                                              const std::string& kind) {
    // Any kind other than "global" is treated as a core: "core3" takes the core stamp and gives a
    // name that starts with "soc_schedAna_core_latency_ana_core3_1_".
    const bool global = kind == "global";
    const std::string& stamp = global ? globalTimeStamp_ : coreTimeStamp_;
    const std::string path =
        global ? jsonPath_ + "soc_schedAna_" + kind + "_latency_ana_1_" + stamp + ".data"
               : jsonPath_ + "soc_schedAna_core_latency_ana_" + kind + "_1_" + stamp + ".data";
    // This must come before the loop below, which walks rowLists but also reads topRows at the
    // same index.
    if (topRows.size() != rowLists.size()) {
        std::cerr << kTag << "SchedAnalyzer failed to get topNAnalyzerTokens, the size of topNTokens "
                  << " should be equal with the size of topNAnalyzerTokens!" << std::endl;
        return false;
    }
    rapidjson::Document doc;
    StartRecord(doc, kLatencyEventId, stamp, kLatencyObjectId);
    auto& allocator = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kArrayType);
    // The first entry of the content sums up all top tasks together; the entries that follow hold
    // one task each, under the name from its field 0.
    if (!AddObjectToContentFromTokens(allocator, content, topRows, "topN_process")) {
        std::cerr << kTag << "Failed to add topN_process object to content!" << std::endl;
        return false;
    }
    for (std::size_t i = 0; i < rowLists.size(); ++i) {
        const std::string& target = topRows[i][0];
        if (!AddObjectToContentFromTokens(allocator, content, rowLists[i], target)) {
            std::cerr << kTag << "Failed to add " << target << " object to content!" << std::endl;
            return false;
        }
    }
    // AddMember moves the array into the document and leaves content null, so nothing may be added
    // to it afterwards. A failure above returns before this, so no partly filled document is
    // handed to output_.
    doc.AddMember("content", content, allocator);
    (void)output_.AddRecord(path, doc);
    return true;
}

bool SchedAnalyzer::AddObjectToContentFromTokens(rapidjson::Document::AllocatorType& allocator,
                                                 rapidjson::Value& content, const Rows& rows,
                                                 const std::string& target) const {
    // The delays are worked out before the object is built, which also turns away an empty list of
    // rows.
    std::string avgDelay;
    std::string maxDelay;
    if (!GetAvgAndMaxDelay(rows, avgDelay, maxDelay)) {
        std::cerr << kTag << "Failed to get avgDelay and maxDelay value!" << std::endl;
        return false;
    }
    rapidjson::Value object(rapidjson::kObjectType);
    object.AddMember("target", JsonString(target, allocator), allocator);
    object.AddMember("avgDelay", JsonString(avgDelay, allocator), allocator);
    object.AddMember("maxDelay", JsonString(maxDelay, allocator), allocator);
    object.AddMember("systemStartUpTime", JsonString(systemStartUpTime_, allocator), allocator);
    rapidjson::Value list(rapidjson::kArrayType);
    // The order of the keys is the order of the fields in a row. The array is static because
    // StringRef keeps only a pointer to the key, and the document outlives this call.
    static const char* const kKeys[] = {"task",         "runtime",      "switches",
                                        "averageDelay", "maximumDelay", "maximumDelayAt"};
    for (const Row& row : rows) {
        // One short row makes the whole target fail. The content array is still untouched then, as
        // the object is pushed only at the end. Fields after the sixth are ignored.
        if (row.size() < 6) {
            std::cerr << kTag << "Error occurs in AddObjectToContentFromTokens: a row has " << row.size()
                      << " fields, 6 are needed" << std::endl;
            return false;
        }
        rapidjson::Value item(rapidjson::kObjectType);
        for (std::size_t i = 0; i < 6; ++i) {
            item.AddMember(rapidjson::StringRef(kKeys[i]), JsonString(row[i], allocator), allocator);
        }
        list.PushBack(item, allocator);
    }
    object.AddMember("sortedList", list, allocator);
    content.PushBack(object, allocator);
    return true;
}

// Both results come from field 4, the maximum delay of each row, so the average is a mean of
// maxima and not of the average delays in field 3. Rows with "0.9 ms" and "1.5 ms" give an average
// of 1.2 and a maximum of 1.5.
bool SchedAnalyzer::GetAvgAndMaxDelay(const Rows& rows, std::string& avgDelay, std::string& maxDelay) {
    if (rows.empty()) {
        std::cerr << kTag << "SchedAnalyzer get tokens AvgDelay and MaxDelay value failed, tokens length "
                  << "should not be equal to 0." << std::endl;
        return false;
    }
    double sum = 0.0;
    double max = 0.0;
    for (const Row& row : rows) {
        double delay = 0.0;
        if (row.size() < 5 || !sched_rows::ParseFirstWord(row[4], delay)) {
            std::cerr << kTag << "Error occurs when translate string to double for maxDelay: "
                      << (row.size() < 5 ? "the row has no field 4" : "no number in \"" + row[4] + "\"")
                      << std::endl;
            // Skipping the row instead would leave the sum too small for the divisor, which is the
            // full number of rows.
            return false;
        }
        sum += delay;
        if (delay > max) {
            max = delay;
        }
    }
    avgDelay = FixedSix(sum / static_cast<double>(rows.size())) + " ms";
    maxDelay = FixedSix(max) + " ms";
    return true;
}

// Works on timehist rows, whose fields differ from those of a latency listing: 0 is the time, 2
// the task, 3 the wait time, 4 the delay and 5 the run time. The result has the same keys as a
// latency row.
void SchedAnalyzer::CreateProcessTimehistSchedDelayJson(const Rows& rows, const std::string& kind) const {
    const std::string path =
        jsonPath_ + "soc_schedAna_process_latency_info_" + kind + "_1_" + processTimeStamp_ + ".data";
    rapidjson::Document doc;
    StartRecord(doc, kLatencyEventId, processTimeStamp_, kLatencyObjectId);
    auto& allocator = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kArrayType);
    const std::size_t n = std::min<std::size_t>(rows.size(), jobConfig_.topN);
    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = rows[i];
        double time = 0.0;
        double wait = 0.0;
        if (row.size() < 6 || !sched_rows::ParseNumber(row[0], time) ||
            !sched_rows::ParseNumber(row[3], wait)) {
            std::cerr << kTag << "Error occurs in CreateProcessTimehistSchedDelayJson: "
                      << (row.size() < 6 ? "a row has " + std::to_string(row.size()) + " fields, 6 are needed"
                                         : "no time or wait time in \"" + row[0] + "\", \"" + row[3] + "\"")
                      << std::endl;
            // One bad row gives up the whole record, since AddRecord is reached only after the
            // loop. The caller learns of it from the log alone.
            return;
        }
        // A row stands for a single switch, so its one delay is both the average and the maximum.
        const std::string delay = row[4] + " ms";
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("Task", JsonString(row[2], allocator), allocator);
        item.AddMember("runtime", JsonString(row[5] + " ms", allocator), allocator);
        item.AddMember("switches", "1", allocator);
        item.AddMember("averageDelay", JsonString(delay, allocator), allocator);
        item.AddMember("maximumDelay", JsonString(delay, allocator), allocator);
        // The time is in seconds and the wait in milliseconds, hence the factor: a time of 100.5
        // and a wait of 20 give 100.52 s.
        item.AddMember("maximumDelayAt", JsonString(FixedSix(time + wait * 0.001) + " s", allocator),
                       allocator);
        item.AddMember("systemStartUpTime", JsonString(systemStartUpTime_, allocator), allocator);
        content.PushBack(item, allocator);
    }
    doc.AddMember("content", content, allocator);
    (void)output_.AddRecord(path, doc);
}

}  // namespace kibo
