/*
 * Runs the configured programs one after another under a valgrind tool, each writing its own log
 * into the collection directory. CheckOption has to come first: it validates the configuration and
 * gathers the accepted names in processList_. Collect then lets LoadRunSettings copy the launch
 * settings of those names into members keyed by process name, without checking them again, and
 * ProfileProcesses builds and runs one command per entry. What differs between tools, such as the
 * output option and the file prefix, comes from tool_.
 */
#include "kibo/collectors/valgrind_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <iostream>

#include "kibo/collectors/profiling_text.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "profiling_common.h"

namespace kibo {

namespace {

// A JSON string can hold an embedded NUL. LoadRunSettings later reads these values as C strings,
// which would end at that character, so the full length is searched here.
bool HasNul(const rapidjson::Value& text) {
    return std::string(text.GetString(), text.GetStringLength()).find('\0') != std::string::npos;
}

// Accepts names such as LD_PATH1 and _x, and refuses an empty name, 1A or A-B. The casts to
// unsigned char are needed because the cctype functions are undefined for negative values.
bool IsVariableName(const std::string& name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads bin_path and env_variables without testing that they exist, so it may run only after
// Utils::CheckProcessRunSetting has accepted the process.
bool ValgrindProfile::CheckLaunchValues(const rapidjson::Value& setting, const std::string& process) const {
    const std::string tag = Tag();
    const std::string settingPath = ParamPath("ProcessRunSetting", process);
    const rapidjson::Value& bin = setting["bin_path"];
    const std::string path(bin.GetString(), bin.GetStringLength());
    // The order of the tests below matters: path[0] is read only for a non-empty path, and st_mode
    // only after stat has succeeded.
    struct stat st {};
    if (HasNul(bin) || path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        std::cerr << tag << " Bin path of process:" << process
                  << " is not an absolute path of an executable file!" << std::endl;
        TellParam(tag + " ", ParamPath(settingPath, "bin_path"), "the absolute path of an executable file",
                  &bin);
        return false;
    }
    const rapidjson::Value& env = setting["env_variables"];
    for (auto it = env.MemberBegin(); it != env.MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        if (!IsVariableName(name) || HasNul(it->value)) {
            std::cerr << tag << " Env_variables of process:" << process
                      << " hold an illegal variable: " << name << std::endl;
            TellParam(tag + " ", ParamPath(ParamPath(settingPath, "env_variables"), name),
                      "a variable name of letters, digits and \"_\" with a string value without NUL",
                      &it->value);
            return false;
        }
    }
    // The group is optional, so its absence is not an error.
    auto group = setting.FindMember("permexec_alloc_group");
    if (group != setting.MemberEnd() && HasNul(group->value)) {
        std::cerr << tag << " Permexec_alloc_group of process:" << process << " holds a NUL character!"
                  << std::endl;
        TellParam(tag + " ", ParamPath(settingPath, "permexec_alloc_group"), "a string without NUL",
                  &group->value);
        return false;
    }
    return true;
}

// A fault in the shape of the section makes the whole check fail, while a process with bad
// settings is only left out. The tests go from the outside in, since each relies on the type or
// member confirmed before it.
bool ValgrindProfile::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    const std::string tag = Tag();
    const std::string cls = tool_.className;
    auto err = [&](const std::string& text) { std::cerr << tag << " " << text << std::endl; };
    auto tell = [&](const std::string& key, ParamType expected, const rapidjson::Value* found) {
        TellParam(tag + " ", ParamPath(cls, key), expected, found);
    };
    const rapidjson::Value* section = nullptr;
    if (config.IsObject()) {
        auto it = config.FindMember(tool_.className);
        if (it != config.MemberEnd() && config.HasMember("ProcessRunSetting")) {
            section = &it->value;
        }
    }
    if (section == nullptr) {
        err(cls + " or ProcessRunSetting param does not exist!");
        const bool noSection = FindSection(config, cls) == nullptr;
        TellParam(tag + " ", noSection ? cls : "ProcessRunSetting", ParamType::kObject, nullptr);
        return false;
    }
    // Tested before HasMember, which rapidjson allows only on objects, and used again to choose
    // which parameter to report.
    const bool isObject = section->IsObject();
    if (!isObject || !section->HasMember("process")) {
        err("Process list for " + cls + " does not exist!");
        if (isObject) {
            tell("process", ParamType::kStringArray, nullptr);
        } else {
            TellParam(tag + " ", cls, ParamType::kObject, section);
        }
        return false;
    }
    const rapidjson::Value& process = (*section)["process"];
    if (!process.IsArray()) {
        err("Invalid " + cls + " process param type! Should be array type!");
        tell("process", ParamType::kStringArray, &process);
        return false;
    }
    if (!section->HasMember("duration")) {
        err("Duration setting for " + cls + " does not exist!");
        tell("duration", ParamType::kUint, nullptr);
        return false;
    }
    // IsUint refuses negative numbers, fractions and values above 4294967295, so GetUint in
    // LoadRunSettings can rely on it.
    if (!(*section)["duration"].IsUint()) {
        err("Invalid " + cls + " duration param type! Should be uint type!");
        tell("duration", ParamType::kUint, &(*section)["duration"]);
        return false;
    }
    if (process.Empty()) {
        err(cls + " process array is empty!");
        TellParam(tag + " ", ParamPath(cls, "process"), "a non-empty array of process names", &process);
        return false;
    }
    std::size_t index = 0;
    for (const auto& p : process.GetArray()) {
        // Positions in the reported path count from zero, and the index advances for skipped
        // entries too.
        const std::string path = ParamPath(ParamPath(cls, "process"), index++);
        if (!p.IsString()) {
            err("Invalid " + cls + " process type (process)! Should be string type!");
            TellParam(tag + " ", path, ParamType::kString, &p);
            return false;
        }
        const std::string name(p.GetString(), p.GetStringLength());
        // The order is needed: CheckLaunchValues receives the process's entry in
        // ProcessRunSetting, which has to be known to exist before it is indexed.
        if (profiling::CheckProcessName(name, cls, path) &&
            Utils::CheckProcessRunSetting(config, name, cls) &&
            CheckLaunchValues(config["ProcessRunSetting"][p], name)) {
            processList_.push_back(name);
        } else {
            err("Skipping this process!");
        }
    }
    // Also reached when every name was skipped; processList_ may then be empty.
    return true;
}

bool ValgrindProfile::Collect(const rapidjson::Document& config, const std::string& outputDir,
                              const StopFlag* stopFlag) {
    return profiling::CollectInto(outputDir, tool_.directory, Tag(), tool_.toolName, collectDir_, [&] {
        LoadRunSettings(config);
        return ProfileProcesses(stopFlag);
    });
}

// Indexes the configuration directly, which is valid only for the names CheckOption put into
// processList_.
void ValgrindProfile::LoadRunSettings(const rapidjson::Document& config) {
    duration_ = config[tool_.className]["duration"].GetUint();
    const rapidjson::Value& settings = config["ProcessRunSetting"];
    for (const std::string& name : processList_) {
        const rapidjson::Value& s = settings[name.c_str()];
        binPaths_.emplace(name, s["bin_path"].GetString());
        std::vector<std::pair<std::string, std::string>> exports;
        for (auto it = s["env_variables"].MemberBegin(); it != s["env_variables"].MemberEnd(); ++it) {
            exports.emplace_back(it->name.GetString(), it->value.GetString());
        }
        envExports_.emplace(name, std::move(exports));
        // Only the presence of permexec is tested here. An entry in allocGroups_ is what later
        // adds permexec and the group option to the command.
        if (s.HasMember("permexec")) {
            allocGroups_.emplace(name, s["permexec_alloc_group"].GetString());
        }
    }
}

// A stop request or a failed time stamp ends the run with false. Trouble with a single process
// only moves on to the next one, so true does not mean that every log was written.
bool ValgrindProfile::ProfileProcesses(const StopFlag* stopFlag) {
    const std::string tag = Tag();
    for (const auto& kv : binPaths_) {
        const std::string& name = kv.first;
        if (StopRequested(stopFlag)) {
            std::cout << tag << " Received stop signal, process:" << name
                      << " and processes after are not collected!" << std::endl;
            return false;
        }
        if (!profiling::TakeTimeStamp(tag, timeStamp_)) {
            return false;
        }
        // Ends instances of the program that are already running before it is started under
        // valgrind; if that fails, the process is skipped.
        if (!Utils::KillProcessByName(name, tool_.className, "-9")) {
            continue;
        }
        // No separator is inserted after collectDir_, so the strings joined here must already
        // contain it.
        const std::string outFile = collectDir_ + tool_.filePrefix + name + "_" + timeStamp_ + ".log";
        std::vector<std::string> argv;
        auto group = allocGroups_.find(name);
        if (group != allocGroups_.end()) {
            argv.emplace_back("permexec");
        }
        // With a group the command reads permexec valgrind, the tool options, the program path and
        // --allocGroup; without one it starts at valgrind and ends with the path.
        argv.emplace_back("valgrind");
        argv.emplace_back(std::string("--tool=") + tool_.toolName);
        argv.emplace_back("--keep-debuginfo=yes");
        argv.emplace_back(tool_.outOption + outFile);
        argv.push_back(kv.second);
        if (group != allocGroups_.end()) {
            argv.push_back("--allocGroup=" + group->second);
        }
        Command command(argv);
        command.WritesFile(outFile);
        for (const auto& env : envExports_[name]) {
            command.SetEnv(env.first, env.second);
        }
        // The interrupt after the duration goes to this command's own process group,
        // so it reaches the valgrind started here whatever its process name.
        if (!Utils::RunCommandWithTimeout(command, duration_, tool_.className, "valgrind", stopFlag)) {
            std::cerr << tag << " Failed to collect process:" << name
                      << ", please check the command, skipping to next process! Failed command is: "
                      << command.PlainText() << std::endl;
            continue;
        }
        // The name is escaped so that a dot in it matches only a dot. The digits stand for the
        // time stamp, so one with other characters would not be found.
        const std::string pattern =
            std::string(tool_.filePrefix) + Utils::RegexLiteral(name) + "_[0-9]+\\.log";
        // A missing log is reported but does not change the result of the run.
        if (!Utils::CheckTargetFileExists(collectDir_, pattern, tool_.className)) {
            std::cerr << tag << " Failed to generate raw_data file for process: " << name
                      << ", please check the process setting!" << std::endl;
        }
    }
    return true;
}

}  // namespace kibo
