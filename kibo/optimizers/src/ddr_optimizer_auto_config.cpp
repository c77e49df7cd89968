// The "autoMode" section: stress fields, search-space and velocity bounds, swarm
// parameters and acceptance indexes.
#include <cstdint>
#include <iostream>

#include "kibo/optimizers/ddr_optimizer.h"
#include "kibo/utils/param_check.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[DdrOptimizer] ";
constexpr std::uint16_t kMaxStressLevel = 10;
// The upper bound itself is left out of the candidates, which advance in steps of two, so the
// largest value a list can hold is 50.
constexpr std::uint32_t kMaxSpaceBound = 51;
constexpr std::int32_t kMaxVelocity = 20;
constexpr std::uint32_t kMaxUint16 = 0xFFFF;
// Close to the largest finite float. ReadFloatSetting narrows its values to float, and a number
// beyond this range would not fit.
constexpr double kMaxFloat = 3.4028234e38;
constexpr const char* kAuto = "DdrOptimizer.autoMode";
constexpr const char* kPsoConf = "DdrOptimizer.autoMode.psoConf";
constexpr const char* kSpaceBounds = "DdrOptimizer.autoMode.psoConf.psoSpaceBounds";
constexpr const char* kVelBounds = "DdrOptimizer.autoMode.psoConf.psoVelBounds";
constexpr const char* kKinds = "an object with \"npu\", \"cpu\" and \"vopu\"";
constexpr const char* kSpacePair = "a pair [low, up] of whole numbers of GB/s (up to 51)";
constexpr const char* kVelPair = "a pair [low, up] of whole numbers (from -20 to 20)";

// Null stands for an absent key as well as for a parent that isn't an object, so callers can look
// up a member without testing the parent first.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A pair [low, up] of the kind, or nullptr when the member is missing or has another shape.
const rapidjson::Value* BoundPair(const rapidjson::Value& bounds, const std::string& kind) {
    // Looks at the shape alone; the types of the two numbers are tested by the caller. As null
    // doesn't tell a missing pair from a malformed one, callers fetch the member again for their
    // message.
    const rapidjson::Value* pair = Member(bounds, kind.c_str());
    if (pair == nullptr || !pair->IsArray() || pair->Size() != 2) {
        return nullptr;
    }
    return pair;
}

// Goes through the stress kinds, not through the members of the JSON object, so on success each
// kind has the entry that the search later fetches with at(). Members with other names are
// ignored. Candidates are appended, so the context must come in with empty lists.
bool ParseSpaceBounds(const rapidjson::Value& psoConf, PsoContext& context) {
    const rapidjson::Value* bounds = Member(psoConf, "psoSpaceBounds");
    if (bounds == nullptr) {
        std::cerr << kTag << "Pso space bound settings are missing. " << std::endl;
        TellParam(kTag, kSpaceBounds, kKinds, nullptr);
        return false;
    }
    if (!bounds->IsObject()) {
        std::cerr << kTag << "Invalid psoSpaceBounds type, which should be dict!" << std::endl;
        TellParam(kTag, kSpaceBounds, kKinds, bounds);
        return false;
    }
    for (const auto& kindEntry : g_stressKindPartitions) {
        const std::string& kind = kindEntry.first;
        const rapidjson::Value* pair = BoundPair(*bounds, kind);
        const std::string path = ParamPath(kSpaceBounds, kind);
        if (pair == nullptr) {
            std::cerr << kTag << "Invalid space bound setting of " << kind << std::endl;
            TellParam(kTag, path, kSpacePair, Member(*bounds, kind.c_str()));
            return false;
        }
        // Above 16 bits is out of range, not reduced to its low bits.
        if (!(*pair)[0].IsUint() || !(*pair)[1].IsUint() || (*pair)[0].GetUint() > kMaxUint16 ||
            (*pair)[1].GetUint() > kMaxUint16) {
            std::cerr << kTag << "Invalid bound value type of " << kind << " , which should be unsigned int."
                      << std::endl;
            TellParam(kTag, path, kSpacePair, pair);
            return false;
        }
        std::uint32_t low = (*pair)[0].GetUint();
        std::uint32_t up = (*pair)[1].GetUint();
        // Equal bounds are reset as well as reversed ones: both [20, 20] and [30, 20] become [0,
        // 20], which gives the candidates 0, 2, ... 18.
        if (low >= up) {
            std::cout << kTag << "Warning, invalid low bound value of " << kind
                      << " , which should be in [0, UPBOPUND]current value is " << low
                      << " . The low bound will be set to: 0" << std::endl;
            low = 0;
        }
        // Done after the test of low, which is not repeated. A pair [10, 80] becomes [10, 51], but
        // [60, 80] is left with low 60 above up 51, yields no candidates and is refused below.
        if (up > kMaxSpaceBound) {
            std::cout << kTag << "Warning, invalid up bound value of " << kind
                      << " , which should be in [LOWBOPUND, 51], current value is " << up
                      << " . The up bound will be set to: 51" << std::endl;
            up = kMaxSpaceBound;
        }
        PsoSpaceBound& bound = context.spaceBounds[kind];
        // Neither cast loses bits, since both numbers were held to 16 bits above and have at most
        // been lowered since.
        bound.low = static_cast<std::uint16_t>(low);
        bound.up = static_cast<std::uint16_t>(up);
        // The steps start at low, so its parity carries through: [3, 9] gives 3, 5, 7, and [0, 6]
        // gives 0, 2, 4. PickCandidate draws from this list by index.
        for (std::uint32_t v = low; v < up; v += 2) {
            bound.candidates.push_back(static_cast<std::uint16_t>(v));
        }
        // A search needs at least one value to start from.
        if (bound.candidates.empty()) {
            // Reached by [0, 0], where resetting low changes nothing, and by pairs whose low is 51
            // or more.
            std::cerr << kTag << "Invalid space bound setting of " << kind << std::endl;
            TellParam(kTag, path, "a pair [low, up] with low below up and below 51", pair);
            return false;
        }
    }
    return true;
}

// Corrects numbers instead of refusing them; a missing pair, another shape or a value that isn't a
// whole 32-bit number still fails. What is stored satisfies -20 <= low <= up <= 20, which the
// random draw of velocities and the clamp in UpdateDimension both need.
bool ParseVelBounds(const rapidjson::Value& psoConf, PsoContext& context) {
    const rapidjson::Value* bounds = Member(psoConf, "psoVelBounds");
    if (bounds == nullptr) {
        std::cerr << kTag << "Pso velocity bound settings are missing. " << std::endl;
        TellParam(kTag, kVelBounds, kKinds, nullptr);
        return false;
    }
    if (!bounds->IsObject()) {
        std::cerr << kTag << "Invalid psoVelBounds type, which should be dict!" << std::endl;
        TellParam(kTag, kVelBounds, kKinds, bounds);
        return false;
    }
    for (const auto& kindEntry : g_stressKindPartitions) {
        const std::string& kind = kindEntry.first;
        const rapidjson::Value* pair = BoundPair(*bounds, kind);
        const std::string path = ParamPath(kVelBounds, kind);
        if (pair == nullptr) {
            std::cerr << kTag << "Invalid bound setting of " << kind << std::endl;
            TellParam(kTag, path, kVelPair, Member(*bounds, kind.c_str()));
            return false;
        }
        if (!(*pair)[0].IsInt() || !(*pair)[1].IsInt()) {
            std::cerr << kTag << "Invalid bound value type of " << kind << " , which should be int."
                      << std::endl;
            TellParam(kTag, path, kVelPair, pair);
            return false;
        }
        std::int32_t low = (*pair)[0].GetInt();
        std::int32_t up = (*pair)[1].GetInt();
        // A low that exceeds up is treated like one below the range: [5, 3] becomes [-20, 3].
        if (low < -kMaxVelocity || low > up) {
            std::cout << kTag << "Warning, invalid vel low bound value of " << kind
                      << ", which will be set to: -" << kMaxVelocity << std::endl;
            low = -kMaxVelocity;
        }
        // Lowering up can put it under a low that passed the test above. With [30, 40], up becomes
        // 20 while low is still 30.
        if (up > kMaxVelocity) {
            std::cout << kTag << "Warning, invalid vel up bound value of " << kind
                      << " , which will be set to: " << kMaxVelocity << std::endl;
            up = kMaxVelocity;
        }
        // Keep low <= up: a low left above a lowered up is reset, an up below -20 is raised.
        if (low > up) {
            if (up >= -kMaxVelocity) {
                std::cout << kTag << "Warning, invalid vel low bound value of " << kind
                          << ", which will be set to: -" << kMaxVelocity << std::endl;
                // Completes the example of [30, 40], which ends as [-20, 20].
                low = -kMaxVelocity;
            } else {
                std::cout << kTag << "Warning, invalid vel up bound value of " << kind
                          << " , which will be set to: " << low << std::endl;
                // Here low is already -20, because an up below -20 made the first test reset it or
                // found it there. So [-40, -30] ends as [-20, -20], a velocity fixed at -20.
                up = low;
            }
        }
        PsoVelBound& bound = context.velBounds[kind];
        // Both bounds now lie within -20 to 20, so the narrowing is exact.
        bound.low = static_cast<std::int16_t>(low);
        bound.up = static_cast<std::int16_t>(up);
    }
    return true;
}

}  // namespace

// Presence and types of the four members are settled first, then the levels, the algorithm and its
// bounds. Members of the object are assigned along the way, so after a false return it may hold
// part of the new settings and must not be used for a search.
bool DdrOptimizer::CheckAutoMode(const rapidjson::Document& config, PsoContext& context) {
    // Used for the messages alone; the tests below spell out the same members and types, so a
    // change to one has to be made in the other.
    static const std::vector<ParamRule> kAutoParams = {{"stressLevel", ParamType::kObject},
                                                       {"stressNode", ParamType::kString},
                                                       {"nnModel", ParamType::kString},
                                                       {"optAlg", ParamType::kString}};
    const rapidjson::Value* autoMode = Member(config["DdrOptimizer"], "autoMode");
    if (autoMode == nullptr || !autoMode->IsObject()) {
        std::cerr << kTag << "Configs of auto mode are missing." << std::endl;
        TellParam(kTag, kAuto, ParamType::kObject, autoMode);
        return false;
    }
    const rapidjson::Value* level = Member(*autoMode, "stressLevel");
    const rapidjson::Value* node = Member(*autoMode, "stressNode");
    const rapidjson::Value* model = Member(*autoMode, "nnModel");
    const rapidjson::Value* alg = Member(*autoMode, "optAlg");
    if (level == nullptr || node == nullptr || model == nullptr || alg == nullptr) {
        std::cerr << kTag
                  << "Configs of auto mode should contain 'stressLevel', stressNode, 'nnModel', 'optAlg'!"
                  << std::endl;
        TellSectionProblem(kTag, kAuto, autoMode, kAutoParams);
        return false;
    }
    if (!level->IsObject() || !node->IsString() || !model->IsString() || !alg->IsString()) {
        std::cerr << kTag << "Invalid auto mode params type!" << std::endl;
        TellSectionProblem(kTag, kAuto, autoMode, kAutoParams);
        return false;
    }
    for (const auto& kindEntry : g_stressKindPartitions) {
        const std::string& kind = kindEntry.first;
        // A level is optional for each kind, and a missing one leaves the entry in stressLevels_
        // as it was. Testing here also keeps ReadUintSetting from announcing 0 as the default.
        if (Member(*level, kind.c_str()) == nullptr) {
            continue;
        }
        std::uint16_t value = 0;
        if (!ReadUintSetting(*level, kind.c_str(), value, ParamPath(kAuto, "stressLevel"))) {
            std::cerr << kTag << "Invalid auto mode params type!" << std::endl;
            return false;
        }
        // A level of 11 is lowered to 10, whereas 70000 doesn't get this far, as ReadUintSetting
        // refuses numbers above 65535.
        if (value > kMaxStressLevel) {
            std::cerr << kTag << "Warning, stress level of " << kind
                      << " is larger 10, which will be set to 10!" << std::endl;
            value = kMaxStressLevel;
        }
        stressLevels_[kind] = value;
    }
    stressNode_.assign(node->GetString(), node->GetStringLength());
    nnModel_.assign(model->GetString(), model->GetStringLength());
    optAlg_.assign(alg->GetString(), alg->GetStringLength());
    // Tested before psoConf is read, so that an unsupported algorithm is reported as such and not
    // as a problem with the swarm settings.
    if (optAlg_ != "pso") {
        std::cerr << kTag << "Failed to set opt algorithm! Only support 'pso'!" << std::endl;
        TellParam(kTag, ParamPath(kAuto, "optAlg"), OneOf({"pso"}), alg);
        return false;
    }
    if (!ParsePsoConfig(*autoMode, context)) {
        std::cerr << kTag << "Failed to parse param settings of pso!" << std::endl;
        return false;
    }
    return true;
}

// The two groups of bounds are required, while psoParams and psoIndexs may be left out as a whole
// or in part, in which case the values already in the context stay. Those are the defaults of
// PsoContext unless something has changed them.
bool DdrOptimizer::ParsePsoConfig(const rapidjson::Value& autoMode, PsoContext& context) {
    const rapidjson::Value* psoConf = Member(autoMode, "psoConf");
    if (psoConf == nullptr || !psoConf->IsObject()) {
        std::cerr << kTag << "Configs of pso opt algorithm are missing." << std::endl;
        TellParam(kTag, kPsoConf, "an object with psoSpaceBounds and psoVelBounds", psoConf);
        return false;
    }
    if (!ParseSpaceBounds(*psoConf, context)) {
        std::cerr << kTag << "Get pso search space bounds fail!" << std::endl;
        return false;
    }
    if (!ParseVelBounds(*psoConf, context)) {
        std::cerr << kTag << "Get pso search velocity bounds fail!" << std::endl;
        return false;
    }

    // The settings are read in one chain that ends at the first bad one, so those before it are
    // already stored when this fails. Zero passes: with numSize 0 the search tries no candidate
    // and applies its starting setting, floor 0 and ceiling 51.
    const rapidjson::Value* params = Member(*psoConf, "psoParams");
    if (params == nullptr) {
        std::cout << kTag << "Pso params settings are missing. Use default settings." << std::endl;
    } else if (!params->IsObject()) {
        std::cerr << kTag << "Invalid psoParams type, which should be dict!" << std::endl
                  << kTag << "Get pso params fail!" << std::endl;
        TellParam(kTag, ParamPath(kPsoConf, "psoParams"), ParamType::kObject, params);
        return false;
    } else if (const std::string path = ParamPath(kPsoConf, "psoParams");
               !ReadUintSetting(*params, "numSize", context.numSize, path) ||
               !ReadUintSetting(*params, "perTime", context.perTime, path) ||
               !ReadUintSetting(*params, "numIterate", context.numIterate, path) ||
               !ReadFloatSetting(*params, "w_v", context.w_v, path) ||
               !ReadFloatSetting(*params, "w_p", context.w_p, path) ||
               !ReadFloatSetting(*params, "w_g", context.w_g, path)) {
        std::cerr << kTag << "Get pso params fail!" << std::endl;
        return false;
    }

    const rapidjson::Value* indexes = Member(*psoConf, "psoIndexs");
    // Nothing is read after this group, so its absence ends the parsing with success.
    if (indexes == nullptr) {
        std::cout << kTag << "Pso psoIndexs settings are missing. Use default settings." << std::endl;
        return true;
    }
    if (!indexes->IsObject()) {
        std::cerr << kTag << "Invalid psoIndexs type, which should be dict!" << std::endl
                  << kTag << "Get pso indexs fail!" << std::endl;
        TellParam(kTag, ParamPath(kPsoConf, "psoIndexs"), ParamType::kObject, indexes);
        return false;
    }
    const std::string path = ParamPath(kPsoConf, "psoIndexs");
    if (!ReadFloatSetting(*indexes, "beliefProb", context.beliefProb, path) ||
        !ReadFloatSetting(*indexes, "aiWorseRate", context.aiWorseRate, path) ||
        !ReadUintSetting(*indexes, "camFpsBound", context.camFpsBound, path)) {
        std::cerr << kTag << "Get pso indexs fail!" << std::endl;
        return false;
    }
    return true;
}

// A missing key is a success that leaves field alone, a bad value is a failure that also leaves it
// alone, and a good value replaces it. The caller must therefore set field to its default
// beforehand. The parent path serves the message only.
bool DdrOptimizer::ReadUintSetting(const rapidjson::Value& object, const char* key, std::uint16_t& field,
                                   const std::string& parent) {
    const rapidjson::Value* value = Member(object, key);
    if (value == nullptr) {
        std::cerr << kTag << "Warning, setting of" << key << " is missing. Use default value: " << field
                  << std::endl;
        return true;
    }
    // A value above 16 bits is refused rather than cut to its low bits.
    if (!value->IsUint() || value->GetUint() > kMaxUint16) {
        std::cerr << kTag << "Invalid type of " << key << " , which should be unsigned int." << std::endl;
        TellParam(kTag, ParamPath(parent, key), "a whole number from 0 to 65535", value);
        return false;
    }
    field = static_cast<std::uint16_t>(value->GetUint());
    return true;
}

// Follows the same three outcomes as ReadUintSetting: missing keeps the default, bad fails, good
// replaces.
bool DdrOptimizer::ReadFloatSetting(const rapidjson::Value& object, const char* key, double& field,
                                    const std::string& parent) {
    const rapidjson::Value* value = Member(object, key);
    if (value == nullptr) {
        std::cerr << kTag << "Warning, setting of" << key << " is missing. Use default value: " << field
                  << std::endl;
        return true;
    }
    // IsDouble holds for numbers written with a fraction or exponent, so 1.0 passes and 1 is
    // refused. It also has to come first, because GetDouble asserts on a value that isn't a
    // number.
    if (!value->IsDouble() || value->GetDouble() < -kMaxFloat || value->GetDouble() > kMaxFloat) {
        std::cerr << kTag << "Invalid type of " << key << " , which should be floate." << std::endl;
        TellParam(kTag, ParamPath(parent, key),
                  "a number written with a fraction, such as 0.5, within the range of a float", value);
        return false;
    }
    // Going through float rounds the value to float precision: 0.1 is stored as about
    // 0.1000000015, slightly different from a default of 0.1 kept as a double.
    field = static_cast<double>(static_cast<float>(value->GetDouble()));
    return true;
}

}  // namespace kibo
