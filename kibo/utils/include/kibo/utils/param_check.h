#ifndef KIBO_UTILS_PARAM_CHECK_H
#define KIBO_UTILS_PARAM_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace kibo {

// The JSON types the settings of the configuration take.
enum class ParamType {
    kString,
    kBool,
    kUint,    // a whole number from 0 to 4294967295
    kUint64,  // a whole number of 0 or more
    kInt,     // a whole number from -2147483648 to 2147483647
    kDouble,  // a number written with a fraction or an exponent (1.0, not 1)
    kNumber,
    kArray,
    kStringArray,
    kObject,
};

bool HasParamType(const rapidjson::Value& value, ParamType type);

// The name of a setting below another: ParamPath("CpuCollector", "interval") is
// "CpuCollector.interval", ParamPath("CpuCollector.job", 2) "CpuCollector.job[2]".
std::string ParamPath(const std::string& parent, const std::string& key);
std::string ParamPath(const std::string& parent, std::size_t index);

// The line that follows every refused setting: which one, what it must be and what it
// is: "parameter <path>: expected <what>, found <value>" (the value as compact JSON, cut
// after 60 bytes), or "parameter <path>: expected <what>, but it is missing" when found
// is null. `expected` in the second form is free text ("one of \"global\", \"core\"").
std::string ParamLine(const std::string& path, ParamType expected, const rapidjson::Value* found);
std::string ParamLine(const std::string& path, const std::string& expected, const rapidjson::Value* found);

// The expectation of a setting that names one of a few words: "one of \"a\", \"b\"".
std::string OneOf(const std::vector<std::string>& choices);

// That line, after the tag, on standard error.
void TellParam(const std::string& tag, const std::string& path, ParamType expected,
               const rapidjson::Value* found);
void TellParam(const std::string& tag, const std::string& path, const std::string& expected,
               const rapidjson::Value* found);

// The member of an object; null when the value is no object or has no such member.
const rapidjson::Value* FindParam(const rapidjson::Value* object, const char* key);

// The member of the document's root that is the section of a mission; null when there is none.
const rapidjson::Value* FindSection(const rapidjson::Value& config, const std::string& name);

// A setting: its key and type and, for a number, its range with the one text that
// states both, for the check and for every line about it ("a whole number from 1 to
// 2000"). Without a text any value of the type fits.
struct ParamRule {
    const char* key;
    ParamType type;
    const char* range = nullptr;
    double low = 0.0;
    double high = 0.0;
    bool aboveLow = false;  // low itself is refused: "above 0"
};

// What the setting must be: the rule's range text, else its type's text.
std::string ExpectedText(const ParamRule& rule);
// The value is of the rule's type and within its range.
bool FitsParam(const rapidjson::Value& value, const ParamRule& rule);
// The line of a setting refused by its rule.
void TellParam(const std::string& tag, const std::string& path, const ParamRule& rule,
               const rapidjson::Value* found);
// The value of the section's key when it fits the rule; otherwise the rule's line
// (after the tag, the setting named as parent.key) and null.
const rapidjson::Value* FittingParam(const std::string& tag, const std::string& parent,
                                     const rapidjson::Value* section, const ParamRule& rule);

// The first of the keys that the section lacks (all null when the section is no object).
const ParamRule* MissingParam(const rapidjson::Value* section, const std::vector<ParamRule>& rules);
// The first of the keys present whose value is not of its type.
const ParamRule* WrongParam(const rapidjson::Value* section, const std::vector<ParamRule>& rules);
// The first of the keys present whose value is of its type but out of its range.
const ParamRule* OutOfRangeParam(const rapidjson::Value* section, const std::vector<ParamRule>& rules);

// After a refusal of the section named name: the line of the first problem found, in
// this order: the section missing or no object, a key missing, a value of another type,
// a value out of its range.
// Nothing is printed when all of them fit.
void TellSectionProblem(const std::string& tag, const std::string& name, const rapidjson::Value* section,
                        const std::vector<ParamRule>& rules);

// The refusal of the section named name of the configuration: "<tag>Error occurs: <reason>"
// and the line of TellSectionProblem, on standard error; false.
bool RefuseSection(const std::string& tag, const std::string& reason, const rapidjson::Value& config,
                   const std::string& name, const std::vector<ParamRule>& rules);

}  // namespace kibo

#endif
