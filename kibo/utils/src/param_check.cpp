/*
 * Checks JSON parameters against rules and words the complaint when one does not fit. Small tests
 * (FindParam, HasParamType, FitsParam) answer without printing; the TellParam overloads build
 * their line with ParamLine and print it. TellSectionProblem joins both to name the first problem
 * of a section, and RefuseSection wraps it for callers that give up. The pointers returned lead
 * into the caller's document or rule list and are valid only as long as those stay unchanged.
 */
#include "kibo/utils/param_check.h"

#include <iostream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kibo {

namespace {

// Longer values are cut to at most this many bytes, not counting the dots added.
constexpr std::size_t kShownBytes = 60;

const char* TypeText(ParamType type) {
    switch (type) {
        case ParamType::kString:
            return "a string";
        case ParamType::kBool:
            return "true or false";
        case ParamType::kUint:
            return "a whole number from 0 to 4294967295";
        case ParamType::kUint64:
            return "a whole number of 0 or more";
        case ParamType::kInt:
            return "a whole number from -2147483648 to 2147483647";
        case ParamType::kDouble:
            return "a number written with a fraction, such as 1.0";
        case ParamType::kNumber:
            return "a number";
        case ParamType::kArray:
            return "an array";
        case ParamType::kStringArray:
            return "an array of strings";
        case ParamType::kObject:
            return "an object";
    }
    // Reached only for a value that is none of the enumerators.
    return "a value";
}

std::string Shown(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    const std::string text(buffer.GetString(), buffer.GetSize());
    if (text.size() <= kShownBytes) {
        return text;
    }
    // Cut between characters: never inside a UTF-8 sequence or an escape such as \u0000.
    std::size_t cut = 0;
    // Steps over whole characters, and the lead byte gives the length. If cut is 58 and a
    // three-byte character follows, 61 exceeds 60 and the text ends at 58.
    while (cut < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[cut]);
        std::size_t length = 1;
        if (c == '\\') {
            length = cut + 1 < text.size() && text[cut + 1] == 'u' ? 6 : 2;
        } else if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        if (cut + length > kShownBytes) {
            break;
        }
        cut += length;
    }
    return text.substr(0, cut) + "...";
}

}  // namespace

bool HasParamType(const rapidjson::Value& value, ParamType type) {
    switch (type) {
        case ParamType::kString:
            return value.IsString();
        case ParamType::kBool:
            return value.IsBool();
        case ParamType::kUint:
            return value.IsUint();
        case ParamType::kUint64:
            return value.IsUint64();
        case ParamType::kInt:
            return value.IsInt();
        case ParamType::kDouble:
            // True only for numbers that were parsed as floating point: 1.0 fits, 1 does not.
            // kNumber takes both.
            return value.IsDouble();
        case ParamType::kNumber:
            return value.IsNumber();
        case ParamType::kArray:
            return value.IsArray();
        case ParamType::kStringArray:
            if (!value.IsArray()) {
                return false;
            }
            // An empty array passes, as it holds nothing that is not a string.
            for (const auto& element : value.GetArray()) {
                if (!element.IsString()) {
                    return false;
                }
            }
            return true;
        case ParamType::kObject:
            return value.IsObject();
    }
    return false;
}

// A key follows a dot and an index stands in brackets, which gives paths such as "a.b[2]"; at the
// top level the key stands alone.
std::string ParamPath(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

std::string ParamPath(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// A null found means that the parameter is absent, which is worded differently from a wrong value.
std::string ParamLine(const std::string& path, const std::string& expected, const rapidjson::Value* found) {
    std::string line = "parameter " + path + ": expected " + expected;
    return found == nullptr ? line + ", but it is missing" : line + ", found " + Shown(*found);
}

std::string ParamLine(const std::string& path, ParamType expected, const rapidjson::Value* found) {
    return ParamLine(path, std::string(TypeText(expected)), found);
}

std::string OneOf(const std::vector<std::string>& choices) {
    std::string text = "one of";
    // The separator carries the opening quote of the next choice, so "a" and "b" give: one of "a",
    // "b".
    const char* separator = " \"";
    for (const std::string& choice : choices) {
        text += separator + choice + "\"";
        separator = ", \"";
    }
    return text;
}

void TellParam(const std::string& tag, const std::string& path, const std::string& expected,
               const rapidjson::Value* found) {
    std::cerr << tag << ParamLine(path, expected, found) << std::endl;
}

void TellParam(const std::string& tag, const std::string& path, ParamType expected,
               const rapidjson::Value* found) {
    std::cerr << tag << ParamLine(path, expected, found) << std::endl;
}

// Accepts null and non-objects, so lookups can be chained without a test in between.
const rapidjson::Value* FindParam(const rapidjson::Value* object, const char* key) {
    if (object == nullptr || !object->IsObject()) {
        return nullptr;
    }
    auto it = object->FindMember(key);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* FindSection(const rapidjson::Value& config, const std::string& name) {
    return FindParam(&config, name.c_str());
}

// Goes by the order of the rules. With a null section the first rule counts as missing.
const ParamRule* MissingParam(const rapidjson::Value* section, const std::vector<ParamRule>& rules) {
    for (const ParamRule& rule : rules) {
        if (FindParam(section, rule.key) == nullptr) {
            return &rule;
        }
    }
    return nullptr;
}

// The range text, when there is one, replaces the type text and so has to say everything the
// reader needs.
std::string ExpectedText(const ParamRule& rule) {
    return rule.range != nullptr ? std::string(rule.range) : std::string(TypeText(rule.type));
}

bool FitsParam(const rapidjson::Value& value, const ParamRule& rule) {
    if (!HasParamType(value, rule.type)) {
        return false;
    }
    // The bounds apply only if the rule has a range text; without it low and high are ignored.
    if (rule.range == nullptr || !value.IsNumber()) {
        return true;
    }
    const double v = value.GetDouble();
    // The upper bound belongs to the range, the lower one only without aboveLow: from 0 to 1 with
    // aboveLow refuses 0 and accepts 1.
    return (rule.aboveLow ? v > rule.low : v >= rule.low) && v <= rule.high;
}

void TellParam(const std::string& tag, const std::string& path, const ParamRule& rule,
               const rapidjson::Value* found) {
    TellParam(tag, path, ExpectedText(rule), found);
}

const rapidjson::Value* FittingParam(const std::string& tag, const std::string& parent,
                                     const rapidjson::Value* section, const ParamRule& rule) {
    const rapidjson::Value* value = FindParam(section, rule.key);
    if (value == nullptr || !FitsParam(*value, rule)) {
        // value is null for an absent parameter, and the message then says that it is missing.
        TellParam(tag, ParamPath(parent, rule.key), rule, value);
        return nullptr;
    }
    return value;
}

const ParamRule* OutOfRangeParam(const rapidjson::Value* section, const std::vector<ParamRule>& rules) {
    for (const ParamRule& rule : rules) {
        const rapidjson::Value* value = FindParam(section, rule.key);
        // A wrong type is left to WrongParam, so that each rule is reported for one cause.
        if (value != nullptr && HasParamType(*value, rule.type) && !FitsParam(*value, rule)) {
            return &rule;
        }
    }
    return nullptr;
}

const ParamRule* WrongParam(const rapidjson::Value* section, const std::vector<ParamRule>& rules) {
    for (const ParamRule& rule : rules) {
        const rapidjson::Value* value = FindParam(section, rule.key);
        if (value != nullptr && !HasParamType(*value, rule.type)) {
            return &rule;
        }
    }
    return nullptr;
}

// Prints one problem at most, in the order missing, wrong type, out of range, and nothing if every
// rule fits.
void TellSectionProblem(const std::string& tag, const std::string& name, const rapidjson::Value* section,
                        const std::vector<ParamRule>& rules) {
    if (section == nullptr || !section->IsObject()) {
        TellParam(tag, name, ParamType::kObject, section);
        return;
    }
    if (const ParamRule* missing = MissingParam(section, rules)) {
        TellParam(tag, ParamPath(name, missing->key), *missing, nullptr);
        return;
    }
    const ParamRule* wrong = WrongParam(section, rules);
    if (wrong == nullptr) {
        wrong = OutOfRangeParam(section, rules);
    }
    if (wrong != nullptr) {
        TellParam(tag, ParamPath(name, wrong->key), *wrong, FindParam(section, wrong->key));
    }
}

// Returns false in every case, so a caller can report and refuse in one return statement.
bool RefuseSection(const std::string& tag, const std::string& reason, const rapidjson::Value& config,
                   const std::string& name, const std::vector<ParamRule>& rules) {
    std::cerr << tag << "Error occurs: " << reason << std::endl;
    TellSectionProblem(tag, name, FindSection(config, name), rules);
    return false;
}

}  // namespace kibo
