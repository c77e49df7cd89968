/*
 * Appends timing text to the cost time log of an output directory. The public overloads end in
 * AppendCostText, where one mutex keeps writes of parallel threads apart.
 */
#include <mutex>

#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/tool_run.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {
std::mutex g_costTimeMutex;
}  // namespace

namespace {

// The lock is shared by all output directories and covers threads of this process only.
bool AppendCostText(const std::string& outputDir, const std::string& text, std::string* reason) {
    std::lock_guard<std::mutex> lock(g_costTimeMutex);
    return WriteOutputFile(layout::CostTimeLog(outputDir), text, OutputMode::kAppend, reason);
}

}  // namespace

// No reason is asked for, so a failure shows only in the return value.
bool Utils::RecordCostTime(const std::string& outputDir, const std::string& text) {
    return AppendCostText(outputDir, text, nullptr);
}

bool Utils::RecordCostTime(const std::string& outputDir, const std::stringstream& text) {
    return RecordCostTime(outputDir, text.str());
}

bool Utils::RecordCostTime(const std::string& outputDir, const std::string& tag,
                           std::chrono::steady_clock::time_point start, CostTimeSpelling spelling) {
    std::string reason;
    if (AppendCostText(outputDir, CostTimeLine(tag, start, spelling), &reason)) {
        return true;
    }
    // Trailing spaces of the tag are cut so that the report has exactly one after it, however the
    // tag was padded.
    std::string head = tag;
    while (!head.empty() && head.back() == ' ') {
        head.pop_back();
    }
    ReportFailed(head + " ", "writing " + layout::CostTimeLog(outputDir), reason);
    return false;
}

}  // namespace kibo
