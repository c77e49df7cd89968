// The scheduler collector's option check: the "SchedCollector" section into the job settings.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "kibo/collectors/sched_collector.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "sched_collector_common.h"

namespace kibo {

namespace {

using sched::kTag;
using sched::Line;
// Ends with a blank: the missing part follows.
constexpr const char* kPublicMissing =
    "[SchedCollector] SchedCollector global, core and process job must include public parameters ";

// The setting's line after a refusal.
void Tell(const std::string& path, const std::string& expected, const rapidjson::Value* found) {
    // Takes free text for settings whose range or choices matter, such as "a CPU number". A null
    // found means that the setting is missing.
    TellParam(kTag, path, expected, found);
}

// For settings where naming the expected JSON type is enough.
void Tell(const std::string& path, ParamType expected, const rapidjson::Value* found) {
    TellParam(kTag, path, expected, found);
}

// The member is an array; false after "Invalid SchedCollector <key> type at [<where>], it
// should be an array!" otherwise.
bool ArrayAt(const rapidjson::Value& section, const char* key, const char* where) {
    // The member must exist, because operator[] asserts on a missing key in RapidJSON.
    // CheckJobParamExist has made sure of that before the type checks run.
    if (section[key].IsArray()) {
        return true;
    }
    // For key "coreID" and where "sched" this reads "Invalid SchedCollector coreID type at
    // [sched], it should be an array!", and the setting is then told as
    // SchedCollector.sched.coreID.
    Line(std::string(kTag) + "Invalid SchedCollector " + key + " type at [" + where +
         "], it should be an array!");
    Tell(std::string("SchedCollector.") + where + "." + key, ParamType::kArray, &section[key]);
    return false;
}

// The first of the keys that the object lacks, told as missing; false when there is one.
bool TellFirstMissing(const rapidjson::Value& object, const std::string& path,
                      const std::vector<ParamRule>& rules) {
    // The order of the rules decides which key is told when several are missing. Callers that have
    // already found a gap return this result directly as their own false.
    if (const ParamRule* missing = MissingParam(&object, rules)) {
        Tell(ParamPath(path, missing->key), missing->type, nullptr);
        return false;
    }
    return true;
}

// A JSON number written as a non-negative integer that fits 64 bits.
bool IsUnsigned(const rapidjson::Value& v) {
    // This refuses -1, strings and also 5.0, which RapidJSON stores as a double. It must hold
    // before GetUint64 is called on the value.
    return v.IsUint64();
}

// Gives null both for a missing key and for a value that is not an object, since FindMember may be
// called on objects only. The pointer leads into the document and is valid only as long as the
// document is left unchanged.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A section that is present (the setting named path) must be an object.
bool CheckSectionObject(const rapidjson::Value& section, const char* label, const std::string& path) {
    // The label is used in the message and the path names the setting in the line after it.
    // Callers deal with a missing section themselves, because here there must be a value to look
    // at.
    if (section.IsObject()) {
        return true;
    }
    Line(std::string(kTag) + "Invalid SchedCollector " + label + " type, it should be an object!");
    Tell(path, ParamType::kObject, &section);
    return false;
}

// Used for the text of a refusal only; whether a name is accepted depends on the keys of
// config_.jobs. A new job has to be added in both places, or the message will not match what is
// accepted.
const std::vector<std::string> kJobNames = {"global", "core", "process", "priority_affinity", "lite"};

}  // namespace

// The options are read on the first call only; later calls return that result whatever config they
// pass. This matters because the setters append to the lists in config_, so a second pass would
// enter each core, process and thread twice.
bool SchedCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    std::call_once(checkOnce_, [&] { checkResult_ = CheckOptionOnce(config); });
    return checkResult_;
}

// The order is fixed. The job list comes first because the later steps ask config_.Enabled which
// sections matter, and the checks come before SetJobParam because that reads most values without
// looking at their type again.
bool SchedCollector::CheckOptionOnce(const rapidjson::Document& config) {
    if (!SetJobList(config)) {
        Line(std::string(kTag) + "Failed to set SchedCollector job list!");
        return false;
    }
    // SetJobList succeeds only if this section exists and is an object, so the lookup finds it.
    const rapidjson::Value& section = config["SchedCollector"];
    if (!CheckJobParam(section)) {
        Line(std::string(kTag) + "Failed to check SchedCollector job param!");
        return false;
    }
    if (!SetJobParam(section)) {
        Line(std::string(kTag) + "Failed to set SchedCollector job param!");
        return false;
    }
    return true;
}

// Turns on the flag of each job named in "job". An empty array is accepted and turns on nothing. A
// refused element ends the loop with the flags of the earlier ones already set, but the option
// check as a whole then fails.
bool SchedCollector::SetJobList(const rapidjson::Document& config) {
    try {
        const rapidjson::Value* section = Member(config, "SchedCollector");
        if (section != nullptr && !CheckSectionObject(*section, "[SchedCollector]", "SchedCollector")) {
            return false;
        }
        // A missing section and a missing "job" share one message; the line after it differs,
        // naming the outermost setting that is absent.
        const rapidjson::Value* job = section == nullptr ? nullptr : Member(*section, "job");
        if (job == nullptr) {
            Line(std::string(kTag) + "SchedCollector job param not exist!");
            if (section == nullptr) {
                Tell("SchedCollector", ParamType::kObject, nullptr);
            } else {
                Tell("SchedCollector.job", ParamType::kArray, nullptr);
            }
            return false;
        }
        if (!job->IsArray()) {
            Line(std::string(kTag) + "Invalid SchedCollector job type, it should be an array!");
            Tell("SchedCollector.job", ParamType::kArray, job);
            return false;
        }
        std::size_t index = 0;
        for (const auto& element : job->GetArray()) {
            // The position counts from 0, so a bad second element is told with index 1.
            const std::string path = ParamPath("SchedCollector.job", index++);
            if (!element.IsString()) {
                Line(std::string(kTag) + "Invalid SchedCollector job element, it should be a string!");
                Tell(path, ParamType::kString, &element);
                return false;
            }
            // Built with its length, so a name with an embedded NUL is compared whole and does not
            // pass as the shorter name before the NUL.
            const std::string name(element.GetString(), element.GetStringLength());
            // Uses find because operator[] on the map would add an unknown name as a new job.
            auto it = config_.jobs.find(name);
            if (it == config_.jobs.end()) {
                Line(std::string(kTag) + "Invalid SchedCollector job name:" + name +
                     ", it should be global, core, process, priority_affinity or lite!");
                Tell(path, OneOf(kJobNames), &element);
                return false;
            }
            // Naming a job twice just sets the same flag again.
            it->second = true;
        }
        return true;
    } catch (const std::exception& e) {
        Line(std::string(kTag) + "Error occurs when set job: " + e.what());
        return false;
    }
}

// Presence is checked before types, because the type checks index their members directly. Only the
// sections of enabled jobs are looked at: a malformed "lite" section does no harm while the lite
// job is off.
bool SchedCollector::CheckJobParam(const rapidjson::Value& section) {
    if (!CheckJobParamExist(section)) {
        Line(std::string(kTag) + "SchedCollector job param not exist!");
        return false;
    }
    // These three jobs run perf with the same duration, sort key and call recording setting, so
    // they share the public parameters in [sched].
    const bool perfJob = config_.Enabled("global") || config_.Enabled("core") || config_.Enabled("process");
    if (perfJob && !CheckPublicParamType(section["sched"])) {
        Line(std::string(kTag) + "Invalid SchedCollector public param!");
        return false;
    }
    if (config_.Enabled("core") && !CheckCoreParamType(section["sched"])) {
        Line(std::string(kTag) + "Invalid SchedCollector core param!");
        return false;
    }
    if (config_.Enabled("process") && !CheckProcessParamType(section["sched"])) {
        Line(std::string(kTag) + "Invalid SchedCollector process param!");
        return false;
    }
    if (config_.Enabled("priority_affinity") &&
        !CheckPriorityAffinityParamType(section["priority_affinity"])) {
        Line(std::string(kTag) + "Invalid SchedCollector priority_affinity param!");
        return false;
    }
    if (config_.Enabled("lite") && !CheckLiteParamType(section["lite"])) {
        Line(std::string(kTag) + "Invalid SchedCollector lite param!");
        return false;
    }
    return true;
}

// The keys are checked in two pairs, and the first incomplete pair ends the check. If both
// duration and topN are missing, only duration is told, and topN comes up on the next run.
bool SchedCollector::CheckPublicParamExist(const rapidjson::Value& section) {
    const rapidjson::Value* sched = Member(section, "sched");
    if (sched == nullptr) {
        Line(std::string(kPublicMissing) + "[sched] in config!");
        Tell("SchedCollector.sched", ParamType::kObject, nullptr);
        return false;
    }
    if (!sched->IsObject()) {
        return false;  // reported by the caller
    }
    if (!sched->HasMember("is_call_record") || !sched->HasMember("duration")) {
        Line(std::string(kPublicMissing) + "is_call_record, duration at [sched] in config!");
        return TellFirstMissing(*sched, "SchedCollector.sched",
                                {{"is_call_record", ParamType::kBool}, {"duration", ParamType::kUint64}});
    }
    if (!sched->HasMember("topN") || !sched->HasMember("sorted")) {
        Line(std::string(kPublicMissing) + "topN, sorted at [sched] in config!");
        return TellFirstMissing(*sched, "SchedCollector.sched",
                                {{"topN", ParamType::kUint64}, {"sorted", ParamType::kString}});
    }
    return true;
}

// Requires [sched] to be present and an object. CheckJobParamExist calls this only after
// CheckPublicParamExist has passed, which holds for both jobs since each of them counts as a perf
// job.
bool SchedCollector::CheckCoreProcessParamExist(const rapidjson::Value& section) {
    const rapidjson::Value& sched = section["sched"];
    if (config_.Enabled("core") && !sched.HasMember("coreID")) {
        Line(std::string(kTag) + "SchedCollector core job must include coreID at [sched] in config!");
        Tell("SchedCollector.sched.coreID", "an array of CPU numbers", nullptr);
        return false;
    }
    if (config_.Enabled("process") && !sched.HasMember("process")) {
        Line(std::string(kTag) + "SchedCollector process job must include process at [sched] in config!");
        Tell("SchedCollector.sched.process", ParamType::kStringArray, nullptr);
        return false;
    }
    return true;
}

// Checks presence from the outside in: the section, that it is an object, then its keys. A value
// of the wrong type inside a section is left to the type checks that follow.
bool SchedCollector::CheckJobParamExist(const rapidjson::Value& section) {
    const bool perfJob = config_.Enabled("global") || config_.Enabled("core") || config_.Enabled("process");
    if (perfJob) {
        const rapidjson::Value* sched = Member(section, "sched");
        // Only a [sched] that is present with the wrong type is told here. A missing one falls
        // through to CheckPublicParamExist, which has its own message for it.
        if (sched != nullptr && !CheckSectionObject(*sched, "[sched]", "SchedCollector.sched")) {
            return false;
        }
        if (!CheckPublicParamExist(section)) {
            Line(std::string(kTag) +
                 "SchedCollector global, core and process job does not include public parameters " +
                 "is_call_record, duration, topN, sorted at [sched] in config!");
            return false;
        }
    }
    if ((config_.Enabled("core") || config_.Enabled("process")) && !CheckCoreProcessParamExist(section)) {
        Line(std::string(kTag) + "SchedCollector core or process job does not include its parameters" +
             " in config!");
        return false;
    }
    if (config_.Enabled("priority_affinity")) {
        const rapidjson::Value* pa = Member(section, "priority_affinity");
        if (pa == nullptr) {
            Line(std::string(kTag) + "SchedCollector priority_affinity job must include parameter " +
                 "[priority_affinity] in config!");
            Tell("SchedCollector.priority_affinity", ParamType::kObject, nullptr);
            return false;
        }
        if (!CheckSectionObject(*pa, "[priority_affinity]", "SchedCollector.priority_affinity")) {
            return false;
        }
        // Both keys are needed even if one of the lists is to be empty; an empty array counts as
        // present.
        if (!pa->HasMember("process") || !pa->HasMember("thread")) {
            Line(std::string(kTag) +
                 "SchedCollector priority_affinity job must include parameter process and thread " +
                 "at [priority_affinity] in config!");
            return TellFirstMissing(
                *pa, "SchedCollector.priority_affinity",
                {{"process", ParamType::kStringArray}, {"thread", ParamType::kStringArray}});
        }
    }
    if (config_.Enabled("lite")) {
        const rapidjson::Value* lite = Member(section, "lite");
        if (lite == nullptr) {
            Line(std::string(kTag) + "SchedCollector lite job must include parameters [lite] in config!");
            Tell("SchedCollector.lite", ParamType::kObject, nullptr);
            return false;
        }
        if (!CheckSectionObject(*lite, "[lite]", "SchedCollector.lite")) {
            return false;
        }
        // One message covers both keys, and the line after it names the first one that is missing.
        if (!lite->HasMember("lite_duration_second") || !lite->HasMember("lite_threshold_ms")) {
            Line(std::string(kTag) +
                 "SchedCollector lite job must include parameters lite_duration_second and lite_threshold_ms "
                 "at "
                 "[lite] in config!");
            return TellFirstMissing(
                *lite, "SchedCollector.lite",
                {{"lite_duration_second", ParamType::kUint64}, {"lite_threshold_ms", ParamType::kUint64}});
        }
    }
    return true;
}

// Everything is read with operator[], so the keys must already be known to exist. Each value has
// its type checked before its getter is called, as RapidJSON getters assert on the wrong type.
bool SchedCollector::CheckPublicParamType(const rapidjson::Value& sched) {
    if (!sched["is_call_record"].IsBool()) {
        Line(std::string(kTag) +
             "Invalid SchedCollector is_call_record type at [sched], it should be a bool!");
        Tell("SchedCollector.sched.is_call_record", ParamType::kBool, &sched["is_call_record"]);
        return false;
    }
    const rapidjson::Value& duration = sched["duration"];
    // Shared by the two refusals below, so a wrong type and a value out of range tell the same
    // accepted range.
    const std::string durationText = "a whole number of seconds from 0 to " + std::to_string(maxDuration_);
    if (!IsUnsigned(duration)) {
        Line(std::string(kTag) +
             "Invalid SchedCollector duration type at [sched], it should be unsigned integer!");
        Tell("SchedCollector.sched.duration", durationText, &duration);
        return false;
    }
    // Compared at 64 bits, before SetJobParam narrows the value to 32. Narrowed first, 4294967297
    // would turn into 1 and pass.
    if (duration.GetUint64() > maxDuration_) {
        Line(std::string(kTag) +
             "Invalid SchedCollector duration value: " + std::to_string(duration.GetUint64()) +
             " at [sched], it should less than " + std::to_string(maxDuration_) + " !");
        Tell("SchedCollector.sched.duration", durationText, &duration);
        return false;
    }
    const rapidjson::Value& topN = sched["topN"];
    // The type test stands first so that GetUint64 is reached only for an unsigned value; one
    // refusal serves both cases.
    if (!IsUnsigned(topN) || topN.GetUint64() > maxTopN_) {
        Line(
            std::string(kTag) +
            "Invalid SchedCollector topN type at [sched], it should be unsigned integer and less than 1000!");
        Tell("SchedCollector.sched.topN", "a whole number from 0 to " + std::to_string(maxTopN_), &topN);
        return false;
    }
    const rapidjson::Value& sorted = sched["sorted"];
    if (!sorted.IsString()) {
        Line(std::string(kTag) + "Invalid SchedCollector sorted at [sched], it should be a string!");
        Tell("SchedCollector.sched.sorted", OneOf({"max", "avg"}), &sorted);
        return false;
    }
    const std::string text(sorted.GetString(), sorted.GetStringLength());
    // The match is exact, so "Max" is refused. The text goes unchanged to perf as the --sort
    // argument and into the latency log names.
    if (text != "max" && text != "avg") {
        Line(std::string(kTag) + "Invalid SchedCollector sorted:  " + text +
             " at [sched], it should be max or avg and be a string!");
        Tell("SchedCollector.sched.sorted", OneOf({"max", "avg"}), &sorted);
        return false;
    }
    return true;
}

// Looks at the container only; the elements are checked in SaveCoreIds while they are stored.
bool SchedCollector::CheckCoreParamType(const rapidjson::Value& sched) {
    return ArrayAt(sched, "coreID", "sched");
}

// Only the container is checked here. GetAndSavePids checks each name when it looks up its pid.
bool SchedCollector::CheckProcessParamType(const rapidjson::Value& sched) {
    return ArrayAt(sched, "process", "sched");
}

// The two lists are treated differently: the thread names are checked here because SetThreadParam
// reads them without a check, while the process names are left to GetAndSavePids.
bool SchedCollector::CheckPriorityAffinityParamType(const rapidjson::Value& priorityAffinity) {
    if (!ArrayAt(priorityAffinity, "process", "priority_affinity") ||
        !ArrayAt(priorityAffinity, "thread", "priority_affinity")) {
        return false;
    }
    const rapidjson::Value& threads = priorityAffinity["thread"];
    // Counted by hand so that a refusal can name the position of the bad element.
    std::size_t index = 0;
    for (const auto& t : threads.GetArray()) {
        if (!t.IsString()) {
            Line(std::string(kTag) +
                 "Invalid SchedCollector thread element at [priority_affinity], it should be a string!");
            Tell(ParamPath("SchedCollector.priority_affinity.thread", index), ParamType::kString, &t);
            return false;
        }
        ++index;
    }
    return true;
}

// Checks only that both are non-negative whole numbers, so 0 passes for either. That both keys
// exist was settled in CheckJobParamExist.
bool SchedCollector::CheckLiteParamType(const rapidjson::Value& lite) {
    if (!IsUnsigned(lite["lite_duration_second"])) {
        Line(std::string(kTag) +
             "Invalid SchedCollector lite_duration_second type, it should be unsigned integer!");
        Tell("SchedCollector.lite.lite_duration_second", ParamType::kUint64, &lite["lite_duration_second"]);
        return false;
    }
    if (!IsUnsigned(lite["lite_threshold_ms"])) {
        Line(std::string(kTag) +
             "Invalid SchedCollector lite_threshold_ms type, it should be unsigned integer!");
        Tell("SchedCollector.lite.lite_threshold_ms", ParamType::kUint64, &lite["lite_threshold_ms"]);
        return false;
    }
    return true;
}

// Copies the checked values into config_, which the recording functions read later. The settings
// of a job that is off keep their defaults. Three things are still checked on the way: the
// optional count, the core ids and the process names.
bool SchedCollector::SetJobParam(const rapidjson::Value& section) {
    if (!SetCount(section)) {
        return false;
    }
    const bool perfJob = config_.Enabled("global") || config_.Enabled("core") || config_.Enabled("process");
    if (perfJob) {
        const rapidjson::Value& sched = section["sched"];
        // Bounded by CheckPublicParamType.
        config_.duration = static_cast<std::uint32_t>(sched["duration"].GetUint64());
        // Adds "-g" to perf sched record when true.
        config_.isCallRecord = sched["is_call_record"].GetBool();
        config_.topN = static_cast<std::uint32_t>(sched["topN"].GetUint64());
        config_.sorted.assign(sched["sorted"].GetString(), sched["sorted"].GetStringLength());
    }
    if (config_.Enabled("core") && !SetCoreParam(section["sched"])) {
        return false;
    }
    if (config_.Enabled("process") && !SetProcessParam(section["sched"])) {
        return false;
    }
    if (config_.Enabled("priority_affinity")) {
        const rapidjson::Value& pa = section["priority_affinity"];
        // This fails only for an element that is not a string or for an exception; a process that
        // is not running is skipped and the check goes on.
        if (!GetAndSavePids(pa["process"], "priority_affinity")) {
            Line(std::string(kTag) + "Invalid SchedCollector processPriority element!");
            return false;
        }
        if (!SetThreadParam(pa["thread"])) {
            return false;
        }
    }
    if (config_.Enabled("lite")) {
        const rapidjson::Value& lite = section["lite"];
        config_.liteDurationSecond = static_cast<std::uint32_t>(lite["lite_duration_second"].GetUint64());
        config_.liteThresholdMs = lite["lite_threshold_ms"].GetUint64();
    }
    return true;
}

// The count is optional: without it config_.count keeps its default. As CheckJobParam does not
// look at it, its type is checked here.
bool SchedCollector::SetCount(const rapidjson::Value& section) {
    const rapidjson::Value* count = Member(section, "count");
    if (count == nullptr) {
        return true;
    }
    if (!IsUnsigned(*count)) {
        Line(std::string(kTag) + "Invalid SchedCollector count type, it should be unsigned integer!");
        Line(std::string(kTag) + "Invalid SchedCollector optional parameter!");
        Tell("SchedCollector.count", ParamType::kUint64, count);
        return false;
    }
    config_.count = static_cast<std::uint32_t>(count->GetUint64());
    return true;
}

// Adds the messages that tie a refused id to the core job; the ids themselves are handled in
// SaveCoreIds.
bool SchedCollector::SetCoreParam(const rapidjson::Value& sched) {
    if (!SaveCoreIds(sched["coreID"])) {
        Line(std::string(kTag) + "Invalid SchedCollector coreID element at [sched]!");
        Line(std::string(kTag) + "Failed to set SchedCollector [core] job param!");
        return false;
    }
    return true;
}

// One bad id refuses the whole configuration, unlike a process name, which is skipped when it is
// not running. The order of the list is kept and is the order in which the cores are recorded.
bool SchedCollector::SaveCoreIds(const rapidjson::Value& coreIds) {
    std::size_t index = 0;
    for (const auto& element : coreIds.GetArray()) {
        const std::string path = ParamPath("SchedCollector.sched.coreID", index++);
        // An id too wide for 32 bits is refused like any other non-id.
        if (!element.IsUint()) {
            Line(std::string(kTag) +
                 "Invalid SchedCollector coreID element, it should be a unsigned integer!");
            Tell(path, "a CPU number", &element);
            return false;
        }
        const std::uint32_t id = element.GetUint();
        // Asked only once the id is known to fit 32 bits. A well-formed number still has to name a
        // CPU of this machine, since it is passed to perf with -C.
        if (!Utils::CheckCoreId(id)) {
            Line(std::string(kTag) + "Invalid SchedCollector coreID value " + std::to_string(id) + " !");
            Tell(path, "a CPU number of this machine", &element);
            return false;
        }
        config_.coreIds.push_back(id);
    }
    return true;
}

// True does not mean that a process was found: if all the names were skipped, processPids stays
// empty and the process job has nothing to record.
bool SchedCollector::SetProcessParam(const rapidjson::Value& sched) {
    if (!GetAndSavePids(sched["process"], "sched_process")) {
        Line(std::string(kTag) + "Invalid SchedCollector process element at [sched]!");
        Line(std::string(kTag) + "Failed to set SchedCollector [process] job param!");
        return false;
    }
    return true;
}

// Serves two callers, told apart by label: "priority_affinity" fills the affinity lists, and any
// other label fills the lists of the perf process job. A non-string element or an exception
// refuses the configuration, while a name without a usable pid is just skipped with a message. The
// pid is looked up once, here, so a process restarted later is not followed.
bool SchedCollector::GetAndSavePids(const rapidjson::Value& names, const std::string& label) {
    const std::string list = label == "priority_affinity" ? "SchedCollector.priority_affinity.process"
                                                          : "SchedCollector.sched.process";
    // Advanced before a name can be skipped, so a later refusal still gives the element's position
    // in the configured array.
    std::size_t index = 0;
    for (const auto& element : names.GetArray()) {
        if (!element.IsString()) {
            Line(std::string(kTag) + "Invalid SchedCollector " + label + " element, it should be a string!");
            Tell(ParamPath(list, index), ParamType::kString, &element);
            return false;
        }
        ++index;
        const std::string name(element.GetString(), element.GetStringLength());
        try {
            // The name becomes part of raw file names: a "/" would point outside the directory.
            if (name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
                Line(std::string(kTag) + "Invalid process name " + name + " of SchedCollector " + label +
                     ", it must not contain '/', skipping this process!");
                continue;
            }
            std::string out;
            // The name is passed as one argument of its own, so blanks in it do not split it. The
            // empty test also protects the pop_back below, which is undefined on an empty string.
            if (!Utils::ExecuteCommand(Command{"pidof", name}, out) || out.empty()) {
                Line(std::string(kTag) + "Failed to get the pid of " + name +
                     " process, skipping this process in " + label + "!");
                continue;
            }
            // Drops the line end that pidof prints: "1234\n" becomes "1234".
            out.pop_back();
            // Several instances of a program make pidof print their pids separated by blanks, as
            // in "1234 987". The blank is not in the accepted set, so such a name is skipped too
            // and no pid is picked from the list.
            if (out.empty() || out.find_first_not_of("0123456789\r\n") != std::string::npos) {
                Line(std::string(kTag) + name + " process of SchedCollector " + label +
                     " does not exist in device, skipping this process!");
                continue;
            }
            // Throws for a number too big for int; the catch below turns that into a failed check.
            const std::int32_t pid = std::stoi(out);
            if (label == "priority_affinity") {
                // Name and pid are added together, and only after every test has passed, so the
                // same index fits both lists even when names in between were skipped.
                config_.affinityProcessNames.push_back(name);
                config_.affinityProcessPids.push_back(pid);
            } else {
                config_.processNames.push_back(name);
                config_.processPids.push_back(pid);
            }
        } catch (const std::exception& e) {
            Line(std::string(kTag) + "Error occurs when get and save pid of process: " + e.what());
            return false;
        }
    }
    return true;
}

// Cannot refuse anything: CheckPriorityAffinityParamType has already made sure that each element
// is a string. Names are stored as written, with their full length, and are not looked up here.
bool SchedCollector::SetThreadParam(const rapidjson::Value& threads) {
    for (const auto& t : threads.GetArray()) {
        config_.threadNames.emplace_back(t.GetString(), t.GetStringLength());
    }
    return true;
}

}  // namespace kibo
