/*
 * Holds the steps that profiling collectors have in common: resolving process names to ids,
 * checking the configured jobs, running one timed collection, and driving perf. Recording and
 * conversion are two separate programs joined by a data file, which the first writes and the
 * second reads. Results go back through reference parameters, and failures are reported on stderr
 * under the caller's tag, except in the perf helper, which returns a status and a reason, and the
 * file search, which just returns false.
 */
#include "profiling_common.h"

#include <dirent.h>
#include <sys/stat.h>

#include <iostream>
#include <sstream>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace profiling {

// Stops at the first character that is not a digit: "120,121" gives "120", and a text that starts
// with anything else gives an empty string.
std::string LeadingDigits(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    return text.substr(0, n);
}

// The names must already be known to be an array of strings, as nothing here checks their type. A
// process that cannot be resolved does not fail the call, so the caller has to look at pids to see
// what was found.
void FindProcessIds(const rapidjson::Value& names, const std::string& tag,
                    std::map<std::string, std::string>& pids) {
    for (const auto& p : names.GetArray()) {
        const std::string name = p.GetString();
        std::string text;
        if (!PidofText(name, text)) {
            std::cerr << tag << " Failed to get process id of " << name << "! Skipping this process!"
                      << std::endl;
            continue;
        }
        if (!Utils::IsDigits(text)) {
            std::cerr << tag << " Target process:" << name << " does not exist! Skipping this process!"
                      << std::endl;
            continue;
        }
        // emplace keeps the existing entry when a name is listed twice or was already in the map.
        pids.emplace(name, LeadingDigits(text));
    }
}

// The digits matter to NewestStampedFile, which passes over names whose middle part holds any
// other character.
bool TakeTimeStamp(const std::string& tag, std::string& stamp) {
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        std::cerr << tag << " Failed to get time stamp!" << std::endl;
        return false;
    }
    if (!Utils::IsDigits(stamp)) {
        std::cerr << tag << " Got non-numeric timestamp!" << std::endl;
        return false;
    }
    return true;
}

// The keys of jobs are the allowed names, so a caller offers a job by adding it to the map
// beforehand. Jobs switched on before a bad entry stay on, so the map should not be used after a
// false. Listing a job twice has no further effect.
bool SwitchJobs(const rapidjson::Document& config, const char* cls, const char* choices,
                const std::string& tag, std::map<std::string, bool>& jobs) {
    const std::string lineTag = tag + " ";
    const std::string path = ParamPath(cls, "job");
    std::vector<std::string> names;
    for (const auto& job : jobs) {
        names.push_back(job.first);
    }
    const rapidjson::Value* section = FindSection(config, cls);
    const rapidjson::Value* list =
        section != nullptr && section->IsObject() ? FindParam(section, "job") : nullptr;
    // FindParam is tried only on an object, so a missing section, a section of another type and a
    // missing "job" all end up here.
    if (list == nullptr) {
        std::cerr << tag << " " << cls << " job param not exist!" << std::endl;
        TellSectionProblem(lineTag, cls, section, {{"job", ParamType::kStringArray}});
        return false;
    }
    if (!list->IsArray()) {
        std::cerr << tag << " Invalid " << cls << " param type! Should be array type!" << std::endl;
        TellParam(lineTag, path, ParamType::kArray, list);
        return false;
    }
    if (list->Empty()) {
        TellParam(lineTag, path, "a non-empty array of job names, each " + OneOf(names), list);
        return false;
    }
    std::size_t index = 0;
    for (const auto& job : list->GetArray()) {
        if (!job.IsString()) {
            std::cerr << tag << " Illegal job type! Should be string type!" << std::endl;
            TellParam(lineTag, ParamPath(path, index), ParamType::kString, &job);
            return false;
        }
        auto it = jobs.find(job.GetString());
        if (it == jobs.end()) {
            std::cerr << tag << " Illegal job! Should be choosen from " << choices << "!" << std::endl;
            TellParam(lineTag, ParamPath(path, index), OneOf(names), &job);
            return false;
        }
        it->second = true;
        ++index;
    }
    return true;
}

// The clock starts before the directory is created, so that time counts too. The cost time is
// recorded only after the steps succeed.
bool CollectInto(const std::string& outputDir, const char* family, const std::string& tag,
                 const std::string& tool, std::string& dir, const std::function<bool()>& steps) {
    const auto start = SteadyClock::now();
    // Set before the steps run, so a callback that refers to the same string finds the path filled
    // in. It stays set when the collection fails.
    dir = layout::RawDataDir(outputDir, family);
    if (!Utils::CreateDirectory(dir)) {
        std::cerr << tag << " Cannot create " << tool << " collect directory!" << std::endl;
        return false;
    }
    if (!steps()) {
        std::cerr << tag << " Failed to collect " << tool << "!" << std::endl;
        return false;
    }
    return Utils::RecordCostTime(outputDir, tag, start);
}

namespace {

// The text file is opened for appending, so converting into an existing file keeps what it already
// holds.
Command ScriptCommand(const std::string& dataPath, const std::string& textPath) {
    Command script{"perf", "script", "-i", dataPath};
    script.RedirectStdout(textPath, true);
    return script;
}

}  // namespace

int RecordAndScript(const Command& record, const std::string& dataPath, const std::string& textPath,
                    std::string* reason) {
    // A copy, because the caller's command is const and the data file still has to be declared on
    // it.
    Command recording = record;
    recording.WritesFile(dataPath);
    // The recording must come first, since perf script reads the file it leaves behind. The loop
    // returns at the first failure, so a failed recording is never converted.
    for (const Command& step : {recording, ScriptCommand(dataPath, textPath)}) {
        const CommandResult r = RunTool(step);
        if (!r.started || r.status != 0) {
            if (reason != nullptr) {
                *reason = ToolReason(r);
            }
            // A program that could not be started has no exit status of its own, so -1 stands for
            // it.
            return r.started ? r.status : -1;
        }
    }
    return 0;
}

std::string RecordAndScriptText(const Command& record, const std::string& dataPath,
                                const std::string& textPath) {
    return record.PlainText() + " && " + ScriptCommand(dataPath, textPath).PlainText();
}

// dir needs its trailing slash, because names are appended to it directly. path is left alone when
// the result is false.
bool NewestStampedFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                       std::string& path) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    std::string best;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The length test requires at least one character between prefix and suffix and keeps the
        // two comparisons from overlapping. With "cpu_" and ".data", "cpu_.data" is passed over
        // and "cpu_7.data" goes on.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (middle.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        struct stat st {};
        // lstat does not follow links, so a symbolic link is skipped even when it points to a
        // regular file.
        if (::lstat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // Compared character by character, which matches numeric order only for stamps of equal
        // length: "20" ranks above "100".
        if (name > best) {
            best = name;
        }
    }
    ::closedir(d);
    if (best.empty()) {
        return false;
    }
    path = dir + best;
    return true;
}

}  // namespace profiling
}  // namespace kibo
