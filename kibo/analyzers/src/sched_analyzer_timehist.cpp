// Timehist analysis of a target: the rows with the longest run times, script
// excerpts of those above the threshold, and for a process the per-thread steps.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/utils/command.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"
#include "tix/base/child_process.h"
#include "tix/base/scope_guard.h"

namespace kibo {

namespace {

const char kTag[] = "[SchedAnalyzer] ";
const char kTimehistEventId[] = "222210060";
// Header lines of a timehist listing: two titles and the dashes.
constexpr std::size_t kTimehistHeaderLines = 3;

// Fails both for a row that is too short and for a token that holds no number. The size is tested
// first because reading row[index] past the end would be undefined.
bool TokenKey(const SchedAnalyzer::Row& row, std::size_t index, double& key) {
    return row.size() > index && sched_rows::ParseNumber(row[index], key);
}

bool SchedDelayKey(const SchedAnalyzer::Row& row, double& key) {
    return TokenKey(row, 4, key);
}

// Token 5, the last one TimehistItem reads; it is 1.250 in the row "512.874569 [0011] bash[42]
// 0.010 0.004 1.250".
bool RunTimeKey(const SchedAnalyzer::Row& row, double& key) {
    return TokenKey(row, 5, key);
}

// Repeats the size test of TokenKey to tell its two reasons for failure apart. A row of 4 tokens
// asked for index 5 gives "the row has 4 tokens, the value is token 5".
std::string KeyError(const SchedAnalyzer::Row& row, std::size_t index) {
    if (row.size() <= index) {
        return "the row has " + std::to_string(row.size()) + " tokens, the value is token " +
               std::to_string(index);
    }
    return "no number in \"" + row[index] + "\"";
}

// Puts the largest delay first. A row without a usable delay is reported once and stays in the
// list, behind those that have one.
void SortBySchedDelay(SchedAnalyzer::Rows& rows) {
    sched_rows::SortByKey(rows, SchedDelayKey, true, [](const SchedAnalyzer::Row& row) {
        std::cerr << kTag
                  << "Error occurs when translate string to double for schedDelay in comparison rule: "
                  << KeyError(row, 4) << std::endl;
    });
}

// Puts the longest run time first. AddCustomizationContentFromTokens takes its rows from the
// front, so the choice of the topN rests on this order.
void SortByRunTime(SchedAnalyzer::Rows& rows) {
    sched_rows::SortByKey(rows, RunTimeKey, true, [](const SchedAnalyzer::Row& row) {
        std::cerr << kTag << "Error occurs when translate string to double for runTime in comparison rule: "
                  << KeyError(row, 5) << std::endl;
    });
}

// Tests the half-open range [from, to), where to must not exceed the text size. An empty range is
// refused, and that is what makes IsEventTime turn down ".5" and "5.".
bool IsDigitRun(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) {
        return false;
    }
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// "512.874569": digits, one dot, digits.
bool IsEventTime(const std::string& text) {
    // Splits at the first dot. A second dot lands in the right-hand part and fails the digit test
    // there, so "1.2.3" is refused.
    const std::size_t dot = text.find('.');
    return dot != std::string::npos && IsDigitRun(text, 0, dot) && IsDigitRun(text, dot + 1, text.size());
}

// "[0011]".
bool IsCpuToken(const std::string& text) {
    // The size test comes first because front() and back() need a non-empty text. Three characters
    // is the least that holds both brackets and one digit, so "[]" is refused.
    return text.size() >= 3 && text.front() == '[' && text.back() == ']' &&
           IsDigitRun(text, 1, text.size() - 1);
}

// Appends to rows and gives false just when the file cannot be opened; a file with nothing but
// headers gives true and no rows. Token counts are not checked here, so whoever reads the rows has
// to test their size first.
bool ReadTimehistRows(const std::string& path, SchedAnalyzer::Rows& rows) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        if (++count <= kTimehistHeaderLines) {
            continue;
        }
        SchedAnalyzer::Row row;
        Utils::Split(line, " ", row);
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace

// Needs a row of at least 6 tokens, which the caller checks, as the tokens are read without a
// test. The numbers stay text with their unit added, so "1.250" becomes "1.250 ms" and keeps the
// digits of the listing.
rapidjson::Value SchedAnalyzer::TimehistItem(const Row& row,
                                             rapidjson::Document::AllocatorType& allocator) const {
    rapidjson::Value item(rapidjson::kObjectType);
    item.AddMember("task", JsonString(row[2], allocator), allocator);
    item.AddMember("time", JsonString(row[0] + " s", allocator), allocator);
    // Drops the opening bracket and takes up to four characters: "[0011]" gives "0011".
    item.AddMember("cpu", JsonString(row[1].substr(1, 4), allocator), allocator);
    item.AddMember("waitTime", JsonString(row[3] + " ms", allocator), allocator);
    item.AddMember("schedDelay", JsonString(row[4] + " ms", allocator), allocator);
    item.AddMember("runTime", JsonString(row[5] + " ms", allocator), allocator);
    item.AddMember("systemStartUpTime", JsonString(systemStartUpTime_, allocator), allocator);
    return item;
}

// The first step fills rows and the second reads them through the same reference, so the order in
// the list matters.
bool SchedAnalyzer::AnalyzeTimehist(const std::string& recordFile, const std::string& timehistFile,
                                    const std::string& kind) {
    Rows rows;
    return RunMissionSteps(kTag, {{"Failed to get and sort " + kind + " timehist raw data!",
                                   [&] { return GetAndSortTimehistRawData(timehistFile, rows); }},
                                  {"Failed to create " + kind + " timehist analyzer output json!",
                                   [&] { return CreateTimehistAnalyzerJson(recordFile, rows, kind); }}});
}

// One read of the listing feeds two orders: byDelay serves the delay record and the per-thread
// logs, byRunTime the final record. threadLogs links the second step to the third, so these steps
// cannot change places.
bool SchedAnalyzer::AnalyzeProcessTimehist(const std::string& recordFile, const std::string& timehistFile,
                                           const std::string& kind) {
    Rows byDelay;
    Rows byRunTime;
    std::vector<std::string> threadLogs;
    return RunMissionSteps(
        kTag, {{"Failed to get and sort " + kind + " timehist raw data!",
                [&] { return GetAndSortProcessTimehistRawData(timehistFile, byDelay, byRunTime); }},
               {"Failed to generate " + kind + " processTid timehist raw data!",
                [&] {
                    // The delay record has no failure of its own.
                    CreateProcessTimehistSchedDelayJson(byDelay, kind);
                    return GenerateTidTimehistRawData(byDelay, threadLogs, timehistFile, kind);
                }},
               {"Failed to create " + kind + " processTid timehist output json!",
                [&] { return CreateProcessTidTimehistJson(threadLogs, kind); }},
               {"Failed to create " + kind + " timehist analyzer output json!",
                [&] { return CreateTimehistAnalyzerJson(recordFile, byRunTime, kind); }}});
}

// Sets inputMissing_ when the listing cannot be opened, which keeps a missing input apart from
// other failures. rows is left as it was in that case.
bool SchedAnalyzer::ReadCollectorTimehist(const std::string& timehistFile, Rows& rows) {
    const std::string path = rawDataPath_ + timehistFile;
    if (!ReadTimehistRows(path, rows)) {
        std::cerr << kTag << "Cannot find collector timehist rawData file: " << path << ", check your config."
                  << std::endl;
        inputMissing_ = true;
        return false;
    }
    return true;
}

// Reads into a local list and moves it out at the end. The caller's rows stay untouched when the
// read fails, and are replaced rather than added to when it succeeds.
bool SchedAnalyzer::GetAndSortTimehistRawData(const std::string& timehistFile, Rows& rows) {
    Rows read;
    if (!ReadCollectorTimehist(timehistFile, read)) {
        return false;
    }
    SortByRunTime(read);
    rows = std::move(read);
    return true;
}

bool SchedAnalyzer::GetAndSortProcessTimehistRawData(const std::string& timehistFile, Rows& byDelay,
                                                     Rows& byRunTime) {
    Rows read;
    if (!ReadCollectorTimehist(timehistFile, read)) {
        return false;
    }
    // The copy has to come before the move, which leaves read without its rows. Each list is then
    // sorted on its own.
    byDelay = read;
    byRunTime = std::move(read);
    SortBySchedDelay(byDelay);
    SortByRunTime(byRunTime);
    return true;
}

// Gives the order of SortBySchedDelay for a single pair. A row with a number goes before one
// without, and two rows without a number count as equal, so the result is false both ways round.
bool SchedAnalyzer::CompareBySchedDelay(const Row& a, const Row& b) {
    return sched_rows::KeyedBefore(SchedDelayKey, a, b, true);
}

bool SchedAnalyzer::CompareByRunTime(const Row& a, const Row& b) {
    return sched_rows::KeyedBefore(RunTimeKey, a, b, true);
}

// Builds one record for the target, with the path and object id chosen by the class of kind. True
// means that the content was built; the result of AddRecord plays no part in it.
bool SchedAnalyzer::CreateTimehistAnalyzerJson(const std::string& recordFile, const Rows& rows,
                                               const std::string& kind) {
    const std::string& stamp = KindStamp(kind);
    std::string path;
    const char* objectId = "";
    switch (ClassOfKind(kind)) {
        case KindClass::kGlobal:
            path = jsonPath_ + "soc_schedAna_" + kind + "_timehist_ana_1_" + stamp + ".data";
            objectId = "soc_sched_global_timehist_ana";
            break;
        case KindClass::kCore:
            path = jsonPath_ + layout::kSchedCoreTimehistAnaPrefix + kind + "_1_" + stamp + ".data";
            objectId = "soc_sched_core_timehist_ana";
            break;
        case KindClass::kProcess:
            path = jsonPath_ + layout::kSchedProcessTimehistAnaPrefix + kind + "_1_" + stamp + ".data";
            objectId = "soc_sched_process_timehist_ana";
            break;
    }
    rapidjson::Document doc;
    StartRecord(doc, kTimehistEventId, stamp, objectId);
    // Strings and items added below live in the memory of doc, so content must be built with this
    // allocator and must not outlive doc.
    auto& allocator = doc.GetAllocator();
    rapidjson::Value content(rapidjson::kArrayType);
    {
        // The listing of the target is dropped once its excerpts are made.
        auto dropScript = tix::base::MakeScopeGuard([this] { ReleaseTargetCaches(); });
        // On failure the guard still runs on the way out. Nothing is handed to output_, so a
        // partly filled content is dropped together with doc.
        if (!AddCustomizationContentFromTokens(allocator, content, recordFile, rows, kind)) {
            std::cerr << kTag << "Failed to add customization data to content!" << std::endl;
            return false;
        }
    }
    doc.AddMember("content", content, allocator);
    (void)output_.AddRecord(path, doc);
    return true;
}

bool SchedAnalyzer::AddCustomizationContentFromTokens(rapidjson::Document::AllocatorType& allocator,
                                                      rapidjson::Value& content,
                                                      const std::string& recordFile, const Rows& rows,
                                                      const std::string& kind) {
    // Idle rows are skipped and do not use up places among the topN.
    std::size_t count = std::min<std::size_t>(rows.size(), jobConfig_.topN);
    // count is the end of the window and moves one further for each idle row. With topN 2 and the
    // rows idle, A, idle, B, C it goes from 2 to 4, so A and B are taken and C is not. The second
    // test is needed because count can pass the end of rows.
    for (std::size_t i = 0; i < count && i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Three tokens are enough to look at the task. The full six are asked for after the idle
        // test, so a short idle row is skipped while a short row of another task ends the step.
        if (row.size() < 3) {
            std::cerr << kTag << "Error occurs in AddCustomizationContentFromTokens: a row has " << row.size()
                      << " tokens, 3 are needed" << std::endl;
            return false;
        }
        if (row[2].find("idle") != std::string::npos) {
            ++count;
            continue;
        }
        if (row.size() < 6) {
            std::cerr << kTag << "Error occurs in AddCustomizationContentFromTokens: a row has " << row.size()
                      << " tokens, 6 are needed" << std::endl;
            return false;
        }
        // The item is listed whatever its run time; the threshold decides just about the excerpt
        // made by the next call.
        content.PushBack(TimehistItem(row, allocator), allocator);
        if (!IsGenerateAnalyzerLog(recordFile, row, kind)) {
            std::cerr << kTag << "Failed to generate timehist analyzer log based on " << row[5] << " at "
                      << row[0] << " !" << std::endl;
            return false;
        }
    }
    return true;
}

// Writes the script excerpt for one row. A row at or below the threshold also gives true, so true
// does not mean that a log was written.
bool SchedAnalyzer::IsGenerateAnalyzerLog(const std::string& recordFile, const Row& row,
                                          const std::string& kind) {
    const auto fail = [](const std::string& why) {
        std::cerr << kTag << "Error occurs in IsGenerateAnalyzerLog: " << why << std::endl;
        return false;
    };
    if (row.size() < 6) {
        return fail("a row has " + std::to_string(row.size()) + " tokens, 6 are needed");
    }
    // The substr(2, 3) below throws when the token has fewer than two characters.
    if (row[1].size() < 2) {
        return fail("the CPU token \"" + row[1] + "\" is too short");
    }
    const std::string& time = row[0];
    // Three digits, as perf script prints the CPU, while the listing has four: "[0011]" gives
    // "011".
    const std::string cpu = row[1].substr(2, 3);
    const std::string& stamp = KindStamp(kind);
    std::string logName;
    switch (ClassOfKind(kind)) {
        case KindClass::kGlobal:
            logName = "soc_schedAna_" + kind + "_timehist_script_grep_" + time + "_grep_" + cpu + "_1_" +
                      stamp + ".log";
            break;
        case KindClass::kCore:
            logName = "soc_schedAna_core_timehist_script_grep_" + time + "_grep_" + cpu + "_" + kind + "_1_" +
                      stamp + ".log";
            break;
        case KindClass::kProcess:
            logName = "soc_schedAna_process_timehist_script_grep_" + time + "_grep_" + cpu + "_" + kind +
                      "_1_" + stamp + ".log";
            break;
    }
    double runTime = 0.0;
    if (!sched_rows::ParseNumber(row[5], runTime)) {
        return fail("no run time in \"" + row[5] + "\"");
    }
    // A run time equal to the threshold makes no excerpt: with 5, a row of 5.000 is passed over
    // and one of 5.001 goes on.
    if (!(runTime > runTimeThreshold_)) {
        return true;
    }
    // Time and CPU become part of a file name: only the shapes perf prints are taken.
    if (!IsEventTime(time) || !IsCpuToken(row[1])) {
        return fail("the time \"" + time + "\" or the CPU \"" + row[1] + "\" is not as perf prints them");
    }
    const std::string logPath = analyzerRawDataPath_ + logName;
    const std::string tracePath = rawDataPath_ + recordFile;
    // A missing trace sets the flag and nothing more; the return value still depends on the lines
    // the filter keeps.
    if (access(tracePath.c_str(), F_OK) != 0) {
        inputMissing_ = true;
    }
    // The script of the whole trace streams through the filter; only the excerpt is kept.
    std::string excerpt;
    sched_rows::ScriptExcerptFilter filter(time, cpu, excerpt);
    tix::base::ChildOptions perf;
    perf.argv = {"perf", "sched", "script", "-i", tracePath};
    perf.newProcessGroup = true;
    perf.keepStdout = false;
    // The callback refers to filter, which writes into excerpt, so both have to live until the run
    // is over.
    perf.onStdoutLine = [&filter](const std::string& line) { filter.AddLine(line); };
    (void)tix::base::RunChild(perf);
    // Success is judged by the lines kept and by the write, not by the result of RunChild. A trace
    // without a match for this time and CPU is therefore a failure.
    const std::size_t lines = filter.Count();
    const bool written = AppendText(logPath, excerpt);
    if (lines == 0 || !written) {
        // Used for its text alone: it shows a shell pipeline that does the work of the filter, so
        // that it can be repeated by hand.
        Command shown{"perf", "sched", "script", "-i", rawDataPath_ + recordFile};
        shown.Pipe({"grep", "-B", "200", "-e", time}).Pipe({"grep", "-e", cpu}).RedirectStdout(logPath, true);
        std::cerr << kTag << "Failed to run perf sched script command: " << shown.ToString() << std::endl;
        return false;
    }
    return true;
}

// Clears the file name together with the lines, so that the name never stands for lines that are
// gone. clear() keeps the capacity of the vector, hence the request to shrink it.
void SchedAnalyzer::ReleaseTargetCaches() {
    listingFile_.clear();
    listingLines_.clear();
    listingLines_.shrink_to_fit();
}

}  // namespace kibo
