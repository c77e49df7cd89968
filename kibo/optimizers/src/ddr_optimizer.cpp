/*
 * Turns the "DdrOptimizer" section of the configuration into bandwidth floors and ceilings for the
 * device's partitions, either as the manual lists give them or through a swarm search. Optimize
 * lists its steps in a fixed order: log paths, device defaults, option check, then the work of the
 * chosen mode. The check fills mode_ and either manualQosSettings_ or psoContext_, and
 * ProcessOptimize reads them afterwards, so it depends on a check that passed. Wrong types,
 * missing members and unknown names are refused, while numbers outside their range are corrected
 * with a warning.
 */
#include "kibo/optimizers/ddr_optimizer.h"

#include <chrono>
#include <iostream>
#include <sstream>

#include "kibo/qos/qos_control.h"
#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[DdrOptimizer] ";
// A ceiling read back as 101 is how InitQosConfig recognises a partition without a setting. It
// lies above kMaxBwHigh, so a ceiling from the manual lists can't be mistaken for it.
constexpr std::uint32_t kUnsetBwHigh = 101;
// Both limits are inclusive. A manual ceiling outside 3 to 51 is moved to the nearer limit instead
// of being refused.
constexpr std::uint32_t kMaxBwHigh = 51;
constexpr std::uint32_t kMinBwHigh = 3;
constexpr const char* kValidationLine = "[DdrOptimizer] Error occurs when checking the param's validation.";
constexpr const char* kSizeLine = "[DdrOptimizer] Error occurs when checking the param's size.";
constexpr const char* kManual = "DdrOptimizer.manualMode";
constexpr const char* kManualLists = "an object with the arrays mpamName, bwLow, bwHigh and hardLimit";

// What a partition name must be: one of the names of the MPAM table.
std::string PartitionNames() {
    // Built from the same table that ParseManualQosConfig looks names up in, so the message names
    // exactly what is accepted there.
    std::vector<std::string> names;
    for (const auto& entry : g_mpamIdTable) {
        names.push_back(entry.first);
    }
    return OneOf(names);
}

// Returns null both for a value that isn't an object and for an absent key. The type test has to
// come first, because FindMember asserts on anything but an object. The pointer leads into the
// document and must not outlive it.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

// The steps are lambdas that capture the arguments by reference. The stop flag is first looked at
// in ProcessOptimize, so a stop request doesn't keep the defaults from being written.
bool DdrOptimizer::Optimize(const rapidjson::Document& config, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    // Taken before the first step, so the recorded time also covers the defaults and the option
    // check.
    const auto start = std::chrono::steady_clock::now();
    std::cout << kTag << "DdrOptimizer Start." << std::endl;
    // The defaults reach the device before the options are checked here; the manager
    // has checked them already, before anything was collected.
    if (!RunMissionSteps(kTag,
                         {{"Failed to init file path!", [&] { return InitFilePath(outputDir); }},
                          {"", [&] { return InitQosConfig(g_defaultQosSettings); }},
                          {"Failed to parse qos config!", [&] { return CheckOption(config, "optimizer"); }},
                          {"Failed to update qos config!", [&] { return ProcessOptimize(stopFlag); }}})) {
        return false;
    }
    std::cout << kTag << "Successfully set new qos conf! DdrOptimizer finished!" << std::endl;
    // A progress log that lost a line is no whole account of the search.
    return !log_.Failed() && Utils::RecordCostTime(outputDir, kTag, start);
}

// Sets the two log paths that the search writes to, so it must come before RunPsoSearch. Without
// the directory or the time stamp neither path is changed.
bool DdrOptimizer::InitFilePath(const std::string& outputDir) {
    const std::string dir = outputDir + layout::kRawDataDir + "/" + layout::kDdr;
    if (!Utils::CreateDirectory(dir)) {
        return false;
    }
    std::string stamp;
    if (!Utils::GetCurrentTimeStamp(stamp)) {
        std::cerr << kTag << "Failed to get curr timeStamp!" << std::endl;
        return false;
    }
    // Both names carry the same stamp, which lets the search log and the stress log of one run be
    // matched.
    optLogPath_ = dir + "/soc_ddr_opt_info_1_" + stamp + ".log";
    stressOutputPath_ = dir + "/soc_ddr_stress_info_1_" + stamp + ".log";
    return true;
}

// Fills in defaults partition by partition and leaves those that already have a ceiling as they
// are. A failure returns at once, and the entries handled before it keep what was written to them.
bool DdrOptimizer::InitQosConfig(const std::vector<QosPartitionConfig>& defaults) {
    std::cout << kTag << "Start to init qos Config. " << std::endl;
    for (const QosPartitionConfig& entry : defaults) {
        QosPartitionConfig current;
        current.name = entry.name;
        current.masterId = entry.masterId;
        if (!QosControl::CheckMasterConfig(current)) {
            std::cerr << kTag << "Failed to get init qos mpamid!" << std::endl;
            return false;
        }
        if (!QosControl::GetQosConfig(current)) {
            std::cerr << kTag << "Failed to get init qos conf!" << std::endl;
            return false;
        }
        // Anything but 101 counts as a setting made earlier, which must not be overwritten by a
        // default.
        if (current.bwHigh != kUnsetBwHigh) {
            continue;
        }
        std::cout << kTag << "Sys has not yet set Qos conf, using default settings. " << std::endl;
        // The chain stops at its first failure, so the order matters: the master's configuration
        // is set first and checked again, then the limits are written, and finally they are read
        // back into current. No limits are written when setting or checking the master failed.
        if (!QosControl::SetMasterQosConfig(entry.masterId, entry.mpamId, entry.priority) ||
            !QosControl::CheckMasterConfig(current) ||
            !QosControl::SetMataQosConfig(entry.mpamId, entry.bwHigh, entry.bwLow, entry.hardlimit) ||
            !QosControl::GetQosConfig(current)) {
            std::cerr << kTag << "Failed to set qos with default settings!" << std::endl;
            return false;
        }
    }
    return true;
}

// Manual mode makes one write and so needs just the stop test at the top; the search gets the flag
// itself and looks at it between candidates. CheckSection refuses other modes, so the last return
// isn't reached after a check that passed.
bool DdrOptimizer::ProcessOptimize(const StopFlag* stopFlag) {
    if (StopRequested(stopFlag)) {
        std::cerr << kTag << "Failed to process ddr optimizer because of stopFlag!" << std::endl;
        return false;
    }
    if (mode_ == "manual") {
        return QosControl::SetMpamBandwidth(manualQosSettings_);
    }
    if (mode_ == "auto") {
        return RunPsoSearch(psoContext_, stopFlag);
    }
    return true;
}

// The second argument has no effect, as the mode is read from the configuration. CheckSection
// appends to the manual settings and the candidate lists, so running it again on the same object
// would add the entries a second time.
bool DdrOptimizer::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    return verdict_.Take([&] { return CheckSection(config); });
}

// Works from the outside in, since the later helpers index the section without testing it.
// TellParam gets nullptr for a missing member and the value itself for one of the wrong kind.
bool DdrOptimizer::CheckSection(const rapidjson::Document& config) {
    const rapidjson::Value* section = Member(config, "DdrOptimizer");
    if (section == nullptr) {
        std::cerr << kTag << "Ddr optimizer config is missing. " << std::endl;
        TellParam(kTag, "DdrOptimizer", ParamType::kObject, nullptr);
        return false;
    }
    if (!section->IsObject()) {
        std::cerr << kTag << "Invalid DdrOptimizer config type, which should be dict!" << std::endl;
        TellParam(kTag, "DdrOptimizer", ParamType::kObject, section);
        return false;
    }
    if (!ParseMode(config, mode_)) {
        return false;
    }
    if (mode_ == "manual") {
        return CheckManualMode(config, manualQosSettings_);
    }
    if (mode_ == "auto") {
        return CheckAutoMode(config, psoContext_);
    }
    std::cerr << kTag << "Invalid opt mode, please set mode as 'auto' or 'manual'. " << std::endl;
    // Indexing by "mode" is allowed here because ParseMode has already found that member.
    TellParam(kTag, "DdrOptimizer.mode", OneOf({"manual", "auto"}), &(*section)["mode"]);
    return false;
}

// Needs a configuration whose "DdrOptimizer" member exists. It accepts any string; whether the
// mode is a known one is decided by CheckSection.
bool DdrOptimizer::ParseMode(const rapidjson::Document& config, std::string& mode) {
    const rapidjson::Value* value = Member(config["DdrOptimizer"], "mode");
    if (value == nullptr) {
        std::cerr << kTag << "Ddr optimizer mode is missing." << std::endl;
        TellParam(kTag, "DdrOptimizer.mode", OneOf({"manual", "auto"}), nullptr);
        return false;
    }
    if (!value->IsString()) {
        std::cerr << kTag << "Invalid mode format, which should be string!" << std::endl;
        TellParam(kTag, "DdrOptimizer.mode", OneOf({"manual", "auto"}), value);
        return false;
    }
    // The explicit length keeps a string with an embedded null whole, so that "auto" followed by a
    // null and more text doesn't compare equal to "auto".
    mode.assign(value->GetString(), value->GetStringLength());
    std::cout << kTag << "DdrOptimizer mode is : " << mode << "." << std::endl;
    return true;
}

// Settles the shape of the lists before their content: present, arrays, then equally long.
// ParseManualQosConfig relies on this when it reads the four lists with one index.
bool DdrOptimizer::CheckManualMode(const rapidjson::Document& config,
                                   std::vector<QosPartitionConfig>& settings) {
    const rapidjson::Value* manual = Member(config["DdrOptimizer"], "manualMode");
    if (manual == nullptr || !manual->IsObject()) {
        std::cerr << kTag << "Configs of manual mode are missing." << std::endl
                  << kValidationLine << std::endl;
        TellParam(kTag, kManual, kManualLists, manual);
        return false;
    }
    const char* const keys[] = {"mpamName", "bwLow", "hardLimit", "bwHigh"};
    // Presence is settled for the four keys before any type is tested, because the next loop uses
    // operator[], which needs the member to exist.
    for (const char* key : keys) {
        if (Member(*manual, key) == nullptr) {
            std::cerr << kTag
                      << "Configs of manual mode should contain 'mpamName', 'bwLow', 'bwHigh', 'hardLimit'!"
                      << std::endl
                      << kValidationLine << std::endl;
            TellParam(kTag, ParamPath(kManual, key), ParamType::kArray, nullptr);
            return false;
        }
    }
    for (const char* key : keys) {
        if (!(*manual)[key].IsArray()) {
            std::cerr << kTag << "Invalid manual mode params type, which should be list!" << std::endl
                      << kValidationLine << std::endl;
            TellParam(kTag, ParamPath(kManual, key), ParamType::kArray, &(*manual)[key]);
            return false;
        }
    }
    const rapidjson::SizeType names = (*manual)["mpamName"].Size();
    // An empty name list is valid and means that nothing is changed. The lengths of the other
    // lists are then not compared, and the parser's loop runs zero times.
    if (names == 0) {
        std::cerr << kTag << "Warning! The mpamName is empty! Keep the default qos setting!" << std::endl;
    } else {
        const struct {
            const char* key;
            const char* line;
        } empties[] = {{"bwLow", "The bwLow setting is empty!"},
                       {"bwHigh", "The bwHigh setting is empty!"},
                       {"hardLimit", "The hardLimit setting is empty!"}};
        for (const auto& e : empties) {
            if ((*manual)[e.key].Empty()) {
                std::cerr << kTag << e.line << std::endl << kSizeLine << std::endl;
                TellParam(kTag, ParamPath(kManual, e.key), "an array as long as mpamName", &(*manual)[e.key]);
                return false;
            }
        }
        if ((*manual)["bwLow"].Size() != names || (*manual)["bwHigh"].Size() != names ||
            (*manual)["hardLimit"].Size() != names) {
            std::cerr
                << kTag
                << "The settings of 'mpamName', 'bwLow', 'bwHigh' and 'hardLimit' should have equal size."
                << std::endl
                << kSizeLine << std::endl;
            // Tells about the first list that differs and then stops: with 3 names, 3 floors, 2
            // ceilings and 1 hard limit, just bwHigh is reported.
            for (const char* key : {"bwLow", "bwHigh", "hardLimit"}) {
                if ((*manual)[key].Size() != names) {
                    TellParam(kTag, ParamPath(kManual, key),
                              "an array as long as mpamName (" + std::to_string(names) + ")",
                              &(*manual)[key]);
                    break;
                }
            }
            return false;
        }
    }
    if (!ParseManualQosConfig(*manual, settings)) {
        std::cerr << kTag << "Error occurs when parsing the qos config" << std::endl;
        return false;
    }
    return true;
}

// Expects four arrays of equal length. Records are appended as they are finished, so a refusal at
// index 2 leaves the first two in settings, and the caller must go by the return value.
bool DdrOptimizer::ParseManualQosConfig(const rapidjson::Value& manualMode,
                                        std::vector<QosPartitionConfig>& settings) {
    const rapidjson::Value& names = manualMode["mpamName"];
    const rapidjson::Value& lows = manualMode["bwLow"];
    const rapidjson::Value& highs = manualMode["bwHigh"];
    const rapidjson::Value& hards = manualMode["hardLimit"];
    for (rapidjson::SizeType i = 0; i < names.Size(); ++i) {
        if (!names[i].IsString()) {
            std::cerr << kTag << "Illegal mpamName type! It should be string." << std::endl;
            TellParam(kTag, ParamPath(ParamPath(kManual, "mpamName"), i), PartitionNames(), &names[i]);
            return false;
        }
        const std::string name(names[i].GetString(), names[i].GetStringLength());
        auto id = g_mpamIdTable.find(name);
        if (id == g_mpamIdTable.end()) {
            std::cerr << kTag << "Illegal mpamName: " << name << std::endl;
            TellParam(kTag, ParamPath(ParamPath(kManual, "mpamName"), i), PartitionNames(), &names[i]);
            return false;
        }
        QosPartitionConfig record;
        record.name = name;
        record.mpamId = id->second;

        if (!highs[i].IsUint()) {
            std::cerr << kTag << "Illegal bwHighs type! It should be uint." << std::endl;
            TellParam(kTag, ParamPath(ParamPath(kManual, "bwHigh"), i), "a whole number of GB/s from 3 to 51",
                      &highs[i]);
            return false;
        }
        // IsUint has ruled out negative numbers, fractions and values beyond 32 bits, so the
        // number is read exactly.
        const std::uint32_t high = highs[i].GetUint();
        record.bwHigh = high;
        // A ceiling of 60 becomes 51 and one of 1 becomes 3, while 3 and 51 stay as they are.
        if (high > kMaxBwHigh || high < kMinBwHigh) {
            const bool tooLarge = high > kMaxBwHigh;
            record.bwHigh = tooLarge ? kMaxBwHigh : kMinBwHigh;
            std::cerr << kTag << "Warning! The bwHigh setting of " << name << "is " << high
                      << (tooLarge ? ", which cannot be larger than " : ", which cannot be less than ")
                      << record.bwHigh << "! "
                      << "The bwHigh of " << name << " will be set to: " << record.bwHigh << std::endl;
        }

        if (!lows[i].IsUint()) {
            std::cerr << kTag << "Illegal bwLows type! It should be uint." << std::endl;
            TellParam(kTag, ParamPath(ParamPath(kManual, "bwLow"), i), "a whole number of GB/s up to bwHigh",
                      &lows[i]);
            return false;
        }
        const std::uint32_t low = lows[i].GetUint();
        record.bwLow = low;
        // Compared with the corrected ceiling, which is why bwHigh is handled first: a pair of
        // bwLow 55 and bwHigh 60 ends as 51 and 51, not as 55 and 51.
        if (low > record.bwHigh) {
            record.bwLow = record.bwHigh;
            std::cerr << kTag << "Warning! The bwLow setting of " << name << " is " << low
                      << ", which cannot be larger than bwHigh: " << record.bwHigh
                      << ". The bwLow will be set to: " << record.bwHigh << std::endl;
        }

        if (!hards[i].IsInt()) {
            std::cerr << kTag << "Illegal hardLimits type! It should be uint." << std::endl;
            TellParam(kTag, ParamPath(ParamPath(kManual, "hardLimit"), i), "0 or 1", &hards[i]);
            return false;
        }
        // Read as a signed number so that a negative value reaches the warning below instead of
        // failing as a wrong type. Both -1 and 2 are stored as 0.
        const std::int32_t hard = hards[i].GetInt();
        record.hardlimit = hard == 1 ? 1 : 0;
        if (hard != 0 && hard != 1) {
            std::cerr << kTag << "Warning! Invalid hardLimit setting of " << name
                      << " , which should be set to 0 or 1! Now is " << hard
                      << " . The hardLimit will be set to: 0." << std::endl;
        }
        // Appended last, so that settings never holds a record with some of its fields unset by
        // this loop.
        settings.push_back(record);
    }
    return true;
}

}  // namespace kibo
