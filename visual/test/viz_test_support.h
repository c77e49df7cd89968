#ifndef TAVRO_VISUAL_TEST_VIZ_TEST_SUPPORT_H
#define TAVRO_VISUAL_TEST_VIZ_TEST_SUPPORT_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tavro/visual/viz_log.h"

namespace tavro {
namespace visual {
namespace lm {
extern VizLog g_vector3;
extern VizLog g_matrix3x3;
}  // namespace lm

namespace test {

namespace vlog = ara::vandu::common::log;

// Moves the clock of every VizLog in this binary forward.
void AdvanceClock(std::chrono::nanoseconds step);

// A record's text without the location that the platform logger puts first.
inline std::string Message(const vlog::LogRecord& record) {
    auto end = record.text.find("] ");
    return end == std::string::npos ? record.text : record.text.substr(end + 2);
}

inline std::vector<std::string> Messages(const vlog::CaptureSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.Records()) {
        out.push_back(Message(r));
    }
    return out;
}

// Brings the ERROR gate of a logger to the start of a fresh window, so that
// the next nine ERROR messages pass.
inline void FreshErrorWindow(VizLog& log, vlog::CaptureSink& sink) {
    AdvanceClock(std::chrono::seconds(12));
    for (int i = 0; i < 20; ++i) {
        sink.Clear();
        log.Logger(VizLog::Level::ERROR, "Reset", 0, "reset");
        auto texts = sink.Texts();
        if (!texts.empty() && texts.back().find("reset<") != std::string::npos) {
            break;
        }
    }
    sink.Clear();
}

}  // namespace test
}  // namespace visual
}  // namespace tavro

#endif
