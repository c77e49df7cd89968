/*
 * Carries out the jobs of the VopuCollector section: samples vdec, vrs and venc utilization per
 * device, runs the profiler for a global and an app job, and copies the files of a uinfo
 * directory. CheckOption validates the section and marks the requested jobs in jobTable_; Collect
 * then loads their parameters and lets ProcessProfilingInfo run the three parts in that order,
 * with stop checks in between. CheckOption has to succeed before Collect, because LoadParams reads
 * members without testing them again. Sampling and profiling failures are printed and do not end
 * the run, whereas a failed uinfo step or a write failure held by output_ makes it fail.
 */
#include "kibo/collectors/vopu_collector.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "lumo/lumo_device.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTag = "[VopuCollector] ";
constexpr const char* kProfiler = "/var/devprof";
// Appended directly to the directory that FindProfilingData returns; it is the one file of that
// directory turned into CSV.
constexpr const char* kDataFile = "vopu.data.0.slice_0";

// Sub-command numbers sent along with LUMO_MAIN_UNIT_USAGE, keyed by job name. GetUtilization
// looks them up with at(), which throws on an unknown key, so a job whose number in jobTable_ is 2
// needs an entry here.
const std::map<std::string, std::int32_t> unitSubCommands{{"vdec", 1}, {"vrs", 2}, {"venc", 3}};

// The refused setting's line (below the section) after the refusal.
template <typename Expected>
bool Refuse(const char* message, const std::string& key, const Expected& expected,
            const rapidjson::Value* found) {
    std::cerr << kTag << message << std::endl;
    // The key is given relative to the section: "global.duration" is reported as
    // VopuCollector.global.duration.
    TellParam(kTag, ParamPath("VopuCollector", key), expected, found);
    return false;
}

// Returns false so that a bool method can end with "return Fail(...)"; the void methods drop the
// result and just print.
bool Fail(const char* message) {
    std::cerr << kTag << message << std::endl;
    return false;
}

// Prints its line at each call while the flag is set, so one stop request can show up twice: from
// CollectProfiling and again from its caller ProcessProfilingInfo.
bool StopSeen(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Received stop signal!" << std::endl;
        return true;
    }
    return false;
}

// Runs the profiler line; false when it could not be started. Its output goes to *out.
bool RunProfiler(const Command& command, std::string& out) {
    const int status = Utils::ExecuteCommandStatus(command, &out);
    // A shell reports 126 for a command that cannot be executed and 127 for one that is not found.
    // Other non-zero statuses count as started and are judged by the output in RunProfiling.
    return status != -1 && status != 126 && status != 127;
}

// One profiling run of a kind ("global", "app"): false after its line when the
// profiler could not be started or reported an error.
bool RunProfiling(const Command& command, const std::string& kind) {
    std::string out;
    if (!RunProfiler(command, out)) {
        // The joined string is a temporary that lives until the end of the full expression, so the
        // pointer from c_str() stays valid while Fail prints it.
        return Fail(("Failed to execute " + kind + " profiling command.").c_str());
    }
    // A case-sensitive search anywhere in the output, so "ERROR" inside a longer word fails the
    // run too, while "error" does not.
    if (out.find("ERROR") != std::string::npos) {
        return Fail(("Failed to collect " + kind + " profiling data.").c_str());
    }
    return true;
}

}  // namespace

// Requires the job, global and app parts even if the job list asks for none of them, and stops at
// the first part that is refused. The reader prints the detail first, then Fail adds the summary
// line. The mode plays no part.
bool VopuCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    // IsObject comes first because rapidjson's HasMember asserts when the value is not an object.
    if (!config.IsObject() || !config.HasMember("VopuCollector") || !config["VopuCollector"].IsObject()) {
        std::cerr << kTag << "Failed to find VopuCollector!" << std::endl;
        TellParam(kTag, "VopuCollector", ParamType::kObject, FindSection(config, "VopuCollector"));
        return false;
    }
    const rapidjson::Value& s = config["VopuCollector"];
    if (!ReadJobParams(s)) {
        return Fail("Failed to parse job params!");
    }
    if (!ReadGlobalParams(s)) {
        return Fail("Failed to parse global params!");
    }
    if (!ReadAppParams(s)) {
        return Fail("Failed to parse app params!");
    }
    return true;
}

// Marks jobs while reading, so the entries before a refused one stay marked. An empty array passes
// and requests nothing; a duplicate sets the same flag again.
bool VopuCollector::ReadJobParams(const rapidjson::Value& s) {
    if (!s.HasMember("job") || !s["job"].IsArray()) {
        return Refuse("Failed to find job parameter or parameter's type is not array!", "job",
                      ParamType::kStringArray, FindParam(&s, "job"));
    }
    std::size_t index = 0;
    for (const rapidjson::Value& job : s["job"].GetArray()) {
        // The path takes the index before it is advanced, so the second entry is reported as
        // job[1].
        const std::string path = ParamPath("job", index++);
        if (!job.IsString()) {
            return Refuse("Illegal job type! Should be string type!", path, ParamType::kString, &job);
        }
        // The table's keys are the allowed names and the match is exact, case included. The list
        // in the refusal below repeats them by hand and has to change along with the table.
        auto it = jobTable_.find(job.GetString());
        if (it == jobTable_.end()) {
            return Refuse("Illegal job! Should be choosen from [global, app, uinfo, vrs, venc, vdec]!", path,
                          OneOf({"global", "app", "uinfo", "vrs", "venc", "vdec"}), &job);
        }
        // The first value of the pair is the request flag; SampleUtilization and SaveUtilization
        // test it together with the second, a number.
        it->second.first = true;
    }
    return true;
}

bool VopuCollector::ReadGlobalParams(const rapidjson::Value& s) {
    if (!s.HasMember("global") || !s["global"].IsObject()) {
        return Refuse("Failed to find global parameter", "global", ParamType::kObject,
                      FindParam(&s, "global"));
    }
    // IsUint refuses -1, 2.5 and numbers above 4294967295 but accepts 0; the GetUint call in
    // LoadParams relies on this.
    if (!s["global"].HasMember("duration") || !s["global"]["duration"].IsUint()) {
        return Refuse("Failed to find duration parameter or parameter's type is not uint!", "global.duration",
                      "a whole number of seconds", FindParam(&s["global"], "duration"));
    }
    return true;
}

// Checks types alone, so empty strings pass. CheckApp looks at the content of the name and path
// later, and just when the app job runs.
bool VopuCollector::ReadAppParams(const rapidjson::Value& s) {
    if (!s.HasMember("app") || !s["app"].IsObject()) {
        return Refuse("Failed to find app parameter", "app", ParamType::kObject, FindParam(&s, "app"));
    }
    const rapidjson::Value& app = s["app"];
    // The order decides which key is reported if several are missing: path, then library, then
    // appName.
    for (const char* key : {"path", "library", "appName"}) {
        if (!app.HasMember(key) || !app[key].IsString()) {
            std::cerr << kTag << "Failed to find " << key << " parameter or parameter's type is not string!"
                      << std::endl;
            TellParam(kTag, ParamPath("VopuCollector.app", key), ParamType::kString, FindParam(&app, key));
            return false;
        }
    }
    if (!app.HasMember("params") || !app["params"].IsArray()) {
        return Refuse("Failed to find params parameter or parameter's type is not array!", "app.params",
                      ParamType::kStringArray, FindParam(&app, "params"));
    }
    std::size_t index = 0;
    for (const rapidjson::Value& p : app["params"].GetArray()) {
        if (!p.IsString()) {
            return Refuse("Illegal params type! Should be string type!", ParamPath("app.params", index),
                          ParamType::kString, &p);
        }
        ++index;
    }
    return true;
}

// Hands RunTimedSteps three steps: the raw data directory, the parameters, the processing. The
// first is given rawDataDir_ and jsonDir_, from which the later work builds its paths.
bool VopuCollector::Collect(const rapidjson::Document& config, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    csvDir_ = layout::CsvDir(outputDir);
    return RunTimedSteps(
        outputDir, kTag, kTag,
        {RawDataDirStep(outputDir, layout::kVopu, rawDataDir_, jsonDir_, "Cannot create directory!"),
         {"",
          [&] {
              // Without the section this step still succeeds and the members keep the values they
              // had.
              if (config.IsObject() && config.HasMember("VopuCollector") &&
                  config["VopuCollector"].IsObject()) {
                  LoadParams(config["VopuCollector"]);  // checked by CheckOption
              }
              return true;
          }},
         {"Failed to process profiling info!", [&] { return ProcessProfilingInfo(stopFlag); }}});
}

// Reads just the parameters of enabled jobs, through getters that assert on a wrong type; the
// checks in ReadGlobalParams and ReadAppParams are what makes them valid.
void VopuCollector::LoadParams(const rapidjson::Value& s) {
    if (Enabled("global")) {
        globalDuration_ = s["global"]["duration"].GetUint();
    }
    if (Enabled("app")) {
        const rapidjson::Value& app = s["app"];
        appPath_ = app["path"].GetString();
        appLibrary_ = app["library"].GetString();
        appName_ = app["appName"].GetString();
        for (const rapidjson::Value& p : app["params"].GetArray()) {
            // Passing the length keeps a parameter whole if it contains a NUL character, where the
            // pointer alone would cut it there.
            appParams_.emplace_back(p.GetString(), p.GetStringLength());
        }
    }
}

// A stop takes effect between the parts, not inside a running one, and turns the result false. The
// first two parts return nothing, so their failures show up as printed lines unless output_
// recorded a failed write.
bool VopuCollector::ProcessProfilingInfo(const StopFlag* stopFlag) {
    if (StopSeen(stopFlag)) {
        return false;
    }
    CollectUtilization();
    if (StopSeen(stopFlag)) {
        return false;
    }
    CollectProfiling(stopFlag);
    if (StopSeen(stopFlag)) {
        return false;
    }
    // A file that could not be written was told of by the writer.
    return CollectUinfo() && !output_.Failed();
}

void VopuCollector::CollectUtilization() {
    if (!Enabled("vrs") && !Enabled("vdec") && !Enabled("venc")) {
        return;
    }
    std::cout << kTag << "Start to collect vopu utilization data!" << std::endl;
    if (!DiscoverDevices()) {
        Fail("Failed to get device info.");
        return;
    }
    // One stamp serves the whole sampling: it is the happen time of the records and part of their
    // file name, so the records of all devices go to the same file.
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp.", utilizationTime_)) {
        return;
    }
    SampleUtilization();
}

// On success deviceCount_ lies between 1 and kMaxDevices and the ids have been requested into
// deviceIds_; SampleUtilization depends on both.
bool VopuCollector::DiscoverDevices() {
    int ret = lumo_get_device_count(&deviceCount_);
    if (ret != 0) {
        std::cerr << kTag << "Failed to get device count, error code:" << ret << std::endl;
        return false;
    }
    // A successful call that reports no devices is still a failure here, since there would be
    // nothing to sample.
    if (deviceCount_ <= 0) {
        return Fail("Failed to find device!");
    }
    if (deviceCount_ > kMaxDevices) {
        std::cerr << kTag << "The platform reports " << deviceCount_ << " devices, only the first "
                  << kMaxDevices << " are read." << std::endl;
        // Lowered before the list call, so that lumo_list_device is asked for at most kMaxDevices
        // ids.
        deviceCount_ = kMaxDevices;
    }
    ret = lumo_list_device(deviceIds_.data(), deviceCount_);
    if (ret != 0) {
        std::cerr << kTag << "Failed to get device list, error code:" << ret << std::endl;
        return false;
    }
    return true;
}

// utilizationRates_ holds one device at a time and is overwritten by the next, so SaveUtilization
// has to run inside the device loop.
void VopuCollector::SampleUtilization() {
    for (std::int32_t i = 0; i < deviceCount_; ++i) {
        for (const auto& job : jobTable_) {
            if (job.second.first && job.second.second == 2) {
                utilizationRates_[job.first] =
                    GetUtilization(deviceIds_[static_cast<std::size_t>(i)], job.first);
            }
        }
        SaveUtilization();
    }
}

// Returns -1 when the query fails. The value is stored like a rate, so the device still gets its
// record, for example with "vencRate":-1.
std::int32_t VopuCollector::GetUtilization(std::int32_t deviceId, const std::string& unit) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof(value);
    const int ret = lumo_get_device_info(static_cast<std::uint32_t>(deviceId), LUMO_MAIN_UNIT_USAGE,
                                         unitSubCommands.at(unit), &value, &size);
    if (ret != 0) {
        std::cerr << kTag << "Failed to get utilizaton ratio for " << unit << "!" << std::endl;
        return -1;
    }
    return static_cast<std::int32_t>(value);
}

// Writes one record from the current utilizationRates_. The result of Record is dropped because
// ProcessProfilingInfo asks output_.Failed() at the end.
void VopuCollector::SaveUtilization() {
    rapidjson::Document doc(rapidjson::kObjectType);
    Utils::AddStringMember(EventRecord::kEventId, "222210220", doc);
    Utils::AddStringMember(EventRecord::kHappenTime, utilizationTime_, doc);
    Utils::AddStringMember(EventRecord::kObjectId, "soc_vopu_utilization_info", doc);
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("deviceId", 0, a);
    for (const auto& job : jobTable_) {
        if (job.second.first && job.second.second == 2) {
            const std::string key = job.first + "Rate";
            // The allocator makes rapidjson copy the key. The string ends with this loop pass, and
            // a value that merely referred to it would dangle.
            entry.AddMember(rapidjson::Value(key.c_str(), a), rapidjson::Value(utilizationRates_[job.first]),
                            a);
        }
    }
    rapidjson::Value content(rapidjson::kArrayType);
    // rapidjson moves values on PushBack and AddMember and leaves the source null, so the entry
    // has to be complete before this line.
    content.PushBack(entry, a);
    doc.AddMember(rapidjson::Value(EventRecord::kContent, a), content, a);
    (void)output_.Record(jsonDir_ + "soc_vopu_utilization_info_" + utilizationTime_ + ".data", doc);
}

// Runs global before app, one after the other. The profiler calls get no stop flag, so a stop
// during the global run lets it finish, CSV included, and then skips the app run.
void VopuCollector::CollectProfiling(const StopFlag* stopFlag) {
    if (Enabled("global")) {
        std::cout << kTag << "Start to collect global profiling data!" << std::endl;
        CollectGlobalProfiling();
    }
    if (StopSeen(stopFlag)) {
        return;
    }
    if (Enabled("app")) {
        std::cout << kTag << "Start to collect app profiling data!" << std::endl;
        CollectAppProfiling();
    }
}

void VopuCollector::CollectGlobalProfiling() {
    // Taken before the profiler starts; without a stamp there is no name for the CSV, so the run
    // is skipped.
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp.", globalProfilingTime_)) {
        return;
    }
    const std::string dir = rawDataDir_ + "global";
    // The configured duration becomes the sampling period option: 3 gives --sys-period=3.
    Command command{"permexec",           kProfiler,        "--output=" + dir,
                    "--sys-devices=all",  "--npu-core=off", "--sys-period=" + std::to_string(globalDuration_),
                    "--vopu-profiling=on"};
    if (!RunProfiling(command, "global")) {
        return;
    }
    ConvertProfilingData(dir, "global_profiling_" + globalProfilingTime_);
}

// The order matters: CheckApp trims the path and name that the script uses, the directory has to
// exist before the script is written into it, and the profiler then starts that script.
void VopuCollector::CollectAppProfiling() {
    if (!CheckApp()) {
        Fail("Failed to find application path for app profiling.");
        return;
    }
    const std::string dir = rawDataDir_ + "app/";
    if (!Utils::CreateDirectory(dir)) {
        Fail("Failed to create vopu app raw dir");
        return;
    }
    scriptName_ = dir + scriptName_;
    WriteAppScript();
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp.", appProfilingTime_)) {
        return;
    }
    // The application option is one word: the profiler starts "sh SCRIPT".
    Command command{"permexec", kProfiler, "--output=" + dir, "--application=sh " + scriptName_,
                    "--vopu-profiling=on"};
    if (!RunProfiling(command, "app")) {
        return;
    }
    ConvertProfilingData(dir, "app_profiling_" + appProfilingTime_);
}

// Trims the members in place, so WriteAppScript sees the trimmed values. A name of blanks becomes
// empty and is refused, as the joined path would otherwise name the directory itself.
bool VopuCollector::CheckApp() {
    Utils::Trim(appPath_);
    Utils::Trim(appName_);
    if (appName_.empty()) {
        return Fail("AppName is empty.");
    }
    const std::string file = appPath_ + "/" + appName_;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. Execute permission is
    // not tested.
    if (stat(file.c_str(), &st) != 0) {
        std::cerr << kTag << "App does not exist, app: " << file << std::endl;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        std::cerr << kTag << "app is not regular file, app: " << file << std::endl;
        return false;
    }
    return true;
}

// Path /p, library /l, name a and parameter x give three lines: cd to /p, the export with /l in
// front of the old library path, and permexec ./a x --allocGroup=default_dm. The cd comes first
// because ./ is resolved against the application's directory. Configured words are quoted, while
// $LD_LIBRARY_PATH is left for the shell to expand.
void VopuCollector::WriteAppScript() {
    std::ostringstream script;
    script << "cd " << Utils::QuoteShellWord(appPath_) << "\n";
    script << "export LD_LIBRARY_PATH=" << Utils::QuoteShellWord(appLibrary_) << ":$LD_LIBRARY_PATH\n";
    script << "permexec ./" << Utils::QuoteShellWord(appName_);
    for (const std::string& p : appParams_) {
        script << " " << Utils::QuoteShellWord(p);
    }
    script << " --allocGroup=default_dm\n";
    if (!output_.Write(scriptName_, script.str(), OutputMode::kTruncate)) {
        Fail("Failed to open script file.");
    }
}

void VopuCollector::ConvertProfilingData(const std::string& dir, const std::string& name) {
    const std::string dataDir = FindProfilingData(dir);
    // An empty result means that FindProfilingData has already printed why.
    if (dataDir.empty()) {
        return;
    }
    ConvertToCsv(dataDir + kDataFile, csvDir_ + "soc_vopu_" + name + ".csv");
}

// Takes the first subdirectory the iterator delivers, in no defined order, and returns its data
// path with a trailing slash because the caller appends the file name directly.
std::string VopuCollector::FindProfilingData(const std::string& dir) {
    std::error_code ec;
    std::string first;
    // The error_code forms do not throw for a missing or unreadable directory; the loop ends and
    // the empty name leads to the failure line below.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (fs::is_directory(it->path(), typeError)) {
            first = it->path().string();
            break;
        }
    }
    if (first.empty()) {
        Fail("Failed to collect profiling data.");
        return "";
    }
    if (first.find("PROF") == std::string::npos) {
        Fail("Failed to find profiling data.");
        return "";
    }
    return first + "/device_0/data/";
}

// Turns every space and every colon into a comma of its own, without merging neighbours: "a: 1"
// becomes "a,,1". The text is gathered first and written in one call.
void VopuCollector::ConvertToCsv(const std::string& dataFile, const std::string& csvFile) {
    std::error_code ec;
    if (!fs::exists(dataFile, ec)) {
        Fail("Profiling data does not exist.");
        return;
    }
    std::ifstream in(dataFile);
    if (!in.is_open()) {
        Fail("Fail to open profiling data file");
        return;
    }
    std::string text;
    for (std::string line; std::getline(in, line);) {
        for (char& c : line) {
            if (c == ' ' || c == ':') {
                c = ',';
            }
        }
        text += line;
        // getline strips the line end, so it is put back; the last line gets one even if the input
        // had none.
        text += '\n';
    }
    if (!output_.Write(csvFile, text, OutputMode::kTruncate)) {
        Fail("Failed to open csv file.");
    }
}

// Succeeds at once when uinfo was not requested.
bool VopuCollector::CollectUinfo() {
    if (!Enabled("uinfo")) {
        return true;
    }
    const std::string target = rawDataDir_ + "uinfo/";
    if (!Utils::CreateDirectory(target)) {
        return Fail("Cannot create uinfo directory!");
    }
    std::cout << kTag << "Start to collect uinfo data!" << std::endl;
    // A file that cannot be copied is skipped with its line; the step fails only when
    // there were files and none of them could be copied.
    std::size_t copied = 0;
    std::size_t skipped = 0;
    std::error_code ec;
    fs::directory_iterator it(paths::SysPath(paths::kProcUinfoDir), ec);
    // A failed open or a failed step sets ec and ends the loop; the checks after it decide what
    // that means.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // Follows symbolic links, so a link to a regular file is copied. Subdirectories are passed
        // over without counting as skipped.
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        // Read to the end: a kernel file reports the size 0 whatever it holds.
        const std::string source = it->path().string();
        const std::string copy = target + it->path().filename().string();
        tix::base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        std::string data;
        if (!in || !tix::base::ReadAll(in.Get(), &data)) {
            std::cerr << kTag << "Catch a file copy exception: cannot read " << source << ": "
                      << std::strerror(errno) << ", skipped it!" << std::endl;
            ++skipped;
            continue;
        }
        // A copy that cannot be written is no skipped file but a failed collection.
        if (!output_.Write(copy, data, OutputMode::kTruncate)) {
            return false;
        }
        ++copied;
    }
    if (ec) {
        std::cerr << kTag << "Catch a file copy exception: " << ec.message() << std::endl;
    }
    // An empty directory read without error gives 0 copied, 0 skipped and no ec, and succeeds. An
    // unreadable directory sets ec with 0 copied and fails. An error after at least one copy is
    // just printed.
    if (copied == 0 && (skipped != 0 || ec)) {
        return Fail("No uinfo file could be copied!");
    }
    // Three copies and one skipped file print "Copied 3 of 4".
    if (skipped != 0) {
        std::cerr << kTag << "Copied " << copied << " of " << copied + skipped << " uinfo files."
                  << std::endl;
    }
    return true;
}

}  // namespace kibo
