/*
 * Compares the hot-function profiles of several versions by running "perf diff" over their data
 * files and turning its report into a CSV table per target, a target being the global job, a
 * listed core or a listed process. CheckOption has to run first: it records the requested jobs
 * and, per target, the versions that hold its data, and Compare works from those same members.
 * RunJobs hands the targets one by one to CompareJob, which picks the newest file of each version,
 * sends the report to a temporary file and has it parsed and saved. A target that breaks after its
 * files were found leaves a flag that fails the run, while the remaining targets are still tried.
 */
#include "kibo/comparators/hot_fun_comparator.h"

#include <glob.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "kibo/comparators/csv_output.h"
#include "kibo/utils/command.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[HotFunComparator] ";
constexpr const char* kClass = "HotFunComparator";

// The length is passed along, so a string with an embedded NUL is kept whole. The value must
// already be known to be a string, which the callers check first.
std::string Text(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

std::string HotFunDir(const std::string& dataDir) {
    return layout::RawDataDir(dataDir, layout::kHotFun);
}

// The text with every glob(3) character matched literally.
std::string EscapeGlob(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Without the backslash a directory such as "run[1]" would be read as a character class
        // and match "run1" instead. The backslash itself is in the list because glob treats it as
        // the escape character by default.
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The target's tag: "global", "core_core3" or "process_<name>".
std::string TargetTag(const std::string& job, const std::string& target) {
    if (job == "core") {
        return "core_core" + target;
    }
    if (job == "process") {
        return "process_" + target;
    }
    return job;
}

// The whole name of a data file of the target.
std::string TargetPattern(const std::string& job, const std::string& target) {
    // Process files end in two numbers, core and global files in one. The process name is free
    // text from the config, so it is made a regex literal before it joins the pattern.
    if (job == "process") {
        return layout::kHotFunPrefix + std::string("process_") + Utils::RegexLiteral(target) +
               "_\\d+_\\d+\\.data";
    }
    return layout::kHotFunPrefix + TargetTag(job, target) + "_\\d+\\.data";
}

// The newest data file of the target in one version (largest time stamp), "" when none.
std::string NewestDataFile(const std::string& dataDir, const std::string& job, const std::string& target) {
    const std::string dir = HotFunDir(dataDir);
    // The glob is only a coarse filter: for process "a" it also finds "process_a_b_12_34.data".
    // The regex below asks for exactly two numbers after the name and drops that file.
    const std::string expression =
        EscapeGlob(dir) + EscapeGlob(layout::kHotFunPrefix + TargetTag(job, target)) + "_*.data";
    glob_t matches{};
    const int rc = glob(expression.c_str(), GLOB_NOSORT, nullptr, &matches);
    const std::regex whole(TargetPattern(job, target));
    std::string newest;
    std::string newestStamp;
    // When glob finds nothing or fails, rc is not 0, the loop is skipped and the empty string is
    // returned.
    for (std::size_t i = 0; rc == 0 && i < matches.gl_pathc; ++i) {
        const std::string path = matches.gl_pathv[i];
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!std::regex_match(name, whole)) {
            continue;
        }
        std::string stamp;
        Utils::GetTimeStampFromFileName(name, stamp);
        // Stamps are compared as digit strings without converting them, so their length cannot
        // overflow an integer. The longer one is the larger: "1000" beats "999" although it sorts
        // before it as text. With equal lengths text order is number order. The first match is
        // taken whatever its stamp.
        if (newest.empty() || stamp.size() > newestStamp.size() ||
            (stamp.size() == newestStamp.size() && stamp > newestStamp)) {
            newest = path;
            newestStamp = stamp;
        }
    }
    globfree(&matches);
    return newest;
}

// Adds to out the versions whose data hold the job's target; every other version is
// passed over with a line naming it and the comparison (shown).
void AddVersionsWithData(const VersionMap& all, const std::string& job, const std::string& target,
                         const std::string& shown, VersionMap& out) {
    for (const auto& version : all) {
        // Uses the same TargetPattern as NewestDataFile, so the check and the later comparison
        // agree on which file names belong to a target. Change the naming in one place only, or a
        // version may pass here and yield no file later.
        if (Utils::CheckTargetFileExists(HotFunDir(version.second), "^" + TargetPattern(job, target) + "$",
                                         kClass)) {
            out.insert(version);
        } else {
            std::cout << kTag << "Missing " << job << " data in version:" << version.first
                      << ", skipping this version in " << shown << " comparison!" << std::endl;
        }
    }
}

}  // namespace

// Works in two steps whose order matters: CheckJobList fills jobs_, and CheckJobData reads jobs_
// to decide which target lists to demand. The second step also fills the version maps used by
// Compare. The mode argument has no effect.
bool HotFunComparator::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    const bool hasSection =
        config.IsObject() && config.HasMember("HotFunComparator") && config["HotFunComparator"].IsObject();
    // The section is indexed only after hasSection is known to be true, since rapidjson asserts on
    // a missing member.
    if (!hasSection || !CheckJobList(config["HotFunComparator"])) {
        if (!hasSection) {
            std::cerr << kTag << "HotFunComparator job param not exist!" << std::endl;
            TellParam(kTag, "HotFunComparator", ParamType::kObject, FindSection(config, "HotFunComparator"));
        }
        std::cerr << kTag << "Failed to check hotFun comparator job list!" << std::endl;
        return false;
    }
    if (!CheckJobData(config["HotFunComparator"])) {
        std::cerr << kTag << "Failed to check hotFun comparator option!" << std::endl;
        return false;
    }
    return true;
}

// Accepts a non-empty array of known job names and records them in jobs_. Checking stops at the
// first bad entry, whose path with its index is reported; entries before it are already recorded
// by then.
bool HotFunComparator::CheckJobList(const rapidjson::Value& section) {
    const char* const jobs = "a non-empty array of \"global\", \"core\", \"process\"";
    if (!section.HasMember("job")) {
        std::cerr << kTag << "HotFunComparator job param not exist!" << std::endl;
        TellParam(kTag, "HotFunComparator.job", jobs, nullptr);
        return false;
    }
    const rapidjson::Value& job = section["job"];
    if (!job.IsArray()) {
        std::cerr << kTag << "Invalid HotFunComparator param type! Should be array type!" << std::endl;
        TellParam(kTag, "HotFunComparator.job", jobs, &job);
        return false;
    }
    if (job.Empty()) {
        TellParam(kTag, "HotFunComparator.job", jobs, &job);
        return false;
    }
    std::size_t index = 0;
    for (const auto& item : job.GetArray()) {
        const std::string path = ParamPath("HotFunComparator.job", index++);
        if (!item.IsString()) {
            std::cerr << kTag << "Illegal job type! Should be string type!" << std::endl;
            TellParam(kTag, path, ParamType::kString, &item);
            return false;
        }
        const std::string name = Text(item);
        if (legalJobs_.count(name) == 0) {
            std::cerr << kTag << "Illegal job! Should be chosen from [global, core, process]!" << std::endl;
            TellParam(kTag, path, OneOf({"global", "core", "process"}), &item);
            return false;
        }
        // A job listed twice sets the same flag again, so it still runs once.
        jobs_[name] = true;
    }
    return true;
}

// A job that was not requested reads as false and its section is not looked at, so "core" may be
// absent when only "process" is asked for. The first failing job ends the check, and later ones
// are not reported.
bool HotFunComparator::CheckJobData(const rapidjson::Value& section) {
    if (jobs_["process"] && !CheckProcessData(section)) {
        return false;
    }
    if (jobs_["core"] && !CheckCoreData(section)) {
        return false;
    }
    return !jobs_["global"] || CheckGlobalData(section);
}

// Goes over the list twice: the first pass checks the form of all names, the second searches the
// data directories. A malformed entry is thus refused before any disk look-up, and the second pass
// can read each item as a string.
bool HotFunComparator::CheckProcessData(const rapidjson::Value& section) {
    if (!section.HasMember("process")) {
        std::cerr << kTag << "HotFunComparator process param missing!" << std::endl;
        TellParam(kTag, "HotFunComparator.process", ParamType::kStringArray, nullptr);
        return false;
    }
    const rapidjson::Value& process = section["process"];
    if (!process.IsArray()) {
        std::cerr << kTag << "Invalid HotFunComparator param type (process)! Should be array type!"
                  << std::endl;
        TellParam(kTag, "HotFunComparator.process", ParamType::kStringArray, &process);
        return false;
    }
    std::size_t index = 0;
    for (const auto& item : process.GetArray()) {
        const std::string path = ParamPath("HotFunComparator.process", index++);
        if (!item.IsString()) {
            std::cerr << kTag << "Invalid HotFunComparator process type! Should be string type!" << std::endl;
            TellParam(kTag, path, ParamType::kString, &item);
            return false;
        }
        // The name becomes part of file names: it must not leave the directory.
        if (Text(item).find('/') != std::string::npos || Text(item).empty()) {
            std::cerr << kTag << "Invalid HotFunComparator process name: " << Text(item)
                      << "! A process name should not be empty or contain '/'!" << std::endl;
            TellParam(kTag, path, "a process name, not empty and without \"/\"", &item);
            return false;
        }
    }
    index = 0;
    for (const auto& item : process.GetArray()) {
        const std::string name = Text(item);
        // Indexing creates the map entry for this process, which the call fills by reference.
        // CompareJob later gets the same entry, found by the same name.
        AddVersionsWithData(versionMap_, "process", name, "process " + name, processVersions_[name]);
        if (!Comparable(processVersions_[name], "process " + name,
                        ParamPath("HotFunComparator.process", index++), "a process", item)) {
            return false;
        }
    }
    return true;
}

// Follows the two passes of CheckProcessData: types first, then the data look-up per core.
bool HotFunComparator::CheckCoreData(const rapidjson::Value& section) {
    const char* const cores = "an array of CPU numbers";
    if (!section.HasMember("core")) {
        std::cerr << kTag << "HotFunComparator core param missing!" << std::endl;
        TellParam(kTag, "HotFunComparator.core", cores, nullptr);
        return false;
    }
    const rapidjson::Value& core = section["core"];
    if (!core.IsArray()) {
        std::cerr << kTag << "Invalid HotFunComparator param type (core)! Should be array type!" << std::endl;
        TellParam(kTag, "HotFunComparator.core", cores, &core);
        return false;
    }
    std::size_t index = 0;
    for (const auto& item : core.GetArray()) {
        // Refuses negative numbers, fractions and quoted numbers: -1, 1.5 and "3" all fail, while
        // 3 passes.
        if (!item.IsUint()) {
            std::cerr << kTag << "Invalid HotFunComparator core type! Should be uint type!" << std::endl;
            TellParam(kTag, ParamPath("HotFunComparator.core", index), "a CPU number", &item);
            return false;
        }
        ++index;
    }
    index = 0;
    for (const auto& item : core.GetArray()) {
        // The decimal text is the key of coreVersions_. ReadTargets builds its core names with the
        // same conversion, so RunJobs finds the entry filled here.
        const std::string n = std::to_string(item.GetUint());
        AddVersionsWithData(versionMap_, "core", n, "core" + n, coreVersions_[n]);
        if (!Comparable(coreVersions_[n], "core " + n, ParamPath("HotFunComparator.core", index++), "a CPU",
                        item)) {
            return false;
        }
    }
    return true;
}

// The global job has no target list of its own, so a shortage of data is reported against its
// entry in the job array. With ["core", "global"] the loop stops at index 1. The array must
// contain "global", otherwise the index would run past its end; CheckJobList sets the job's flag
// from such an entry.
bool HotFunComparator::CheckGlobalData(const rapidjson::Value& section) {
    AddVersionsWithData(versionMap_, "global", "", "global", globalVersions_);
    std::size_t index = 0;
    for (const auto& item : section["job"].GetArray()) {
        if (Text(item) == "global") {
            break;
        }
        ++index;
    }
    return Comparable(globalVersions_, "global", ParamPath("HotFunComparator.job", index), "the job",
                      section["job"][static_cast<rapidjson::SizeType>(index)]);
}

// Passes with two or more versions. With fewer, the message begins with "No" or "Only one", and
// the parameter at fault is named by path together with the value found there.
bool HotFunComparator::Comparable(const VersionMap& versions, const std::string& shown,
                                  const std::string& path, const std::string& what,
                                  const rapidjson::Value& found) const {
    if (versions.size() >= 2) {
        return true;
    }
    // A target is compared between two runs at least: refused here, before anything is made.
    std::cerr << kTag << (versions.empty() ? "No" : "Only one") << " version of the version map holds the "
              << shown << " data!" << std::endl;
    TellParam(kTag, path, what + " whose data two versions of the version map hold at least", &found);
    return false;
}

// Expects a config that CheckOption has accepted on this same object, because the job flags and
// version maps come from there. The elapsed time is recorded after a successful run only, and a
// failure to record it makes the result false as well.
bool HotFunComparator::Compare(const rapidjson::Document& config, const std::string& outputDir,
                               const StopFlag* stopFlag) {
    // A steady clock keeps the measured duration right when the system time is adjusted during the
    // run.
    const auto start = std::chrono::steady_clock::now();
    // File names are later appended to outDir_ without a separator, so the path has to end in one.
    outDir_ = layout::CsvDir(outputDir, layout::kHotFun);
    if (!Utils::CreateDirectory(outDir_)) {
        std::cerr << kTag << "Cannot create hotFun comparator directory!" << std::endl;
        return false;
    }
    if (config.IsObject() && config.HasMember("HotFunComparator") && config["HotFunComparator"].IsObject()) {
        ReadTargets(config["HotFunComparator"]);
    }
    if (!RunJobs(stopFlag)) {
        std::cerr << kTag << "Failed to compare hotFun!" << std::endl;
        return false;
    }
    return Utils::RecordCostTime(outputDir, "[HotFunComparator]", start);
}

// Appends the targets in config order to processes_ and cores_. Items of a wrong type are passed
// over silently here, as CheckJobData has already reported them.
void HotFunComparator::ReadTargets(const rapidjson::Value& section) {
    if (jobs_["process"] && section.HasMember("process") && section["process"].IsArray()) {
        for (const auto& item : section["process"].GetArray()) {
            if (item.IsString()) {
                processes_.push_back(Text(item));
            }
        }
    }
    if (jobs_["core"] && section.HasMember("core") && section["core"].IsArray()) {
        for (const auto& item : section["core"].GetArray()) {
            if (item.IsUint()) {
                cores_.push_back(std::to_string(item.GetUint()));
            }
        }
    }
}

// Runs the jobs in the order core, process, global, whatever order the config lists them in. The
// stop flag is asked before each job, not between the targets of one job, so a stop takes effect
// once the current job is through. It returns false even when tables were already written, and
// those stay on disk.
bool HotFunComparator::RunJobs(const StopFlag* stopFlag) {
    std::size_t compared = 0;
    if (jobs_["core"]) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag
                      << "Received stop signal, core job & following jobs (process, global) are not compared!"
                      << std::endl;
            return false;
        }
        for (const std::string& core : cores_) {
            // Counts the targets that got a table. A false result does not end the loop, so one
            // bad core does not cost the others their tables.
            compared += CompareJob("core", coreVersions_[core], core) ? 1U : 0U;
        }
    }
    if (jobs_["process"]) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "Received stop signal, process job & following job (global) is not compared!"
                      << std::endl;
            return false;
        }
        for (const std::string& process : processes_) {
            compared += CompareJob("process", processVersions_[process], process) ? 1U : 0U;
        }
    }
    if (jobs_["global"]) {
        if (StopRequested(stopFlag)) {
            std::cout << kTag << "Received stop signal, global job is not compared!" << std::endl;
            return false;
        }
        compared += CompareJob("global", globalVersions_, "") ? 1U : 0U;
    }
    // Reached with zero when no target succeeded, and also when the requested target lists were
    // empty.
    if (compared == 0) {
        std::cerr << kTag << "No target could be compared, no table written." << std::endl;
        return false;
    }
    // A target that had the data and got no table fails the run, whatever the others gave.
    return !tableUnwritten_ && !targetFailed_;
}

// Returns false in two different ways. With fewer than two data files the target is passed over
// and targetFailed_ stays as it was, so the run can still succeed through other targets. From the
// temporary file onward a failure also sets targetFailed_, which RunJobs turns into a failed run.
bool HotFunComparator::CompareJob(const std::string& job, const VersionMap& versions,
                                  const std::string& target) {
    const std::string tag = TargetTag(job, target);
    // One file per version: the newest run of the target.
    std::vector<std::string> names;
    std::vector<std::string> files;
    for (const auto& version : versions) {
        const std::string file = NewestDataFile(version.second, job, target);
        // The version had a file when the options were checked, but the directory is searched
        // again here and the file may be gone by now.
        if (file.empty()) {
            std::cout << kTag << "Missing " << job << " data in version:" << version.first
                      << ", skipping this version in " << tag << " comparison!" << std::endl;
            continue;
        }
        // The two lists grow together: names[i] belongs to files[i]. The CSV header relies on this
        // to label the columns of the report.
        names.push_back(version.first);
        files.push_back(file);
    }
    if (files.empty()) {
        std::cerr << kTag << "No valid " << tag << " data file to compare, please check the package contents!"
                  << std::endl;
        return false;
    }
    if (files.size() == 1) {
        std::cerr << kTag << "Only one " << tag << " data file valid, please check package contents!"
                  << std::endl;
        return false;
    }
    std::string failure = "[HotFunComparator] Fail to compare global info!";
    if (job == "core") {
        failure = "[HotFunComparator] Fail to compare core " + target + " info!";
    } else if (job == "process") {
        failure = "[HotFunComparator] Fail to compare process " + target + " info!";
    }
    // For core 3 the name starts with ".core_core3.temp." in the output directory. The six X must
    // stay at the end, because mkstemp replaces exactly those.
    std::string tempPath = outDir_ + "." + tag + ".temp.XXXXXX";
    std::vector<char> name(tempPath.begin(), tempPath.end());
    // mkstemp writes into its argument and expects a terminated C string, hence the separate
    // buffer with its own NUL.
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::cerr << kTag << "Cannot create the temporary file " << tempPath << ": " << std::strerror(errno)
                  << std::endl;
        std::cerr << failure << std::endl;
        targetFailed_ = true;
        return false;
    }
    // Only the unique name is needed, since the output is redirected by path. From here on the
    // file exists, so each later way out has to remove it.
    close(fd);
    tempPath = name.data();
    std::vector<std::string> argv = {"perf", "diff"};
    // perf diff takes its first file as the baseline and reports the others against it, so the
    // first usable version in map order becomes the baseline.
    argv.insert(argv.end(), files.begin(), files.end());
    Command command(argv);
    command.RedirectStdout(tempPath, false);
    const int status = Utils::ExecuteCommandStatus(command);
    if (status != 0) {
        std::cerr << failure << std::endl;
        (void)RemoveTempFile(tempPath);
        targetFailed_ = true;
        return false;
    }
    const std::string csvPath = outDir_ + "hotfun_" + tag + "_info.csv";
    if (!ParseDiffResult(job, target, tempPath, csvPath, names)) {
        std::cerr << kTag << "Fail to generate " << job << " " << target << " comparasion CSV file!"
                  << std::endl;
        (void)RemoveTempFile(tempPath);
        targetFailed_ = true;
        return false;
    }
    return true;
}

namespace {

// Looks at the half-open range from begin to end, so an empty range counts as blank. A carriage
// return is blank too; end must not exceed the text's size.
bool IsBlankText(const std::string& text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Appends one row to cells: the numbers in version order, then shared object and symbol. It
// returns false before touching cells, so a refused line leaves no partial row. A layout with a
// command column is refused because the table has no place for it.
bool HotFunComparator::ParseDiffLine(const std::string& line, const perf_table::Columns& columns,
                                     std::vector<std::string>& cells) {
    perf_table::Row row;
    if (columns.command != std::string::npos || !perf_table::CutRow(line, columns, row)) {
        return false;
    }
    for (std::string& value : row.numbers) {
        // A blank number becomes a single space rather than being dropped. Otherwise the row would
        // be one cell short and SaveCsv would break all later rows at the wrong place.
        cells.push_back(value.empty() ? std::string(" ") : std::move(value));
    }
    cells.push_back(std::move(row.sharedObject));
    cells.push_back(std::move(row.symbol));
    return true;
}

// Reads the report line by line and is strict: a single line that does not fit refuses the whole
// table, so no CSV with missing rows is written. Rows of several events are gathered in one list
// and end up under one header. On success the temporary file is removed here; on failure that is
// left to CompareJob.
bool HotFunComparator::ParseDiffResult(const std::string& job, const std::string& /*target*/,
                                       const std::string& tempPath, const std::string& csvPath,
                                       const std::vector<std::string>& versions) {
    std::ifstream in(tempPath);
    if (!in) {
        std::cerr << kTag << "Cannot find resultFile file of: " << job << ", file path is: " << tempPath
                  << "!" << std::endl;
        return false;
    }
    // Each table of the report (one per event) has its own header; its rows are read
    // with its column ends.
    perf_table::Columns columns;
    bool titled = false;
    std::vector<std::string> cells;
    bool parsed = true;
    std::size_t number = 0;
    for (std::string line; parsed && std::getline(in, line);) {
        ++number;
        if (!line.empty() && line[0] == '#') {
            // "# Baseline" is 10 characters long. The size test comes first because compare throws
            // when its start position lies beyond the end, as it would for a lone "#".
            if (line.size() >= 10 && line.compare(2, 8, "Baseline") == 0) {
                // A title line that cannot be read resets titled to false, so rows below it are
                // refused instead of being cut with the columns of the previous table.
                titled = perf_table::ReadTitleLine(line, columns);
            }
            continue;
        }
        if (IsBlankText(line, 0, line.size())) {
            continue;
        }
        // The number of numeric columns must equal the number of versions, or values would land
        // under the wrong version. ParseDiffLine stands last because it appends to cells, which
        // must happen after the other tests have passed.
        if (!titled || columns.numberEnds.size() != versions.size() || !ParseDiffLine(line, columns, cells)) {
            std::cerr << kTag << "Unexpected line " << number << " in the perf diff report: " << line
                      << std::endl;
            parsed = false;
        }
    }
    in.close();
    if (!parsed) {
        return false;
    }
    if (!SaveCsv(csvPath, versions, cells)) {
        tableUnwritten_ = true;
        return false;
    }
    // The result of the removal is the result of the parse: if the temporary file stays behind,
    // the target counts as failed although its table has been written.
    return RemoveTempFile(tempPath);
}

// Builds the whole table in memory and hands it over in one call. The cells are a flat list
// without row marks, so its length should be a multiple of the width. With no cells the table
// consists of the header alone.
bool HotFunComparator::SaveCsv(const std::string& csvPath, const std::vector<std::string>& versions,
                               const std::vector<std::string>& cells) {
    std::string text;
    for (const std::string& version : versions) {
        text += version + ",";
    }
    text += "Shared Object,Symbol\n";
    // One column per version plus shared object and symbol. With two versions the width is 4, so
    // lines end after cells 4, 8 and so on; k counts from 1 to make that remainder work.
    const std::size_t width = versions.size() + 2;
    for (std::size_t k = 1; k <= cells.size(); ++k) {
        // A quote inside a cell is doubled, so commas and quotes of a symbol stay in its cell.
        text += '"';
        for (char c : cells[k - 1]) {
            text += c;
            if (c == '"') {
                text += '"';
            }
        }
        text += '"';
        text += k % width == 0 ? "\n" : ",";
    }
    return SaveComparisonCsv(csvPath, text, kTag,
                             "Write to CSV file failed! Cannot open file path: " + csvPath);
}

// A file that is already gone counts as a failure too, since unlink reports it as an error.
bool HotFunComparator::RemoveTempFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) {
        std::cerr << kTag << "Fail to remove temporary file: " << path << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
