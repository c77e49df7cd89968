/*
 * Finds and signals processes by name, validates the run settings of a process, sleeps under a
 * stop flag, and reads the core count and the boot time from proc files. Both functions that work
 * from process names get their pids as text from PidofText. Failures are told on stderr and
 * returned as false, except that GetPidsByName skips the name and SleepWithStopFlag returns the
 * seconds left.
 */
#include <time.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

// Blanks are not in the set, so the text of two processes, such as "812 640", does not pass, while
// an empty text does.
bool OnlyPidCharacters(const std::string& text) {
    return text.find_first_not_of("0123456789\n\r") == std::string::npos;
}

}  // namespace

bool Utils::KillProcessByName(const std::string& processName, const std::string& className,
                              const std::string& signalText) {
    std::string pidText;
    if (!PidofText(processName, pidText)) {
        std::cerr << "[" << className << "] Failed to get process id of " << processName << "! "
                  << "Skipping this process!" << std::endl;
        return false;
    }
    // Returning true here means that no signal was sent: there was no pid, or the text held
    // something other than digits and line ends.
    if (pidText.empty() || !OnlyPidCharacters(pidText)) {
        return true;
    }
    // The signal is an argument of its own and must carry its dash, as in "-9"; kill would take a
    // bare number for a pid.
    if (ExecuteCommandStatus(Command{"kill", signalText, pidText}) != 0) {
        std::cerr << "[" << className << "] Fail to kill process:" << processName << std::endl;
        return false;
    }
    return true;
}

void Utils::GetPidsByName(const std::string& className, const std::vector<std::string>& processNames,
                          std::vector<std::pair<std::string, std::string>>& pids) {
    for (const auto& name : processNames) {
        std::string pidText;
        if (!PidofText(name, pidText) || pidText.empty()) {
            std::cerr << "[" << className << "] Failed to get process id of " << name << ", Skipped it!"
                      << std::endl;
            continue;
        }
        // The pid text is stored whole, so a name with several processes gives one pair whose
        // second part reads like "812 640".
        pids.emplace_back(name, pidText);
    }
}

// Checks presence first and types afterwards, and stops at the first failure, so one call reports
// one problem. The permexec pair is optional; bin_path and env_variables are required.
bool Utils::CheckProcessRunSetting(const rapidjson::Document& config, const std::string& processName,
                                   const std::string& className) {
    const std::string tag = "[" + className + "]";
    const std::string path = ParamPath("ProcessRunSetting", processName);
    auto tell = [&](const char* key, const std::string& expected, const rapidjson::Value* found) {
        TellParam(tag + " ", ParamPath(path, key), expected, found);
    };
    // Stays null when the document or the section is not an object, or when the section or the
    // entry is missing, so one message covers all these cases. FindMember may only be called on an
    // object, hence the tests before it.
    const rapidjson::Value* proc = nullptr;
    if (config.IsObject()) {
        auto settings = config.FindMember("ProcessRunSetting");
        if (settings != config.MemberEnd() && settings->value.IsObject()) {
            auto it = settings->value.FindMember(processName);
            if (it != settings->value.MemberEnd()) {
                proc = &it->value;
            }
        }
    }
    if (proc == nullptr) {
        std::cerr << tag << " Process run setting missing for process:" << processName << "!" << std::endl;
        TellParam(tag + " ", path, "an object with bin_path and env_variables", nullptr);
        return false;
    }
    const bool isObject = proc->IsObject();
    // An entry that is not an object yields null for every key. It is therefore caught by the
    // bin_path test below, which then reports the entry itself instead of a missing key.
    auto member = [&](const char* key) -> const rapidjson::Value* {
        if (!isObject) {
            return nullptr;
        }
        auto it = proc->FindMember(key);
        return it == proc->MemberEnd() ? nullptr : &it->value;
    };
    const rapidjson::Value* binPath = member("bin_path");
    const rapidjson::Value* permexec = member("permexec");
    const rapidjson::Value* group = member("permexec_alloc_group");
    const rapidjson::Value* env = member("env_variables");
    if (binPath == nullptr) {
        std::cerr << tag << " Bin path missing for process:" << processName << "!" << std::endl;
        if (isObject) {
            tell("bin_path", "the path of the program", nullptr);
        } else {
            TellParam(tag + " ", path, "an object with bin_path and env_variables", proc);
        }
        return false;
    }
    // True when exactly one of the two is given. Past this point a non-null permexec implies a
    // non-null group, which the later group->IsString() call relies on.
    if ((permexec == nullptr) != (group == nullptr)) {
        std::cerr
            << tag << " Permexec setting of process:" << processName << " is not paired, "
            << "please set \"permexec\" and \"permexec_alloc_group\" at the same time or delete both of them!"
            << std::endl;
        if (permexec == nullptr) {
            tell("permexec", "true or false, given together with permexec_alloc_group", nullptr);
        } else {
            tell("permexec_alloc_group", "a string, given together with permexec", nullptr);
        }
        return false;
    }
    if (env == nullptr) {
        std::cerr << tag << " Env_variables missing for process:" << processName << "!" << std::endl;
        tell("env_variables", "an object of variable names and string values", nullptr);
        return false;
    }
    if (!binPath->IsString()) {
        std::cerr << tag << " Bin path of process:" << processName << " is not string, "
                  << "please set a string type path!" << std::endl;
        tell("bin_path", "the path of the program", binPath);
        return false;
    }
    if (permexec != nullptr && !permexec->IsBool()) {
        std::cerr << tag << " Permexec setting of process:" << processName << " is not bool, "
                  << "please set it to bool type!" << std::endl;
        tell("permexec", "true or false", permexec);
        return false;
    }
    if (permexec != nullptr && !group->IsString()) {
        std::cerr << tag << " Permexec_alloc_group setting of process:" << processName << " is not string, "
                  << "please set it to string type!" << std::endl;
        tell("permexec_alloc_group", "a string", group);
        return false;
    }
    if (!env->IsObject()) {
        std::cerr << tag << " Env_variables setting of process:" << processName << " is not object, "
                  << "please set it to be an object!" << std::endl;
        tell("env_variables", "an object of variable names and string values", env);
        return false;
    }
    // An empty object passes. Otherwise the first entry that is not a string ends the check.
    for (auto it = env->MemberBegin(); it != env->MemberEnd(); ++it) {
        if (!it->name.IsString()) {
            std::cerr << tag << " Env_variables key of process:" << processName << "is not string, "
                      << "please set it to string type" << std::endl;
            return false;
        }
        if (!it->value.IsString()) {
            std::cerr << tag << " Env_variables value of process:" << processName << "is not string, "
                      << "please set it to string type" << std::endl;
            TellParam(tag + " ", ParamPath(ParamPath(path, "env_variables"), it->name.GetString()),
                      "a string", &it->value);
            return false;
        }
    }
    return true;
}

// Returns the seconds not slept: with 5 asked for and the flag seen after the second step the
// result is 3, and a flag set beforehand gives back all 5.
std::uint32_t Utils::SleepWithStopFlag(std::uint32_t seconds, const StopFlag* stopFlag) {
    if (seconds == 0 || StopRequested(stopFlag)) {
        return seconds;
    }
    for (std::uint32_t step = 1; step <= seconds; ++step) {
        struct timespec oneSecond = {1, 0};
        // A signal (SIGINT setting the flag) cuts the step short.
        nanosleep(&oneSecond, nullptr);
        // A step that a signal cut short still counts as a full second here.
        if (StopRequested(stopFlag)) {
            return seconds - step;
        }
    }
    return 0;
}

bool Utils::CheckCoreId(std::uint32_t coreId) {
    // The processor lines of /proc/cpuinfo, as `grep "processor" | wc -l` counts them.
    std::ifstream in(paths::SysPath(paths::kProcCpuInfo));
    if (!in) {
        std::cerr << "[kibo_utils] Failed to get device core amount!" << std::endl;
        return false;
    }
    std::uint64_t cores = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("processor") != std::string::npos) {
            ++cores;
        }
    }
    // Core ids start at 0, so with 8 lines counted 7 passes and 8 does not. A file without such
    // lines rejects every id.
    if (coreId < cores) {
        return true;
    }
    std::cerr << "[kibo_utils] Invalid coreID value: " << coreId << ", it should less than " << cores << " !"
              << std::endl;
    return false;
}

bool Utils::GetSystemStartUpTime(std::string& out) {
    // The local time of now minus the first number of /proc/uptime, as
    // `date "+%Y%m%d%H%M%S" --date="-<uptime> second"` prints it.
    std::ifstream in(paths::SysPath(paths::kProcUptime));
    double uptime = 0.0;
    // This also catches a file that could not be opened, since reading from a failed stream fails.
    if (!(in >> uptime) || uptime < 0.0) {
        std::cerr << "[sched] Failed to get cmd execution result!" << std::endl;
        return false;
    }
    using namespace std::chrono;
    const auto nowUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Subtracting in microseconds keeps the fractions until the end: 1000.2 s less an uptime of
    // 0.5 s is 999.7 s, which gives second 999, where whole seconds would give 1000.
    const auto bootUs = nowUs - static_cast<long long>(uptime * 1e6);
    // Integer division cuts towards zero, so a negative value is shifted first to round down:
    // -1500000 gives -2, not -1.
    time_t bootSec = static_cast<time_t>(bootUs >= 0 ? bootUs / 1000000 : (bootUs - 999999) / 1000000);
    struct tm local {};
    char buf[32] = {};
    // strftime returns 0 when the text does not fit the buffer. The caller's string is set only
    // after both calls succeed.
    if (localtime_r(&bootSec, &local) == nullptr || strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local) == 0) {
        std::cerr << "[sched] Failed to get cmd execution result!" << std::endl;
        return false;
    }
    out = buf;
    return true;
}

}  // namespace kibo
