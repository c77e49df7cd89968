#ifndef KIBO_UTILS_JOB_LIST_H
#define KIBO_UTILS_JOB_LIST_H

#include <functional>
#include <string>

#include <rapidjson/document.h>

namespace kibo {

// Hands every item of a job array (the setting named path), in order, to set. An item
// that is no string prints tag + notString, one that set refuses tag + refused, each
// followed by the item's parameter line (a string; expected); either ends the walk with false.
bool SetEachJob(const rapidjson::Value& jobs, const char* tag, const std::string& path, const char* notString,
                const char* refused, const std::string& expected,
                const std::function<bool(const std::string&)>& set);

// The one job name of the DDR missions: "global" sets the flag; any other name prints
// tag + "Illegal job name: <name>, which should be 'global'." and gives false.
bool SetGlobalJob(const char* tag, const std::string& name, bool& flag);

}  // namespace kibo

#endif
