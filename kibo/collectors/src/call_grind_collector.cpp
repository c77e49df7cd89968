/*
 * Records the call stacks of the configured processes with perf, one process after another,
 * leaving a .data and a .log path per recording. CheckOption validates the config section and
 * reports the first problem it meets. Collect then reads the same section again without checks, so
 * it relies on CheckOption having accepted the config. Inside Collect, GetProcessIds fills
 * duration_ and processPids_ before RecordProcesses walks them.
 */
#include "kibo/collectors/call_grind_collector.h"

#include <iostream>

#include "kibo/collectors/profiling_text.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "profiling_common.h"

namespace kibo {

namespace {

const char kTag[] = "[CallGrindCollector]";

void Err(const std::string& text) {
    std::cerr << kTag << " " << text << std::endl;
}

template <typename Expected>
void Tell(const std::string& key, const Expected& expected, const rapidjson::Value* found) {
    TellParam(std::string(kTag) + " ", ParamPath("CallGrindCollector", key), expected, found);
}

}  // namespace

bool CallGrindCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    auto section = config.IsObject() ? config.FindMember("CallGrindCollector") : config.MemberEnd();
    if (!config.IsObject() || section == config.MemberEnd()) {
        Err("CallGrindCollector param does not exist!");
        TellParam(std::string(kTag) + " ", "CallGrindCollector", ParamType::kObject, nullptr);
        return false;
    }
    const rapidjson::Value& s = section->value;
    const bool isObject = s.IsObject();
    auto process = isObject ? s.FindMember("process") : s.MemberEnd();
    if (!isObject || process == s.MemberEnd()) {
        Err("Process list for CallGrindCollector does not exist!");
        if (isObject) {
            Tell("process", ParamType::kStringArray, nullptr);
        } else {
            TellParam(std::string(kTag) + " ", "CallGrindCollector", ParamType::kObject, &s);
        }
        return false;
    }
    if (!process->value.IsArray()) {
        Err("Invalid CallGrindCollector process param type! Should be array type!");
        Tell("process", ParamType::kStringArray, &process->value);
        return false;
    }
    auto duration = s.FindMember("duration");
    if (duration == s.MemberEnd()) {
        Err("Duration setting for CallGrindCollector does not exist!");
        Tell("duration", "a whole number of seconds", nullptr);
        return false;
    }
    // IsUint refuses negative numbers, strings and fractions such as 5.5, but lets 0 through.
    if (!duration->value.IsUint()) {
        Err("Invalid CallGrindCollector duration param type! Should be uint type!");
        Tell("duration", "a whole number of seconds", &duration->value);
        return false;
    }
    if (process->value.Empty()) {
        Err("CallGrindCollector process array is empty!");
        Tell("process", "a non-empty array of process names", &process->value);
        return false;
    }
    std::size_t index = 0;
    for (const auto& p : process->value.GetArray()) {
        // The index advances before the checks, so a bad second entry is reported as index 1.
        const std::string path = ParamPath("process", index++);
        if (!p.IsString()) {
            Err("Invalid CallGrindCollector process type (process)! Should be string type!");
            Tell(path, ParamType::kString, &p);
            return false;
        }
        // The name becomes part of file names and program arguments.
        if (!profiling::CheckProcessName(p.GetString(), name_, ParamPath("CallGrindCollector", path))) {
            return false;
        }
    }
    return true;
}

bool CallGrindCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                                 const StopFlag* stopFlag) {
    // The callback builds its paths from collectDir_, so that must be set, with its trailing
    // separator, before the callback runs.
    return profiling::CollectInto(outputDir, layout::kCallGrind, kTag, "callgrind", collectDir_, [&] {
        GetProcessIds(config);
        return RecordProcesses(stopFlag);
    });
}

void CallGrindCollector::GetProcessIds(const rapidjson::Document& config) {
    // operator[] needs the key to exist; only the earlier check guarantees that here.
    const rapidjson::Value& s = config["CallGrindCollector"];
    duration_ = s["duration"].GetUint();
    profiling::FindProcessIds(s["process"], kTag, processPids_);
}

bool CallGrindCollector::RecordProcesses(const StopFlag* stopFlag) {
    for (const auto& kv : processPids_) {
        const std::string& name = kv.first;
        const std::string& pid = kv.second;
        // The flag is looked at only between processes, so a stop takes effect once the current
        // recording returns. Files of earlier processes stay, but the run returns false.
        if (StopRequested(stopFlag)) {
            std::cout << kTag << " Received stop signal, process:" << name
                      << " and processes after are not collected!" << std::endl;
            return false;
        }
        std::string stamp;
        // Without a stamp no file name can be built, so this ends the whole run, unlike a failed
        // recording.
        if (!profiling::TakeTimeStamp(kTag, stamp)) {
            return false;
        }
        // For name app and pid 42 the files begin with callgrind_app_42_ followed by the stamp.
        const std::string prefix = collectDir_ + "callgrind_" + name + "_" + pid + "_" + stamp;
        const std::string data = prefix + ".data";
        const std::string log = prefix + ".log";
        // perf records for as long as the command after "--" runs, so sleep sets the length: with
        // duration 10, three processes take at least 30 seconds in total. The fp mode unwinds by
        // frame pointers, so code built without them gives incomplete stacks.
        const Command record{"perf", "record", "-a", "--call-graph", "fp",    "-p",
                             pid,    "-o",     data, "--",           "sleep", std::to_string(duration_)};
        if (profiling::RecordAndScript(record, data, log) != 0) {
            Err("Failed to collect process:" + name +
                ", please check the command, skipping to next process! Failed command is: " +
                profiling::RecordAndScriptText(record, data, log));
        }
    }
    // Reached even when recordings failed; those are only logged.
    return true;
}

}  // namespace kibo
