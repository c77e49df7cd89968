#ifndef KIBO_UTILS_CHECKED_STEPS_H
#define KIBO_UTILS_CHECKED_STEPS_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/utils/mission_steps.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/param_check.h"

namespace kibo {

// The first step of most collections: names the mission's raw_data/<family>/ and json/
// directories of the output directory, and creates the first.
MissionStep RawDataDirStep(const std::string& outputDir, const char* family, std::string& rawDataDir,
                           std::string& jsonDir, const char* failure);

// RunMissionSteps timed from the call: when every step succeeded, appends the
// mission's cost-time line under costTag to the output directory's log; false when
// that line could not be written.
bool RunTimedSteps(const std::string& outputDir, const std::string& tag, const std::string& costTag,
                   std::initializer_list<MissionStep> steps,
                   CostTimeSpelling spelling = CostTimeSpelling::kLower);

// The member of an option section; null after the line missing (no section, a section
// that is no object, no such member) or wrongType (the member is not of the type asked),
// told under the tag, each followed by the parameter's line (ParamLine) for the section
// named sectionPath.
const rapidjson::Value* CheckedMember(const std::string& tag, const rapidjson::Value* section,
                                      const std::string& sectionPath, const char* key, ParamType type,
                                      const std::string& missing, const std::string& wrongType);
// The same for the rule's key and type, its lines stating the rule's range; the range
// itself is the caller's to check (FitsParam).
const rapidjson::Value* CheckedMember(const std::string& tag, const rapidjson::Value* section,
                                      const std::string& sectionPath, const ParamRule& rule,
                                      const std::string& missing, const std::string& wrongType);

// Appends each element of the array to out, in order; at the first that is no string,
// false after the line notString and the element's parameter line (the array named
// path) told under the tag (the elements before it stay).
bool AppendStrings(const std::string& tag, const rapidjson::Value& array, const std::string& path,
                   const char* notString, std::vector<std::string>& out);

// The current time stamp into stamp; false after the line failure told under the tag
// when there is none.
bool CheckedTimeStamp(const std::string& tag, const std::string& failure, std::string& stamp);

// The sampling settings "count" and "interval" of the memory, bandwidth and NPU-core
// collectors: a count from 1 to 2000 and an interval from 1 to 60 seconds.
extern const ParamRule kSampleCount;
extern const ParamRule kSampleInterval;

// Those two settings of the section (named name), both already checked as whole
// numbers; false after countLine or intervalLine and the setting's parameter line under
// the tag on stderr when one is out of its range.
bool CheckCountAndInterval(const std::string& tag, const std::string& name, const rapidjson::Value& section,
                           const std::string& countLine, const std::string& intervalLine);

// The body's result; false after "<tag>Error occurs: <what>" on stderr when it throws.
bool RunGuarded(const std::string& tag, const std::function<bool()>& body);

}  // namespace kibo

#endif
