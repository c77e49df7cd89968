// Per-thread timehist logs of the threads that the latency and timehist analyses
// ranked highest, and one target-process record per log.
#include <algorithm>
#include <fstream>
#include <iostream>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/utils/command.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

const char kTag[] = "[SchedAnalyzer] ";
const char kTidEventId[] = "222200002";
const char kTidObjectId[] = "soc_sched_target_process_ana";

// Used by both ways of making thread logs. Only the file name changes; the rows are still matched
// with the original name and id.
void ReportRename(const std::string& kind, const std::string& task, const std::string& safe) {
    std::cerr << kTag << "ProcessTid timehist raw data task for filename replace in " << kind << " : " << task
              << " to " << safe << std::endl;
}

}  // namespace

// Keeps the lines of the last listing, so that extracting many threads from one timehist file
// reads it from disk once. The pointer leads to a member that is refilled when another file is
// asked for, so it must not be held across such a call.
bool SchedAnalyzer::ListingLines(const std::string& file, const std::vector<std::string>*& lines) {
    lines = &listingLines_;
    if (listingFile_ == file) {
        return true;
    }
    listingFile_ = file;
    // Cleared before the file is opened, so a failed open leaves an empty list and not the lines
    // of the previous listing.
    listingLines_.clear();
    std::ifstream in(rawDataPath_ + file);
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        listingLines_.push_back(std::move(line));
    }
    return true;
}

bool SchedAnalyzer::ExtractThreadLines(const std::string& name, const std::string& tid,
                                       const std::string& timehistFile, const std::string& logName) {
    // The thread's rows are those whose task column is exactly name[tid] or
    // name[tid/pid]: the id of worker[101] must not pick up worker[1019].
    const std::vector<std::string>* lines = nullptr;
    // The result needs no test: a listing that cannot be opened gives no lines, so the text stays
    // empty and the call fails below.
    ListingLines(timehistFile, lines);
    std::string text;
    for (const std::string& line : *lines) {
        if (sched_rows::IsThreadRow(line, name, tid)) {
            text += line;
            text += '\n';
        }
    }
    // Like the shell's ">>", the log exists afterwards even when no line matched.
    const std::string outPath = analyzerRawDataPath_ + logName;
    const bool written = AppendText(outPath, text);
    if (text.empty() || !written) {
        // Built for the message only. Its plain grep is looser than the exact match made above, so
        // running it by hand can show more rows.
        Command shown{"cat", rawDataPath_ + timehistFile};
        shown.Pipe({"grep", "-e", name}).Pipe({"grep", "-e", tid}).RedirectStdout(outPath, true);
        std::cerr << kTag
                  << "Cannot run cat timehist.log | grep processName | grep processTid: " << shown.ToString()
                  << std::endl;
        return false;
    }
    return true;
}

bool SchedAnalyzer::GenerateTidTimehistRawData(const Rows& rows, std::vector<std::string>& logs,
                                               const std::string& timehistFile, const std::string& kind) {
    // The limit counts rows and not logs. With topN 3 and the tasks A, A, B, C, only A and B get a
    // log.
    const std::size_t count = std::min<std::size_t>(rows.size(), jobConfig_.topN);
    for (std::size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        if (row.size() < 3) {
            std::cerr << kTag << "Error occurs in GenerateTidTimehistRawData: a row has " << row.size()
                      << " tokens, 3 are needed" << std::endl;
            return false;
        }
        const std::string& token = row[2];
        std::string name;
        std::string tid;
        sched_rows::TimehistTaskName(token, name, tid);
        std::string safe;
        Utils::ToFileSafeName(safe, token);
        if (safe != token) {
            ReportRename(kind, token, safe);
        }
        const std::string logName =
            "schedAna_" + kind + "_timehist_process_tid_" + safe + "_" + processTimeStamp_ + ".log";
        // Repeats are found by log name, so two tasks that become equal once made safe for a file
        // name also count as one. Extracting again would append the same rows to the log a second
        // time.
        if (std::find(logs.begin(), logs.end(), logName) != logs.end()) {
            // The row keeps its place: no later row takes it.
            std::cerr << kTag << ": Duplicate tid: " << logName << ", skipping this tid in " << kind
                      << std::endl;
            continue;
        }
        logs.push_back(logName);
        // Unlike the way through the latency files, a thread without rows ends the whole step
        // here.
        if (!ExtractThreadLines(name, tid, timehistFile, logName)) {
            return false;
        }
    }
    return true;
}

// Fails only when a task file cannot be opened. A line that yields no thread rows is reported and
// the next one is tried, so one silent thread does not cost the others their logs.
bool SchedAnalyzer::GenerateTidTimehistFromLatencyFiles(const std::vector<std::string>& files,
                                                        std::vector<std::string>& logs,
                                                        const std::string& timehistFile,
                                                        const std::string& kind) {
    for (const std::string& file : files) {
        const std::string path = analyzerRawDataPath_ + file;
        std::ifstream in(path);
        if (!in) {
            std::cerr << kTag << "Cannot find processTid timehist rawData file: " << path
                      << ", check your config." << std::endl;
            return false;
        }
        for (std::string line; std::getline(in, line);) {
            if (!GenerateTidTimehistFromLatencyLine(line, logs, timehistFile, kind)) {
                std::cerr << kTag << "Cannot generate processTid timehist rawData file in " << kind
                          << " with tempLine : " << line << std::endl;
            }
        }
    }
    return true;
}

bool SchedAnalyzer::GenerateTidTimehistFromLatencyLine(const std::string& line,
                                                       std::vector<std::string>& logs,
                                                       const std::string& timehistFile,
                                                       const std::string& kind) {
    std::vector<std::string> pieces;
    Utils::Split(line, "|", pieces);
    if (pieces.empty()) {
        return false;
    }
    // The task is the first column of a latency line, and trimming removes the padding that would
    // otherwise end up in the file name and the match.
    std::string task = pieces.front();
    Utils::Trim(task);
    std::string name;
    std::string tid;
    sched_rows::LatencyTaskName(task, name, tid);
    std::string safe;
    Utils::ToFileSafeName(safe, task);
    if (safe != task) {
        ReportRename(kind, task, safe);
    }
    const std::string logName =
        "schedAna_" + kind + "_timehist_process_tid_" + safe + "_" + KindStamp(kind) + ".log";
    // The name is listed before the extraction is known to succeed. AppendText makes the file even
    // for empty text, so a thread without rows still gets a record, with an empty content array.
    logs.push_back(logName);
    return ExtractThreadLines(name, tid, timehistFile, logName);
}

// Makes one record per log and derives its name from that of the log: "schedAna_x.log" becomes
// "soc_schedAna_x.data". On a failure it stops, and the records of earlier logs have already been
// published.
bool SchedAnalyzer::CreateProcessTidTimehistJson(const std::vector<std::string>& logs,
                                                 const std::string& kind) const {
    const std::string& stamp = KindStamp(kind);
    for (const std::string& logName : logs) {
        // The length is tested first because the sizes are unsigned: for a name shorter than four
        // characters the subtraction would wrap around.
        const std::string base = logName.size() >= 4 && logName.compare(logName.size() - 4, 4, ".log") == 0
                                     ? logName.substr(0, logName.size() - 4)
                                     : logName;
        const std::string recordPath = jsonPath_ + "soc_" + base + ".data";
        const std::string logPath = analyzerRawDataPath_ + logName;
        std::ifstream in(logPath);
        if (!in) {
            std::cerr << kTag << "Cannot find processTid timehist rawData file: " << logPath
                      << ", check your config." << std::endl;
            return false;
        }
        // A new document for each log keeps the memory of one thread's record from piling up over
        // the loop.
        rapidjson::Document doc;
        StartRecord(doc, kTidEventId, stamp, kTidObjectId);
        GetProcessTidTimehistRawData(in, doc);
        // Put in place at once: a thread's record is whole, and there may be many.
        if (!output_.AddRecord(recordPath, doc) || !output_.Publish(recordPath)) {
            return false;
        }
    }
    return true;
}

// Turns each line of the log into one item. The items use the allocator of doc because they are
// moved into it and must live as long as it does.
void SchedAnalyzer::GetProcessTidTimehistRawData(std::istream& log, rapidjson::Document& doc) const {
    auto& allocator = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kArrayType);
    for (std::string line; std::getline(log, line);) {
        Row row;
        Utils::Split(line, " ", row);
        if (row.size() < 6) {
            std::cerr << kTag << "Error occurs in GetProcessTidTimehistRawData: a line has " << row.size()
                      << " tokens, 6 are needed" << std::endl;
            return;
        }
        content.PushBack(TimehistItem(row, allocator), allocator);
    }
    // Reached only when every line had enough tokens; a log without lines gives an empty array
    // here.
    doc.AddMember("content", content, allocator);
}

}  // namespace kibo
