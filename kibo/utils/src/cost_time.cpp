#include <mutex>

#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {
std::mutex g_costTimeMutex;
}  // namespace

void Utils::RecordCostTime(const std::string& outputDir, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_costTimeMutex);
    const std::string path = layout::CostTimeLog(outputDir);
    (void)WriteOutputFile(path, text, OutputMode::kAppend);
}

void Utils::RecordCostTime(const std::string& outputDir, const std::stringstream& text) {
    RecordCostTime(outputDir, text.str());
}

void Utils::RecordCostTime(const std::string& outputDir, const std::string& tag,
                           std::chrono::steady_clock::time_point start, CostTimeSpelling spelling) {
    RecordCostTime(outputDir, CostTimeLine(tag, start, spelling));
}

}  // namespace kibo
