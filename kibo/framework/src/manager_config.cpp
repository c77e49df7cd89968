/*
 * Reads the config file once into memory, parses it, and turns its ManagerParam section into the
 * name lists, version map and history path that the rest of the manager works from. LoadConfig has
 * to succeed first, since the later steps read the document it leaves in configDoc_.
 * ParseMissionType checks the shape of the section before copying names out, and the version map
 * and history checks rely on that shape without testing it again. Failures are printed to stderr
 * and returned as false, so the caller decides whether to stop.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <new>
#include <utility>

#include "kibo/framework/kibo_manager.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

// The file that the descriptor names is still the resolved path (no link swapped in
// on the way). Accepted when /proc cannot tell.
bool StillThePath(int fd, const std::string& resolved) {
    // readlink writes no terminating zero, so the string is built from the returned length. If the
    // file was renamed after the open, the link shows the new name and the comparison fails; a
    // deleted file shows its old path with " (deleted)" appended and fails too.
    char buf[PATH_MAX + 1] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    return n <= 0 || std::string(buf, static_cast<std::size_t>(n)) == resolved;
}

// Returns null both for a missing member and for a parent that is not an object, so callers can
// chain lookups without a type check first. The pointer refers into the parsed document and is
// valid only while that document lives.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

// Leaves configText_ and configDoc_ filled on success. On any failure configDoc_ holds no
// half-parsed document, which ManagerParam and CheckManagerParam count on when they test it for
// null.
bool KiboManager::LoadConfig() {
    std::string resolved;
    if (!Utils::CheckReadPermission(configPath_) || !Utils::ResolveFilePath(configPath_, resolved)) {
        std::cerr << "[KiboManager] The input config file: [" << configPath_ << "] is invalid!" << std::endl;
        return false;
    }
    // One open of the resolved path; the checks, the missions and the copy in the
    // output tree all use the bytes read here.
    tix::base::UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The order matters: the descriptor is tested before fstat uses it, and the bytes are read
    // only once it is known to be a regular file that still sits at the resolved path.
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !StillThePath(fd.Get(), resolved) || !tix::base::ReadAll(fd.Get(), &configText_)) {
        std::cerr << "[KiboManager] Could not open the file - '" << configPath_ << "'" << std::endl;
        // Drops whatever a failed read left, so no later step takes a partial text for the config.
        configText_.clear();
        return false;
    }
    bool parsed = false;
    std::string why;
    // Covers both the allocation of the document and the memory that parsing needs. A syntax error
    // does not come this way: it returns false with its reason in why.
    try {
        configDoc_ = std::make_unique<rapidjson::Document>();
        parsed = Utils::ParseJsonBounded(*configDoc_, configText_.data(), configText_.size(), nullptr, &why);
    } catch (const std::bad_alloc&) {
        std::cerr << "[KiboManager] Bad alloc occurs when new a json object." << std::endl;
        configDoc_.reset();
        return false;
    }
    if (!parsed) {
        std::cerr << "[KiboManager] Exception occurs while parsing json file." << std::endl;
        std::cerr << "[KiboManager] " << why << std::endl;
        configDoc_.reset();
        return false;
    }
    return true;
}

// Searches the raw text rather than the parsed values, so a symbol in a key counts the same as one
// in a value. For {"a":"x|y;z"} it reports "|", the first match in the text. An empty text passes,
// so the call makes sense only after LoadConfig.
bool KiboManager::CheckHazardousSymbol() {
    std::size_t at = configText_.find_first_of("&|;");
    if (at != std::string::npos) {
        std::cerr << "[KiboManager] Hazardous symbol \"" << configText_[at] << "\" detected!" << std::endl;
        return false;
    }
    return true;
}

// Null when no document is loaded, when its root is not an object or when the section is missing.
// Its type is not checked here; CheckManagerParam does that.
const rapidjson::Value* KiboManager::ManagerParam() const {
    return configDoc_ ? Member(*configDoc_, "ManagerParam") : nullptr;
}

namespace {

// Prefix and descriptions of the expected value, passed to TellParam for its messages. No check
// reads them, so a changed rule needs its wording changed here by hand.
constexpr const char* kTag = "[KiboManager] ";
constexpr const char* kNames = "an array of mission names";
constexpr const char* kVersionDir = "the directory of an earlier run";
constexpr const char* kVersions = "an object of version names and the directories of their runs, not empty";
constexpr const char* kHistoryDir = "the directory of an earlier run below /opt/usr/, readable and writable";

}  // namespace

// Proves that the four lists and compareMode with its two members exist and have the right JSON
// type. It does not look at the elements of the arrays or the entries of versionMap. It stops at
// the first problem, so one run reports one mistake.
bool KiboManager::CheckManagerParam() {
    if (!configDoc_ || !configDoc_->IsObject()) {
        std::cerr << "[KiboManager] Error occurs: The root of the config file is not an object" << std::endl;
        return false;
    }
    const rapidjson::Value* param = ManagerParam();
    if (param == nullptr) {
        std::cerr << "[KiboManager] Failed to find ManagerParam Parameter!" << std::endl;
        TellParam(kTag, "ManagerParam", ParamType::kObject, nullptr);
        return false;
    }
    if (!param->IsObject()) {
        std::cerr << "[KiboManager] Error occurs: ManagerParam is not an object" << std::endl;
        TellParam(kTag, "ManagerParam", ParamType::kObject, param);
        return false;
    }
    // Presence of all four lists is settled before any type. With collectMode set to 5 and
    // optimizeMode missing, the missing optimizeMode is what gets reported.
    static const char* const kLists[] = {"parallelCollectMode", "collectMode", "analyzeMode", "optimizeMode"};
    for (const char* name : kLists) {
        if (Member(*param, name) == nullptr) {
            std::cerr << "[KiboManager] Failed to find " << name << " Parameter!" << std::endl;
            TellParam(kTag, ParamPath("ManagerParam", name), kNames, nullptr);
            return false;
        }
    }
    for (const char* name : {"collectMode", "analyzeMode", "optimizeMode", "parallelCollectMode"}) {
        // Dereferences without a null test because the loop above has already returned for any
        // missing list.
        if (!Member(*param, name)->IsArray()) {
            std::cerr << "[KiboManager] Error occurs: "
                      << "Invalid mission type" << std::endl;
            TellParam(kTag, ParamPath("ManagerParam", name), kNames, Member(*param, name));
            return false;
        }
    }
    const rapidjson::Value* compare = Member(*param, "compareMode");
    if (compare == nullptr) {
        std::cerr << "[KiboManager] Failed to find compareMode Parameter!" << std::endl;
        TellParam(kTag, "ManagerParam.compareMode", ParamType::kObject, nullptr);
        return false;
    }
    if (!compare->IsObject()) {
        std::cerr << "[KiboManager] Invalid compareMode mission type!" << std::endl;
        TellParam(kTag, "ManagerParam.compareMode", ParamType::kObject, compare);
        return false;
    }
    const rapidjson::Value* versionMap = Member(*compare, "versionMap");
    if (versionMap == nullptr) {
        std::cerr << "[KiboManager] Failed to find versionMap Parameter!" << std::endl;
        TellParam(kTag, "ManagerParam.compareMode.versionMap", ParamType::kObject, nullptr);
        return false;
    }
    const rapidjson::Value* comparatorName = Member(*compare, "comparatorName");
    if (comparatorName == nullptr) {
        std::cerr << "[KiboManager] Failed to find comparatorName Parameter!" << std::endl;
        TellParam(kTag, "ManagerParam.compareMode.comparatorName", kNames, nullptr);
        return false;
    }
    // Both members share one error line, and the branch below picks the parameter to explain. If
    // both have the wrong type, only comparatorName is explained.
    if (!comparatorName->IsArray() || !versionMap->IsObject()) {
        std::cerr << "[KiboManager] Error occurs: "
                  << "Invalid compareMode setting type" << std::endl;
        if (!comparatorName->IsArray()) {
            TellParam(kTag, "ManagerParam.compareMode.comparatorName", kNames, comparatorName);
        } else {
            TellParam(kTag, "ManagerParam.compareMode.versionMap", ParamType::kObject, versionMap);
        }
        return false;
    }
    return true;
}

// Appends to the list without clearing it, so a second call on the same list would double its
// names. Elements that are not strings are skipped silently: ["CpuCollector", 3, "DdrCollector"]
// gives two names. Repeated names are kept, and order is preserved.
void KiboManager::ReadNames(const rapidjson::Value& parent, const char* member, const std::string& label,
                            std::vector<std::string>& list) {
    std::cout << "[KiboManager] " << label << ": ";
    const rapidjson::Value* array = Member(parent, member);
    if (array != nullptr && array->IsArray()) {
        for (const auto& element : array->GetArray()) {
            if (element.IsString()) {
                // The explicit length keeps a string whole even if it contains a zero character.
                list.emplace_back(element.GetString(), element.GetStringLength());
                std::cout << " " << list.back() << " ";
            }
        }
    }
    std::cout << std::endl;
}

void KiboManager::GetStringList(const std::string& memberName, std::vector<std::string>& list) {
    const rapidjson::Value* param = ManagerParam();
    if (param != nullptr) {
        ReadNames(*param, memberName.c_str(), memberName, list);
    }
}

// Fills the five name lists, but only after the whole section has passed, so a rejected config
// leaves them untouched. Whether a name is known is decided later, in CreateMissions.
bool KiboManager::ParseMissionType() {
    if (!CheckManagerParam()) {
        return false;
    }
    GetStringList("parallelCollectMode", parallelCollectNames_);
    GetStringList("collectMode", collectNames_);
    GetStringList("analyzeMode", analyzeNames_);
    GetStringList("optimizeMode", optimizeNames_);
    // Both dereferences rely on CheckManagerParam having found compareMode to be an object; moving
    // this line ahead of that check could dereference null.
    ReadNames(*Member(*ManagerParam(), "compareMode"), "comparatorName", "compareMode", comparatorNames_);
    return true;
}

// Fills versionMap_ with pairs of version name and run directory, each directory checked on disk.
// Needs a config that passed CheckManagerParam, as ManagerParam is dereferenced untested. Entries
// accepted before a bad one stay in versionMap_ when false is returned.
bool KiboManager::CheckVersionMap() {
    const rapidjson::Value* compare = Member(*ManagerParam(), "compareMode");
    const rapidjson::Value* versionMap = compare != nullptr ? Member(*compare, "versionMap") : nullptr;
    if (versionMap == nullptr || !versionMap->IsObject()) {
        std::cerr << "[KiboManager] Failed to find versionMap Parameter!" << std::endl;
        return false;
    }
    // A comparator without an earlier run would compare nothing.
    if (versionMap->ObjectEmpty()) {
        std::cerr << "[KiboManager] the comparator version map is empty!" << std::endl;
        TellParam(kTag, "ManagerParam.compareMode.versionMap", kVersions, versionMap);
        return false;
    }
    for (const auto& entry : versionMap->GetObject()) {
        if (!entry.name.IsString()) {
            std::cerr << "[KiboManager] the key of comparator version map should be a string!" << std::endl;
            return false;
        }
        const std::string version(entry.name.GetString(), entry.name.GetStringLength());
        const std::string path = ParamPath("ManagerParam.compareMode.versionMap", version);
        if (!entry.value.IsString()) {
            std::cerr << "[KiboManager] the value of comparator version map should be a string!" << std::endl;
            TellParam(kTag, path, kVersionDir, &entry.value);
            return false;
        }
        const std::string dir(entry.value.GetString(), entry.value.GetStringLength());
        struct stat st {};
        // stat follows symbolic links, so a link to a directory is accepted, and a relative path
        // is taken from the current working directory.
        if (stat(dir.c_str(), &st) != 0) {
            std::cerr << "[KiboManager] the dir of version is not valid!" << std::endl;
            TellParam(kTag, path, kVersionDir, &entry.value);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            std::cerr << "[KiboManager] the dir of version: " << version << " is not a directory, "
                      << "should input a valid directory!" << std::endl;
            TellParam(kTag, path, kVersionDir, &entry.value);
            return false;
        }
        versionMap_.emplace(version, dir);  // the first entry of a name stays
    }
    return true;
}

// Looks at the missions built, not at the names in the config, so it gives a useful answer only
// after CreateMissions. An empty collectMode and parallelCollectMode with analyzeMode
// ["CpuAnalyzer"] gives true; a run with only comparators gives false.
bool KiboManager::UsesHistoryData() const {
    return parallelCollectors_.empty() && collectors_.empty() && !analyzers_.empty();
}

// The path is assigned before the permission checks, so it may be filled even when false is
// returned; use it only on true. Write access is required as well because GetHistoryDataPath makes
// this directory the output directory.
bool KiboManager::CheckedHistoryDataPath(std::string& path) const {
    const rapidjson::Value* history = Member(*ManagerParam(), "historyDataPath");
    if (history == nullptr) {
        std::cerr << "[KiboManager] historyDataPath param not exist!" << std::endl;
        TellParam(kTag, "ManagerParam.historyDataPath", kHistoryDir, nullptr);
        return false;
    }
    if (!history->IsString()) {
        std::cerr << "[KiboManager] Error occurs: "
                  << "Invalid mission type" << std::endl;
        TellParam(kTag, "ManagerParam.historyDataPath", kHistoryDir, history);
        return false;
    }
    path.assign(history->GetString(), history->GetStringLength());
    if (!Utils::CheckReadPermission(path) || !Utils::CheckWritePermission(path)) {
        std::cerr << "[KiboManager] The input historyDataPath [" << path << "] is invalid!" << std::endl;
        TellParam(kTag, "ManagerParam.historyDataPath", kHistoryDir, history);
        return false;
    }
    return true;
}

// Does nothing and succeeds unless the run analyzes earlier data. Otherwise it points outputDir_
// at the earlier run, "/opt/usr/run1" becoming "/opt/usr/run1/". CreateOutputTree also sets
// outputDir_, so it must run before this or the history path is lost; runDir_ and envDir_ keep the
// new tree.
bool KiboManager::GetHistoryDataPath() {
    if (!UsesHistoryData()) {
        return true;
    }
    std::string path;
    if (!CheckedHistoryDataPath(path)) {
        return false;
    }
    std::cout << "[KiboManager] The historyDataPath is " << path << std::endl;
    // Missions append "json/" and the like directly.
    outputDir_ = path.back() == '/' ? path : path + "/";
    return true;
}

}  // namespace kibo
