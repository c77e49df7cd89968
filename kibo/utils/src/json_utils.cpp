/*
 * Parses JSON through the shared bounded parser and tells the caller separately whether nesting
 * was the problem.
 */
#include <cstddef>

#include "kibo/utils/utils.h"
#include "tix/base/json_input.h"

namespace kibo {

// Stops the build if the two depth limits drift apart.
static_assert(Utils::kMaxJsonDepth == static_cast<int>(tix::base::kMaxJsonDepth),
              "kibo's bound is the one of all outside JSON");

bool Utils::ParseJsonBounded(rapidjson::Document& doc, const char* text, std::size_t size, bool* tooDeep,
                             std::string* why) {
    tix::base::JsonProblem problem = tix::base::JsonProblem::kNone;
    const bool parsed = tix::base::ParseJsonInput(doc, text, size, why, &problem);
    // tooDeep is optional; when given, it is written on success too.
    if (tooDeep != nullptr) {
        *tooDeep = problem == tix::base::JsonProblem::kTooDeep;
    }
    return parsed;
}

}  // namespace kibo
